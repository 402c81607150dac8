import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MockCall, MockHost } from '../native';
import { responseMetaHeaders } from '../native/backend';
import { recordReports, type Recorded } from '../telemetry/testSink';
import { createApiClient, exportStamp, fetchShareContent } from './client';
import { currentUserCache } from './currentUser';
import { ApiError, ReleasesAuthError } from './errors';
import { cacheInvalidatedEvent, invalidateCaches, onCacheInvalidated } from './invalidation';
import { createRequester, tokenSubject, type TokenProvider } from './request';
import { parseEvents, streamShareStatuses, type StreamHost } from './statusStream';
import { mainWindowClient, topicTtl_ms } from './topicCache';
import { singleFlight } from './singleFlight';

// What the native forwarding command saw, decoded.
interface Sent {
  command: string;
  method: string;
  url: string;
  headers: Array<[string, string]>;
  body: string | null;
  bytes: number[] | null;
}
interface Answer {
  status: number;
  headers?: Array<[string, string]>;
  // Text, or bytes as they stand.
  body?: string | Uint8Array;
}
type Backend = (request: Sent) => Answer | Promise<Answer> | 'fail';

let backend: Backend;
let sent: Sent[];
let transportFailure =
  'GET https://x failed: timeout: connect [zuvor_error_kind=network_timeout attempts=4]';
const encoder = new TextEncoder();

const host: MockHost = {
  label: 'main',
  calls: [],
  async answer(call: MockCall) {
    if (call.command === 'plugin:app|version') return { json: '1.2.3' };
    let request: Sent;
    if (call.command === 'http_backend_request') {
      const r = (
        call.args as {
          request: {
            method: string;
            url: string;
            headers: Array<[string, string]>;
            body?: number[];
          };
        }
      ).request;
      request = {
        command: call.command,
        method: r.method,
        url: r.url,
        headers: r.headers,
        body: r.body ? new TextDecoder().decode(new Uint8Array(r.body)) : null,
        bytes: null,
      };
    } else if (call.command === 'http_backend_request_raw') {
      const meta = JSON.parse(call.headers['x-zuvor-http-meta']!) as Sent;
      request = { ...meta, command: call.command, body: null, bytes: call.bytes! };
    } else {
      return { error: `${call.command}: not in this test` };
    }
    sent.push(request);
    const answer = await backend(request);
    if (answer === 'fail') return { error: transportFailure };
    return {
      bytes: Array.from(
        typeof answer.body === 'string' || answer.body === undefined
          ? encoder.encode(answer.body ?? '')
          : answer.body,
      ),
      headers: responseMetaHeaders({
        status: answer.status,
        headers: answer.headers ?? [['content-type', 'application/json']],
      }),
    };
  },
  subscribe: () => () => {},
};
window.__zuvorMock = host;

const origin = 'http://127.0.0.1:9';
const token = (sub: string, n = 1) =>
  `h.${btoa(JSON.stringify({ sub, n })).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')}.s`;
const header = (request: Sent, name: string) =>
  request.headers.find(([n]) => n.toLowerCase() === name)?.[1];
const json = (status: number, value: unknown, headers: Array<[string, string]> = []): Answer => ({
  status,
  headers: [['content-type', 'application/json'], ...headers],
  body: JSON.stringify(value),
});

let recorded: Recorded;
let client: ReturnType<typeof createApiClient>;
let versions: number;
beforeEach(() => {
  sent = [];
  versions = 0;
  backend = () => json(200, {});
  recorded = recordReports();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  client = createApiClient(
    createRequester({
      origin,
      appVersion: async () => {
        versions++;
        return '1.2.3';
      },
    }),
  );
});
afterEach(() => {
  recorded.restore();
  vi.restoreAllMocks();
});

const signedIn: TokenProvider = async () => token('user_1');

describe('request headers and bodies', () => {
  it('sends bearer, version, platform and JSON content type, the caller overriding in order', async () => {
    await client.regenerateShareTitle(signedIn, 'share 1/2');
    await client.getMe(signedIn);
    const [post, get] = sent;
    expect(post).toMatchObject({
      command: 'http_backend_request',
      method: 'POST',
      url: `${origin}/api/shares/share%201%2F2/regenerate-title`,
      body: '{}',
    });
    expect(post!.headers).toEqual([
      ['authorization', `Bearer ${token('user_1')}`],
      ['x-zuvor-version', '1.2.3'],
      ['x-zuvor-platform', 'desktop-linux'],
      ['x-zuvor-timeout-ms', '120000'],
      ['content-type', 'application/json'],
    ]);
    expect(get!.body).toBeNull();
    expect(header(get!, 'content-type')).toBeUndefined();
    // The version is read once for the life of the client.
    expect(versions).toBe(1);
  });

  it('sends byte bodies raw with the request in an ASCII metadata header', async () => {
    await client.attachThumbnail(signedIn, 'é1', new Uint8Array([0xff, 0xd8, 0, 1]), 'image/jpeg');
    const [request] = sent;
    expect(request).toMatchObject({
      command: 'http_backend_request_raw',
      method: 'PUT',
      url: `${origin}/api/shares/%C3%A91/thumbnail?fmt=jpeg&variant=small-v2`,
      bytes: [0xff, 0xd8, 0, 1],
    });
    expect(request!.headers).toEqual([
      ['authorization', `Bearer ${token('user_1')}`],
      ['content-type', 'image/jpeg'],
    ]);
  });

  it('keeps a metadata header with non-ASCII text readable as the same JSON', async () => {
    const { asciiJson } = await import('../native/backend');
    const meta = { method: 'POST', url: 'https://x.test/ü', headers: [['x-name', 'Zoë ✓']] };
    const text = asciiJson(meta);
    expect(text).toMatch(/^[\x20-\x7e]*$/);
    expect(JSON.parse(text)).toEqual(meta);
  });
});

describe('GET de-duplication', () => {
  it('shares one request among simultaneous GETs of one path, then asks again', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    backend = async () => {
      await held;
      return json(200, { id: 's1', audioTrack: 'present' });
    };
    const first = client.getShare(signedIn, 's1');
    const second = client.getShare(signedIn, 's1');
    const other = client.getShare(signedIn, 's2');
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    release();
    expect(await first).toEqual(await second);
    await other;
    expect(sent.map((r) => r.url)).toEqual([`${origin}/api/shares/s1`, `${origin}/api/shares/s2`]);
    await client.getShare(signedIn, 's1');
    expect(sent).toHaveLength(3);
  });

  it('shares audio peaks per token and share, not per path', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    backend = async () => {
      await held;
      return json(200, { peaks: [1] });
    };
    const other: TokenProvider = async () => token('user_2');
    const calls = [
      client.getAudioPeaks(signedIn, 's1'),
      client.getAudioPeaks(signedIn, 's1'),
      client.getAudioPeaks(other, 's1'),
    ];
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    release();
    await Promise.all(calls);
    expect(sent.map((r) => header(r, 'x-zuvor-timeout-ms'))).toEqual(['180000', '180000']);
    expect(sent.map((r) => header(r, 'authorization'))).toEqual([
      `Bearer ${token('user_1')}`,
      `Bearer ${token('user_2')}`,
    ]);
  });
});

describe('a rejected token', () => {
  const rejecting = (renewed: string | null) => {
    const asked: Array<string | undefined> = [];
    const tokens: TokenProvider = async (options) => {
      asked.push(options?.rejectedToken);
      return options?.rejectedToken ? renewed : token('user_1', 1);
    };
    return { tokens, asked };
  };
  const unauthorizedOnce = () => {
    backend = (request) =>
      header(request, 'authorization') === `Bearer ${token('user_1', 1)}`
        ? { status: 401, headers: [['content-type', 'text/plain']], body: 'expired' }
        : json(200, { id: 'user_1' });
  };

  it('retries a GET once with a renewed token of the same user', async () => {
    unauthorizedOnce();
    const { tokens, asked } = rejecting(token('user_1', 2));
    expect(await client.getMe(tokens)).toEqual({ id: 'user_1' });
    expect(asked).toEqual([undefined, token('user_1', 1)]);
    expect(sent.map((r) => header(r, 'authorization'))).toEqual([
      `Bearer ${token('user_1', 1)}`,
      `Bearer ${token('user_1', 2)}`,
    ]);
  });

  it.each([
    ["another user's token", token('user_2', 2)],
    ['the same token again', token('user_1', 1)],
    ['no token', null],
    ['a token without a subject', 'a.b.c'],
  ])('does not retry with %s', async (_name, renewed) => {
    unauthorizedOnce();
    const { tokens } = rejecting(renewed);
    const failure = await client.getMe(tokens).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({
      status: 401,
      method: 'GET',
      path: '/api/user/me',
      reason: "You've been signed out.",
      message: "You've been signed out.",
      rawBody: 'expired',
    });
    expect(sent).toHaveLength(1);
  });

  it('never retries a POST', async () => {
    unauthorizedOnce();
    const { tokens, asked } = rejecting(token('user_1', 2));
    await expect(client.markAllRead(tokens)).rejects.toMatchObject({ status: 401 });
    expect(asked).toEqual([undefined]);
    expect(sent).toHaveLength(1);
  });

  it('reads the subject from a URL-safe, UTF-8 payload', () => {
    // "~~~" encodes to "fn5-" in standard Base64 and needs "-" here.
    const utf8 = String.fromCharCode(
      ...new TextEncoder().encode(JSON.stringify({ sub: 'zoë~~~' })),
    );
    const urlSafe = btoa(utf8).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    expect(urlSafe).toMatch(/[-_]/);
    expect(tokenSubject(`x.${urlSafe}.y`)).toBe('zoë~~~');
    expect(tokenSubject('x.y')).toBeNull();
    expect(tokenSubject(`x.${btoa('{"sub":""}')}.y`)).toBeNull();
    expect(tokenSubject('x.!!!.y')).toBeNull();
  });
});

describe('failed answers', () => {
  it.each([
    [
      400,
      'application/json',
      '{"error":{"message":"  Title too long  ","code":"too_long"}}',
      'Title too long',
      'too_long',
    ],
    [409, 'application/json; charset=utf-8', '{"error":"Already exists"}', 'Already exists', null],
    [422, 'application/json', '{"error":{"code":"bad"},"message":"Bad input"}', 'Bad input', 'bad'],
    [400, 'application/json', `{"message":"${'x'.repeat(250)}"}`, 'x'.repeat(200), null],
    [400, 'application/json', '{"message":"   "}', 'Request failed.', null],
    [400, 'application/json', 'not json', 'Request failed.', null],
    [400, 'text/plain', '{"error":"ignored without the JSON type"}', 'Request failed.', null],
    [
      502,
      'text/html',
      '<html>Bad gateway</html>',
      'Server error. Please try again in a moment.',
      null,
    ],
    [504, 'text/plain', 'gateway timeout', 'Request timed out.', null],
    [408, 'text/plain', '', 'Request timed out.', null],
    [401, 'text/plain', '', "You've been signed out.", null],
    [403, 'text/plain', '', "You don't have access to this resource.", null],
    [404, 'text/plain', '', 'Not found.', null],
    [429, 'text/plain', '', 'Too many requests. Please wait a moment.', null],
    [418, 'text/plain', '', 'Request failed.', null],
    [302, 'text/plain', '', 'Unexpected response (302).', null],
    [101, 'text/plain', 'ignored', 'Unexpected response (101).', null],
  ])('%i %s %j → %j, %j', async (status, type, body, reason, code) => {
    backend = () => ({ status, headers: [['content-type', type]], body });
    const failure = (await client
      .listTopics(signedIn)
      .catch((error: unknown) => error)) as ApiError;
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure.name).toBe('ApiError');
    expect({ reason: failure.reason, code: failure.code, status: failure.status }).toEqual({
      reason,
      code,
      status,
    });
    expect(failure.rawBody).toBe(status === 101 ? '' : body);
  });

  it.each([
    ['30', 30],
    ['1.5', 1.5],
    ['0', null],
    ['-3', null],
    ['Wed, 21 Oct 2015 07:28:00 GMT', null],
    ['', null],
  ])('retry-after %j gives %j', async (value, seconds) => {
    backend = () => ({ status: 429, headers: [['retry-after', value]], body: '' });
    await expect(client.listTopics(signedIn)).rejects.toMatchObject({ retryAfterSeconds: seconds });
    // The raw-body path never reads it.
    await expect(
      client.describeMedia(signedIn, new Uint8Array([1]), 'image/png'),
    ).rejects.toMatchObject({ status: 429, retryAfterSeconds: null });
  });

  it('answers 204 with no result and no body, whatever the native side sent', async () => {
    backend = () => ({
      status: 204,
      headers: [['content-type', 'application/json']],
      body: 'junk',
    });
    await expect(client.deleteShare(signedIn, 's1')).resolves.toBeUndefined();
    await expect(client.getMe(signedIn)).resolves.toBeUndefined();
    const raw = await fetchShareContent('https://x.test/v/s1');
    expect(raw.status).toBe(204);
    expect(await raw.text()).toBe('');
  });
});

describe('not signed in', () => {
  it('the JSON path throws the sign-in error, the others a plain error; nothing is sent', async () => {
    const none: TokenProvider = async () => null;
    await expect(client.getMe(none)).rejects.toBeInstanceOf(ReleasesAuthError);
    await expect(client.getMe(none)).rejects.toThrow('Not signed in');
    await expect(client.getAudioPeaks(none, 's')).rejects.toBeInstanceOf(ReleasesAuthError);
    const raw = await client
      .describeMedia(none, new Uint8Array([1]), 'image/png')
      .catch((e: unknown) => e);
    expect(raw).toBeInstanceOf(Error);
    expect(raw).not.toBeInstanceOf(ReleasesAuthError);
    expect((raw as Error).message).toBe('Not signed in');
    expect(sent).toEqual([]);
  });
});

describe('transport failures', () => {
  it('names method and path, and leaves a breadcrumb for a passing network fault', async () => {
    backend = () => 'fail';
    await expect(client.getMe(signedIn)).rejects.toThrow(
      `GET /api/user/me failed: ${transportFailure}`,
    );
    expect(recorded.exceptions).toEqual([]);
    expect(recorded.breadcrumbs).toEqual([
      expect.objectContaining({
        category: 'os-integration',
        message: 'api:network_transient',
        data: expect.objectContaining({
          method: 'GET',
          path: '/api/user/me',
          url: `${origin}/api/user/me`,
          rawMessage: transportFailure,
          online: true,
        }),
      }),
    ]);
  });

  it('reports other faults, but not those of the library bootstrap', async () => {
    backend = () => 'fail';
    transportFailure = 'http: invalid header value';
    await expect(client.bootstrapLibrary(signedIn, { light: true })).rejects.toThrow(
      'GET /api/library/bootstrap?light=true failed: http: invalid header value',
    );
    expect(recorded.exceptions).toEqual([]);
    await expect(client.markAllRead(signedIn)).rejects.toThrow(
      'POST /api/notifications/read-all failed: http: invalid header value',
    );
    expect(recorded.exceptions).toHaveLength(1);
    expect(recorded.exceptions[0]!.tags).toEqual({ failure: 'api:network' });
  });

  it('names the failure kind of share content', async () => {
    backend = () => 'fail';
    transportFailure =
      'GET https://x.test/v/s/content failed: io: [zuvor_error_kind=dns_resolution attempts=4]';
    await expect(fetchShareContent('https://x.test/v/s')).rejects.toThrow(
      'Share content fetch failed (dns_resolution)',
    );
    transportFailure = 'GET failed: something else';
    await expect(fetchShareContent('https://x.test/v/s')).rejects.toThrow(
      'Share content fetch failed (transport_error)',
    );
  });
});

describe('share content', () => {
  it.each([
    ['https://x.test/v/s1', 'https://x.test/v/s1/content'],
    ['https://x.test/v/s1/', 'https://x.test/v/s1/content'],
    ['https://x.test/v/s1/content?ot=abc', 'https://x.test/v/s1/content?ot=abc'],
  ])('%s is read as %s, without authorization', async (url, target) => {
    backend = () => ({ status: 200, headers: [['content-type', 'video/mp4']], body: 'bytes' });
    const response = await fetchShareContent(url);
    expect(await response.text()).toBe('bytes');
    expect(sent[0]).toMatchObject({ method: 'GET', url: target, headers: [] });
  });
});

describe('forwarded answers', () => {
  const binary = Uint8Array.from({ length: 768 }, (_, i) => i % 256);
  const large = Uint8Array.from({ length: 1 << 20 }, (_, i) => (i * 131) ^ (i >> 16));
  const text = 'Grüße, 日本語 ✓ 🎥';
  it.each([
    ['binary', binary, 'application/octet-stream'],
    ['empty', new Uint8Array(0), 'text/plain'],
    ['UTF-8 text with multibyte characters', encoder.encode(text), 'text/plain; charset=utf-8'],
    ['large', large, 'application/octet-stream'],
  ])('a %s body reaches the page as the same bytes, text and blob', async (_name, body, type) => {
    backend = () => ({
      status: 200,
      headers: [
        ['content-type', type],
        ['x-a', '1'],
      ],
      body,
    });
    const response = await fetchShareContent('https://x.test/v/s1');
    expect(response.status).toBe(200);
    expect(response.headers.get('x-a')).toBe('1');
    const bytes = new Uint8Array(await response.arrayBuffer());
    expect(bytes.length).toBe(body.length);
    expect(bytes.every((b, i) => b === body[i])).toBe(true);
    expect(await response.text()).toBe(new TextDecoder().decode(body));
    const blob = await response.blob();
    expect(blob.type).toBe(type);
    expect(blob.size).toBe(body.length);
  });

  it('reads a JSON body with multibyte text as the same value', async () => {
    const value = { title: 'Café ☕ – 日本', n: [1, 2] };
    backend = () => json(200, value);
    const response = await fetchShareContent('https://x.test/v/s1');
    expect(await response.json()).toEqual(value);
  });

  it('fails with a clear text when the answer is not a forwarded response', async () => {
    const stale: MockHost['answer'] = async () => ({
      json: { status: 200, headers: [], body: [123, 125] },
    });
    const answer = host.answer;
    host.answer = stale;
    try {
      await expect(fetchShareContent('https://x.test/v/s1')).rejects.toThrow(
        'Share content fetch failed (transport_error)',
      );
      const { httpBackendRequest } = await import('../native/backend');
      await expect(
        httpBackendRequest({ method: 'GET', url: 'https://x', headers: [] }),
      ).rejects.toBe(
        'http_backend_request: the answer is not a response (no body, status or headers)',
      );
    } finally {
      host.answer = answer;
    }
  });
});

describe('records checked by the client', () => {
  it('refuses an unsupported share before sending and checks the upload target it gets', async () => {
    await expect(
      client.createShare(signedIn, { contentType: 'video/x-msvideo', sizeBytes: 5 }),
    ).rejects.toThrow();
    expect(sent).toEqual([]);
    backend = () =>
      json(200, {
        shareId: 's9',
        upload: { kind: 'resumable', sessionUri: 'http://127.0.0.1:9/u', mimeType: 'video/mp4' },
      });
    const created = await client.createShare(
      signedIn,
      { contentType: 'video/mp4; codecs=avc1', sizeBytes: 5 },
      'session-7',
    );
    expect(created.upload).toEqual({
      kind: 'resumable',
      sessionUri: 'http://127.0.0.1:9/u',
      mimeType: 'video/mp4',
    });
    expect(JSON.parse(sent[0]!.body!)).toEqual({ contentType: 'video/mp4', sizeBytes: 5 });
    expect(header(sent[0]!, 'x-zuvor-recording-session')).toBe('session-7');
  });

  it('gives an export file name that is an ISO time', () => {
    expect(exportStamp(new Date('2025-03-04T05:06:07.890Z'))).toBe('2025-03-04T05-06-07');
  });
});

describe('current-user cache', () => {
  it('keeps the record, and refetches when invalidated while a fetch runs', async () => {
    const answers = [
      { id: 'u1', email: 'old@x.test', role: 'user', extra: 'dropped' },
      { id: 'u1', email: 'new@x.test', role: 'admin' },
    ];
    const releases: Array<() => void> = [];
    const fetchMe = vi.fn(async () => {
      const answer = answers.shift();
      await new Promise<void>((resolve) => releases.push(resolve));
      return answer as never;
    });
    const cache = currentUserCache(fetchMe);
    const told: Array<string | null> = [];
    cache.subscribe((user) => told.push(user?.email ?? null));
    const first = cache.get(signedIn);
    expect(cache.get(signedIn)).toBe(first);
    cache.invalidate();
    releases[0]!();
    await vi.waitFor(() => expect(releases).toHaveLength(2));
    releases[1]!();
    const user = await first;
    expect(user).toMatchObject({ email: 'new@x.test', role: 'admin' });
    expect(user).not.toHaveProperty('extra');
    expect(told).toEqual([null, 'new@x.test']);
    expect(await cache.get(signedIn)).toBe(user);
    expect(fetchMe).toHaveBeenCalledTimes(2);
    expect(cache.currentUserId()).toBe('u1');
  });

  it('forgets a failed fetch so the next read asks again', async () => {
    const fetchMe = vi
      .fn()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValueOnce({ id: 'u2', email: 'e', role: 'user' });
    const cache = currentUserCache(fetchMe);
    await expect(cache.get(signedIn)).rejects.toThrow('offline');
    await expect(cache.get(signedIn)).resolves.toMatchObject({ id: 'u2' });
  });
});

describe('cache invalidation event', () => {
  it('reaches the listeners of the keys it names', () => {
    const heard: string[] = [];
    const stops = [
      onCacheInvalidated('me', () => heard.push('me')),
      onCacheInvalidated('topics', () => heard.push('topics')),
    ];
    invalidateCaches(['me', 'settings']);
    window.dispatchEvent(new CustomEvent(cacheInvalidatedEvent, { detail: { keys: 'me' } }));
    stops.forEach((stop) => stop());
    invalidateCaches(['me']);
    expect(heard).toEqual(['me']);
  });
});

describe('main-window topic caches', () => {
  it('serves topics for 30 s, and drops both caches after a topic change, failed or not', async () => {
    let now = 0;
    let n = 0;
    backend = (request) =>
      request.url.endsWith('/api/topics/t1') && request.method === 'DELETE'
        ? json(500, {})
        : json(200, [{ id: `topic-${++n}` }]);
    const wrapped = mainWindowClient(client, () => now);
    const first = await wrapped.listTopics(signedIn);
    now += topicTtl_ms - 1;
    expect(await wrapped.listTopics(signedIn)).toBe(first);
    await wrapped.listAllTopics(signedIn);
    expect(sent).toHaveLength(2);
    now += 1;
    await wrapped.listTopics(signedIn);
    expect(sent).toHaveLength(3);
    await expect(wrapped.deleteTopic(signedIn, 't1')).rejects.toBeInstanceOf(ApiError);
    await wrapped.listTopics(signedIn);
    await wrapped.listAllTopics(signedIn);
    expect(sent.map((r) => `${r.method} ${new URL(r.url).pathname}`)).toEqual([
      'GET /api/topics',
      'GET /api/topics/all',
      'GET /api/topics',
      'DELETE /api/topics/t1',
      'GET /api/topics',
      'GET /api/topics/all',
    ]);
    // Connections are never cached.
    await wrapped.listConnections(signedIn);
    await wrapped.listConnections(signedIn);
    expect(sent.filter((r) => r.url.endsWith('/api/storage/connections'))).toHaveLength(2);
  });

  it('does not keep a load that an invalidation overtook', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let n = 0;
    backend = async (request) => {
      if (request.method !== 'GET') return json(200, {});
      const mine = ++n;
      if (mine === 1) await held;
      return json(200, [{ id: `topic-${mine}` }]);
    };
    const wrapped = mainWindowClient(client);
    const stale = wrapped.listTopics(signedIn);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    await wrapped.pinTopic(signedIn, 't');
    release();
    expect(await stale).toEqual([{ id: 'topic-1' }]);
    expect(await wrapped.listTopics(signedIn)).toEqual([{ id: 'topic-2' }]);
  });
});

describe('single flight', () => {
  it('joins callers while a call runs', async () => {
    let calls = 0;
    const once = singleFlight(async () => ++calls);
    expect(await Promise.all([once(), once()])).toEqual([1, 1]);
    expect(await once()).toBe(2);
  });
});

describe('status stream', () => {
  it('splits events at blank lines and joins data lines', () => {
    const { events, rest } = parseEvents(
      'event: status\ndata: {"shares":\ndata:  {}}\n\n: comment\n\ndata: 1\r\n\r\ndata: {"par',
    );
    expect(events).toEqual([
      { event: 'status', data: { shares: {} } },
      { event: 'message', data: 1 },
    ]);
    expect(rest).toBe('data: {"par');
  });

  // A stream the test writes to, with timers it runs by hand.
  function streamRig() {
    let write!: (text: string) => void;
    const timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
    let now = 0;
    const streamHost: StreamHost = {
      fetch: vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            write = (text) => controller.enqueue(encoder.encode(text));
            init?.signal?.addEventListener('abort', () =>
              controller.error(new DOMException('aborted', 'AbortError')),
            );
          },
        });
        return new Response(body, { status: 200 });
      }) as unknown as typeof fetch,
      setTimer: (fn, ms) => {
        const timer = { fn, ms, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimer: (timer) => {
        (timer as { cleared: boolean }).cleared = true;
      },
      now: () => now,
    };
    const fire = (ms: number) => {
      const timer = timers.find((t) => !t.cleared && t.ms === ms)!;
      timer.cleared = true;
      now += ms;
      timer.fn();
    };
    return { streamHost, write: (text: string) => write(text), fire, timers };
  }

  it('falls back to polling when no event comes within 8 s, until every share is done', async () => {
    const rig = streamRig();
    let polls = 0;
    backend = () =>
      json(200, {
        shares: { s1: { etag: `e${++polls}`, snapshot: { processingDone: polls >= 2 } } },
      });
    const updates: unknown[] = [];
    const done = streamShareStatuses(
      client.requester,
      signedIn,
      [{ id: 's1', etag: 'e0' }],
      (update) => updates.push(update),
      undefined,
      rig.streamHost,
    );
    await vi.waitFor(() => expect(rig.timers).toHaveLength(1));
    rig.fire(8000);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    rig.fire(1500);
    await done;
    expect(sent.map((r) => JSON.parse(r.body!))).toEqual([
      { items: [{ id: 's1', etag: 'e0' }] },
      { items: [{ id: 's1', etag: 'e1' }] },
    ]);
    expect(updates).toHaveLength(2);
    expect(recorded.exceptions.map((x) => x.tags)).toEqual([
      { failure: 'api:status_stream_fallback' },
    ]);
    expect(recorded.exceptions[0]!.extra).toEqual({ itemCount: 1 });
  });

  it('does not cut a stream that has spoken, and stops quietly on the caller’s abort', async () => {
    const rig = streamRig();
    const controller = new AbortController();
    const updates: unknown[] = [];
    const done = streamShareStatuses(
      client.requester,
      signedIn,
      [{ id: 's1' }],
      (update) => updates.push(update),
      controller.signal,
      rig.streamHost,
    );
    await vi.waitFor(() => expect(rig.timers).toHaveLength(1));
    rig.write('data: {"shares":{"s1":{"etag":"e5"}}}\n\n');
    await vi.waitFor(() => expect(updates).toHaveLength(1));
    expect(rig.timers[0]!.cleared).toBe(true);
    controller.abort();
    await done;
    expect(sent).toEqual([]);
    expect(recorded.exceptions).toEqual([]);
    const [, init] = (
      rig.streamHost.fetch as unknown as { mock: { calls: [string, RequestInit][] } }
    ).mock.calls[0]!;
    expect(init.headers).toMatchObject({
      authorization: `Bearer ${token('user_1')}`,
      'content-type': 'application/json',
      'x-zuvor-version': '1.2.3',
      'x-zuvor-platform': 'desktop-linux',
    });
  });
});
