import type { ErrorEvent, EventHint } from '@sentry/browser';
import { describe, expect, it } from 'vitest';
import {
  authFailureContext,
  fullFilter,
  isBareStackNoise,
  redactBreadcrumb,
  redactEvent,
  redactText,
  reducedFilter,
} from './filters';

const origin = 'zuvor://localhost';
const apiError = (status: number) =>
  Object.assign(new Error('Request failed.'), { name: 'ApiError', status });
const clockWarning: ErrorEvent = {
  type: undefined,
  logger: 'console',
  level: 'warning',
  message: 'THREE.Clock: This module has been deprecated. Please use THREE.Timer instead.',
  extra: {
    arguments: ['THREE.Clock: This module has been deprecated. Please use THREE.Timer instead.'],
  },
};
const exception = (value: string, type = 'Error'): ErrorEvent => ({
  type: undefined,
  exception: { values: [{ type, value }] },
});
const consoleError = (...args: unknown[]): ErrorEvent => ({
  type: undefined,
  logger: 'console',
  level: 'error',
  message: args.map(String).join(' '),
  extra: { arguments: args },
});
const stack = `@${origin}/assets/index-AbC1.js:1:2345\nrender@${origin}/assets/vendor-x_Y.js:12:9`;

describe('full filter', () => {
  const cases: Array<[string, ErrorEvent, EventHint, boolean]> = [
    ['an ordinary exception', exception('boom'), { originalException: new Error('boom') }, true],
    ['the 3-D clock warning', clockWarning, {}, false],
    ...[400, 404, 422, 499, 502, 503, 504].map(
      (status): [string, ErrorEvent, EventHint, boolean] => [
        `ApiError ${status}`,
        exception('Request failed.', 'ApiError'),
        { originalException: apiError(status) },
        false,
      ],
    ),
    ...[500, 501, 505, 302].map((status): [string, ErrorEvent, EventHint, boolean] => [
      `ApiError ${status}`,
      exception('Server error.', 'ApiError'),
      { originalException: apiError(status) },
      true,
    ]),
    [
      'a console error of a 404 ApiError',
      consoleError('load failed', { name: 'ApiError', status: 404 }),
      {},
      false,
    ],
    [
      'a console error of a 500 ApiError',
      consoleError('load failed', { name: 'ApiError', status: 500 }),
      {},
      true,
    ],
    ['a bare two-position stack', consoleError(stack), {}, false],
    [
      'a stack in another origin',
      consoleError(stack.replaceAll(origin, 'https://elsewhere.test')),
      {},
      true,
    ],
    ['a stack with a message', consoleError(`failed ${stack}`), {}, true],
    ['a stack as one of two arguments', consoleError(stack, 'more'), {}, true],
    ['a missing callback', exception("[TAURI] Couldn't find callback id 7"), {}, true],
    [
      'a missing callback in the message',
      { type: undefined, message: "Couldn't find callback id 7" },
      {},
      false,
    ],
    [
      'a stale listener',
      exception('undefined is not an object (evaluating listeners[eventId].handlerId)'),
      {},
      false,
    ],
    [
      'the protocol fallback notice',
      { type: undefined, message: 'IPC custom protocol failed, using postMessage' },
      {},
      false,
    ],
    ['a localhost load failure', exception('Load failed (localhost)'), {}, false],
    ['a refused permission', exception('permission_denied: camera'), {}, false],
    [
      'a refused permission in the message',
      { type: undefined, message: 'x permission_denied: mic' },
      {},
      false,
    ],
    [
      'a refused permission in the console',
      consoleError('oops', 'permission_denied: mic'),
      {},
      false,
    ],
    ['a media-source range fault', exception("Failed to execute 'end': EmptyRanges"), {}, false],
  ];
  it.each(cases)('%s is sent: %s', (_name, event, hint, sent) => {
    expect(fullFilter(event, hint, origin) !== null).toBe(sent);
  });

  it('the reduced filter drops only the clock warning', () => {
    expect(reducedFilter(clockWarning)).toBeNull();
    expect(reducedFilter(exception('permission_denied: camera'))).not.toBeNull();
    expect(reducedFilter({ ...clockWarning, level: 'error' })).not.toBeNull();
  });

  it('tells bare stacks from stacks with text', () => {
    expect(isBareStackNoise(stack, origin)).toBe(true);
    expect(isBareStackNoise(`${stack} extra`, origin)).toBe(false);
    expect(isBareStackNoise(`@${origin}/assets/a.js:1:2`, origin)).toBe(false);
  });
});

describe('sign-in failure context', () => {
  it.each([
    [
      'a failed script load with its code and status',
      { type: undefined },
      {
        originalException: Object.assign(new Error('Failed to load Clerk JS'), {
          code: 'failed_to_load_clerk_js',
          status: 503,
        }),
      },
      { stage: 'sdk-script-load', assetCategory: 'clerk-js', errorShape: 'Error', status: 503 },
    ],
    [
      'a script named in a stack frame',
      {
        type: undefined,
        exception: {
          values: [
            {
              type: 'TypeError',
              value: 'x is undefined',
              stacktrace: { frames: [{ filename: 'zuvor://localhost/assets/clerk.browser.js' }] },
            },
          ],
        },
      },
      { originalException: new TypeError('x is undefined') },
      { stage: 'sdk-error', assetCategory: 'clerk-js', errorShape: 'TypeError', status: null },
    ],
    [
      'a UI script failing to load, found in a cause',
      { type: undefined },
      { originalException: new Error('wrapped', { cause: { code: 'failed_to_load_clerk_ui' } }) },
      { stage: 'sdk-script-load', assetCategory: 'clerk-ui', errorShape: 'Error', status: null },
    ],
    [
      'a text stack naming the script',
      consoleError('at https://cdn.test/npm/@clerk/clerk-js@5/dist/clerk.headless.browser.js:1:2'),
      {},
      { stage: 'sdk-error', assetCategory: 'clerk-js', errorShape: 'stack-only', status: null },
    ],
  ] as const)('%s', (_name, event, hint, context) => {
    expect(authFailureContext(event as ErrorEvent, hint as EventHint)).toEqual(context);
    expect(
      fullFilter(event as ErrorEvent, hint as EventHint, origin)?.contexts?.auth_failure,
    ).toEqual(context);
  });

  it('leaves other failures without a context', () => {
    expect(
      authFailureContext(exception('boom'), { originalException: new Error('boom') }),
    ).toBeNull();
    // A UI bundle name alone, without the sign-in service's name, is not it.
    expect(authFailureContext(consoleError('at https://x.test/ui.browser.js:1:1'), {})).toBeNull();
  });
});

describe('secrets in reports', () => {
  it.each([
    ['Bearer eyJhbGciOi.x', 'Bearer [redacted]'],
    ['token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.sig end', 'token [redacted] end'],
    [
      'GET https://zuvor.app/v/abc/content?ot=s3cr3t&x=1 failed',
      'GET https://zuvor.app/v/abc/content?ot=[redacted]&x=1 failed',
    ],
    ['#/sso-callback?sign_in_token=tkt_123', '#/sso-callback?sign_in_token=[redacted]'],
    ['opened zuvor://record?session=abc&intent=x now', 'opened zuvor://record?[redacted] now'],
    ['nothing secret here', 'nothing secret here'],
  ])('%s → %s', (text, expected) => {
    expect(redactText(text)).toBe(expected);
  });

  it('redacts secret fields and texts throughout an event and a breadcrumb', () => {
    const event = redactEvent({
      message: 'failed with Bearer abc.def',
      extra: {
        headers: { authorization: 'Bearer abc', 'x-zuvor-http-meta': '{"url":"x"}', accept: '*/*' },
        refreshToken: 'r1',
        nested: [{ url: 'https://x.test/a?token=t' }],
      },
    });
    expect(event).toEqual({
      message: 'failed with Bearer [redacted]',
      extra: {
        headers: { authorization: '[redacted]', 'x-zuvor-http-meta': '[redacted]', accept: '*/*' },
        refreshToken: '[redacted]',
        nested: [{ url: 'https://x.test/a?token=[redacted]' }],
      },
    });
    expect(
      redactBreadcrumb({ category: 'fetch', data: { url: 'https://x.test/?ot=1', cookie: 'c=1' } }),
    ).toEqual({
      category: 'fetch',
      data: { url: 'https://x.test/?ot=[redacted]', cookie: '[redacted]' },
    });
  });
});
