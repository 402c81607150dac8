import { describe, expect, it } from 'vitest';
import { readableFailure } from './failureText';

describe('readable failure', () => {
  it.each([
    [
      'GET https://api.zuvor.test/healthz failed: dns error: Could not resolve host: api.zuvor.test [zuvor_error_kind=dns_resolution attempts=4]',
      'GET https://api.zuvor.test/healthz failed: dns error: Could not resolve host: api.zuvor.test',
    ],
    [
      'create_share: POST https://api.zuvor.test/api/shares failed: io: peer disconnected [zuvor_error_kind=connection_closed attempts=1]',
      'create_share: POST https://api.zuvor.test/api/shares failed: io: peer disconnected',
    ],
    ['HTTP 503', 'HTTP 503'],
    ['Network offline', 'Network offline'],
    ['a [bracketed] word stays', 'a [bracketed] word stays'],
  ])('%s', (raw, shown) => {
    expect(readableFailure(raw)).toBe(shown);
  });
});
