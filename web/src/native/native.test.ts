import { describe, expect, it, vi } from 'vitest';
import { detectBridge } from './index';
import { mockBridge } from './mock';
import { encodeBody, sendableHeaders } from './request';
import { shellBridge } from './shell';
import type { MockHost, RawAnswer, ShellHost } from './types';

describe('request headers', () => {
  it.each([
    ['plain ASCII', { 'x-zuvor-a': 'abc 123' }, { 'x-zuvor-a': 'abc 123' }],
    ['tab is allowed', { 'x-zuvor-a': 'a\tb' }, { 'x-zuvor-a': 'a\tb' }],
    ['DEL is dropped', { 'x-zuvor-a': 'a\x7fb', 'x-zuvor-b': 'ok' }, { 'x-zuvor-b': 'ok' }],
    ['newline is dropped', { 'x-zuvor-a': 'a\nb' }, {}],
    ['non-ASCII is dropped', { 'x-zuvor-a': 'café' }, {}],
    ['names are lower-cased', { 'X-Zuvor-Meta': '{}' }, { 'x-zuvor-meta': '{}' }],
  ])('%s', (_name, input, expected) => {
    expect(sendableHeaders(input)).toEqual(expected);
  });

  it('accepts Headers objects and pairs', () => {
    expect(sendableHeaders(new Headers({ 'x-zuvor-a': '1' }))).toEqual({ 'x-zuvor-a': '1' });
    expect(sendableHeaders([['x-zuvor-b', '2']])).toEqual({ 'x-zuvor-b': '2' });
  });
});

describe('request bodies', () => {
  it('sends exactly the bytes a typed-array view covers', async () => {
    const whole = new Uint8Array([1, 2, 3, 4, 5, 6]);
    const body = await encodeBody(whole.subarray(2, 5));
    expect(body.kind).toBe('bytes');
    if (body.kind === 'bytes') expect([...new Uint8Array(body.bytes)]).toEqual([3, 4, 5]);
  });

  it('reads a Blob into an ArrayBuffer', async () => {
    const body = await encodeBody(new Blob([new Uint8Array([9, 8, 7])]));
    expect(body.kind).toBe('bytes');
    if (body.kind === 'bytes') {
      expect(body.bytes).toBeInstanceOf(ArrayBuffer);
      expect([...new Uint8Array(body.bytes)]).toEqual([9, 8, 7]);
    }
  });

  it('sends no arguments as an empty JSON object', async () => {
    expect(await encodeBody(undefined)).toMatchObject({ kind: 'json', text: '{}' });
  });
});

function fakeShell() {
  const listeners = new Set<(event: string, payload: unknown) => void>();
  const host: ShellHost = {
    label: 'main',
    subscribe: (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    deliver: (event, payload) => listeners.forEach((fn) => fn(event, payload)),
  };
  return host;
}

const answer = (status: number, type: string, body: BodyInit) =>
  new Response(body, { status, headers: { 'content-type': type } });

describe('shell bridge', () => {
  it('posts JSON arguments and headers to the command path', async () => {
    const fetchImpl = vi.fn(async () => answer(200, 'application/json', '{"ok":true}'));
    const shell = shellBridge(fakeShell(), fetchImpl);
    const value = await shell.invoke(
      'http_backend_request',
      { a: 1 },
      {
        headers: { 'x-zuvor-http-meta': '{"m":1}', 'x-zuvor-bad': 'é' },
      },
    );
    expect(value).toEqual({ ok: true });
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/ipc/http_backend_request');
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"a":1}');
    expect(init.headers).toEqual({
      'x-zuvor-http-meta': '{"m":1}',
      'content-type': 'application/json',
    });
  });

  it('percent-encodes the command and sends raw bytes as an ArrayBuffer', async () => {
    const fetchImpl = vi.fn(async () => answer(200, 'application/json', 'null'));
    const shell = shellBridge(fakeShell(), fetchImpl);
    await shell.invoke('plugin:window|set_focus', new Uint8Array([1, 2]));
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/ipc/plugin%3Awindow%7Cset_focus');
    expect(init.body).toBeInstanceOf(ArrayBuffer);
    expect((init.headers as Record<string, string>)['content-type']).toBe(
      'application/octet-stream',
    );
  });

  it.each([
    ['a JSON answer', answer(200, 'application/json', '[1,2]'), { value: [1, 2] }],
    ['an empty JSON answer', answer(200, 'application/json', ''), { value: null }],
    [
      'a command error',
      answer(400, 'text/plain;charset=utf-8', 'Not recording'),
      { error: 'Not recording' },
    ],
    [
      'a refusal',
      answer(403, 'text/plain;charset=utf-8', 'refused: not our page'),
      { error: 'refused: not our page' },
    ],
    [
      'an answer that is not JSON',
      answer(200, 'text/html', '<html>'),
      { error: 'ping: the answer is not JSON' },
    ],
    [
      'another status',
      answer(500, 'text/plain', 'boom'),
      { error: 'ping: unexpected answer 500: boom' },
    ],
  ])('turns %s into the promise outcome', async (_name, response, expected) => {
    const shell = shellBridge(fakeShell(), async () => response);
    const outcome = shell.invoke('ping').then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    expect(await outcome).toEqual(expected);
  });

  it('answers raw bytes as an ArrayBuffer', async () => {
    const shell = shellBridge(fakeShell(), async () =>
      answer(200, 'application/octet-stream', new Uint8Array([5, 6, 7])),
    );
    const bytes = await shell.invoke<ArrayBuffer>('fs_read_bytes', { path: '/x' });
    expect([...new Uint8Array(bytes)]).toEqual([5, 6, 7]);
  });

  it("answers raw bytes with the command's own headers when asked", async () => {
    const raw = () =>
      new Response(new Uint8Array([0, 200, 255]), {
        headers: {
          'content-type': 'application/octet-stream',
          'X-Zuvor-Http-Meta': '{"status":201,"headers":[]}',
          'x-other': "not the command's",
        },
      });
    const shell = shellBridge(fakeShell(), async () => raw());
    const answer = await shell.invoke<RawAnswer>(
      'http_backend_request',
      { request: {} },
      { answerHeaders: true },
    );
    expect([...new Uint8Array(answer.bytes)]).toEqual([0, 200, 255]);
    expect(answer.headers).toEqual({ 'x-zuvor-http-meta': '{"status":201,"headers":[]}' });
    // Without asking, the bytes alone.
    const bytes = await shell.invoke<ArrayBuffer>('http_backend_request', { request: {} });
    expect(bytes).toBeInstanceOf(ArrayBuffer);
  });

  it('rejects with the transport failure as text', async () => {
    const shell = shellBridge(fakeShell(), async () => {
      throw new TypeError('Load failed');
    });
    await expect(shell.invoke('ping')).rejects.toBe('ping: Load failed');
  });

  it('rejects as text when a raw body fails after its headers', async () => {
    const broken = new ReadableStream({
      start(controller) {
        controller.error(new TypeError('Load failed'));
      },
    });
    const shell = shellBridge(
      fakeShell(),
      async () => new Response(broken, { headers: { 'content-type': 'application/octet-stream' } }),
    );
    await expect(shell.invoke('fs_read_bytes', { path: '/x' })).rejects.toBe(
      'fs_read_bytes: Load failed',
    );
  });

  it('answers no bytes with the headers when a raw body fails after them and that was asked', async () => {
    const cut = () =>
      new Response(
        new ReadableStream({
          start(controller) {
            controller.enqueue(new Uint8Array([1, 2, 3]));
            controller.error(new TypeError('response body: io: transfer closed'));
          },
        }),
        {
          headers: {
            'content-type': 'application/octet-stream',
            'x-zuvor-http-meta': '{"status":200,"headers":[]}',
          },
        },
      );
    const shell = shellBridge(fakeShell(), async () => cut());
    const answer = await shell.invoke<RawAnswer>(
      'http_backend_request',
      { request: {} },
      { answerHeaders: true, emptyOnBodyFailure: true },
    );
    expect(answer.bytes.byteLength).toBe(0);
    expect(answer.headers).toEqual({ 'x-zuvor-http-meta': '{"status":200,"headers":[]}' });
    await expect(
      shell.invoke('http_backend_request', { request: {} }, { answerHeaders: true }),
    ).rejects.toBe('http_backend_request: response body: io: transfer closed');
  });

  it('hears only its event until it unlistens, and emits through the event command', async () => {
    const host = fakeShell();
    const fetchImpl = vi.fn(async () => answer(200, 'application/json', 'null'));
    const shell = shellBridge(host, fetchImpl);
    const heard: unknown[] = [];
    const unlisten = await shell.listen('zuvor:a', ({ payload }) => heard.push(payload));
    host.deliver('zuvor:a', 1);
    host.deliver('zuvor:b', 2);
    unlisten();
    host.deliver('zuvor:a', 3);
    expect(heard).toEqual([1]);

    await shell.emit('zuvor:x', { n: 1 });
    await shell.emitTo('camera-overlay', 'zuvor:y');
    const bodies = fetchImpl.mock.calls.map((call) => {
      const [url, init] = call as unknown as [string, RequestInit];
      return [url, JSON.parse(init.body as string)];
    });
    expect(bodies).toEqual([
      ['/ipc/__event_emit', { event: 'zuvor:x', payload: { n: 1 }, target: null }],
      ['/ipc/__event_emit', { event: 'zuvor:y', payload: null, target: 'camera-overlay' }],
    ]);
  });
});

describe('mock bridge', () => {
  it('records every call and gives the host its answers', async () => {
    const host: MockHost = {
      label: 'main',
      calls: [],
      answer: (call) =>
        call.command === 'fail'
          ? { error: 'no such thing' }
          : call.bytes
            ? { bytes: call.bytes }
            : { json: call.args },
      subscribe: () => () => {},
    };
    const mock = mockBridge(host);
    expect(await mock.invoke('echo', { a: 1 }, { headers: { 'x-zuvor-a': 'b' } })).toEqual({
      a: 1,
    });
    const bytes = await mock.invoke<ArrayBuffer>('echo', new Uint8Array([4, 2]));
    expect([...new Uint8Array(bytes)]).toEqual([4, 2]);
    await expect(mock.invoke('fail')).rejects.toBe('no such thing');
    expect(host.calls).toEqual([
      { command: 'echo', args: { a: 1 }, headers: { 'x-zuvor-a': 'b' } },
      { command: 'echo', bytes: [4, 2], headers: {} },
      { command: 'fail', args: {}, headers: {} },
    ]);
  });
});

describe('bridge detection', () => {
  it('prefers the shell, then a mock, else none', async () => {
    const shellHost = fakeShell();
    const mockHost: MockHost = {
      label: 'm',
      calls: [],
      answer: () => ({ json: 1 }),
      subscribe: () => () => {},
    };
    const win = (extra: object) => extra as unknown as Window;
    expect(detectBridge(win({ __zuvorNative: shellHost, __zuvorMock: mockHost })).kind).toBe(
      'shell',
    );
    expect(detectBridge(win({ __zuvorMock: mockHost })).kind).toBe('mock');
    const none = detectBridge(win({}));
    expect(none.kind).toBe('none');
    expect(none.label).toBeNull();
    await expect(none.invoke('ping')).rejects.toMatch(/^ping: native bridge unavailable/);
  });
});
