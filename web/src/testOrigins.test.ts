import { describe, expect, it } from 'vitest';
import { testBackendOrigin } from './testOrigins';

describe('the backend origin a test build takes from the shell', () => {
  const builtIn = 'http://127.0.0.1:1';
  it.each([
    [{ backendOrigin: 'http://127.0.0.1:43123' }, 'http://127.0.0.1:43123'],
    [undefined, builtIn],
    [{}, builtIn],
    [{ backendOrigin: 43123 }, builtIn],
    [{ backendOrigin: 'https://zuvor.app' }, builtIn],
    [{ backendOrigin: 'http://localhost:43123' }, builtIn],
    [{ backendOrigin: 'http://127.0.0.1' }, builtIn],
    [{ backendOrigin: 'http://127.0.0.1:0' }, builtIn],
    [{ backendOrigin: 'http://127.0.0.1:70000' }, builtIn],
    [{ backendOrigin: 'http://127.0.0.1:80/api' }, builtIn],
    [{ backendOrigin: 'http://127.0.0.1:80@evil.example' }, builtIn],
  ])('%j', (injected, expected) => {
    expect(testBackendOrigin(builtIn, injected)).toBe(expected);
  });
});
