import { describe, expect, it } from 'vitest';
import { testBackendOrigin, testSignIn } from './testOrigins';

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

describe('the sign-in stand-in a test build takes from the shell', () => {
  const key = 'pk_live_Y2xlcmsuenV2b3IudGVzdCQ=';
  const origin = 'http://127.0.0.1:43124';
  it('takes a loopback origin with a publishable key', () => {
    expect(testSignIn({ signInOrigin: origin, signInPublishableKey: key })).toEqual({
      publishableKey: key,
      proxyUrl: origin,
    });
  });
  it.each([
    [undefined],
    [{}],
    [{ signInOrigin: origin }],
    [{ signInPublishableKey: key }],
    [{ signInOrigin: 'https://clerk.zuvor.app', signInPublishableKey: key }],
    [{ signInOrigin: 'http://127.0.0.1:43124/v1', signInPublishableKey: key }],
    [{ signInOrigin: origin, signInPublishableKey: 'sk_live_c2VjcmV0' }],
    [{ signInOrigin: origin, signInPublishableKey: 'pk_live_' }],
    [{ signInOrigin: origin, signInPublishableKey: `pk_live_${'A'.repeat(300)}` }],
    [{ signInOrigin: origin, signInPublishableKey: 42 }],
  ])('refuses %j', (injected) => {
    expect(testSignIn(injected)).toBeNull();
  });
});
