import { describe, expect, it, vi } from 'vitest';
import { fetchPatchFlag, fetcherMessage, installFetchPatch } from './fetchPatch';

type Host = Parameters<typeof installFetchPatch>[0];

// A window with the platform's own fetch classes and a fetch that records.
function fakeWindow() {
  const sent: Array<{ input: unknown; init: RequestInit | undefined }> = [];
  const win = {
    Request,
    Headers,
    Response,
    ReadableStream,
    fetch: (input: unknown, init?: RequestInit) => {
      sent.push({ input, init });
      return Promise.resolve(new Response('ok'));
    },
  } as unknown as Host;
  return { win, sent };
}

async function bytesOf(body: unknown): Promise<number[]> {
  return [...new Uint8Array(body as ArrayBuffer)];
}

describe('fetch wrapper', () => {
  it('strips a fetcher field from a POST and warns once per call', async () => {
    const { win, sent } = fakeWindow();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFetchPatch(win, 'warn');
    const options = { method: 'POST', body: 'x', fetcher: {} } as RequestInit;
    await win.fetch('https://example.test/a', options);
    await win.fetch('https://example.test/a', options);
    expect(sent[0]!.init).toEqual({ method: 'POST', body: 'x' });
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls[0]![0]).toBe(fetcherMessage);
    warn.mockRestore();
  });

  it('turns Headers into pairs and keeps only defined standard fields', async () => {
    const { win, sent } = fakeWindow();
    installFetchPatch(win, 'info');
    await win.fetch('/x', { headers: new Headers({ a: '1' }), mode: undefined, cache: 'no-store' });
    expect(sent[0]!.init).toEqual({ headers: [['a', '1']], cache: 'no-store' });
  });

  it('sends a streamed body as the fully read bytes', async () => {
    const { win, sent } = fakeWindow();
    installFetchPatch(win, 'info');
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new Uint8Array([1, 2]));
        controller.enqueue(new Uint8Array([3]));
        controller.close();
      },
    });
    await win.fetch('/up', { method: 'POST', body: stream, duplex: 'half' } as RequestInit);
    expect(await bytesOf(sent[0]!.init!.body)).toEqual([1, 2, 3]);
  });

  it('sends a Request input as its URL, fields and read body', async () => {
    const { win, sent } = fakeWindow();
    installFetchPatch(win, 'info');
    const request = new win.Request('https://example.test/r', {
      method: 'PUT',
      body: 'abc',
      headers: { 'x-a': 'b' },
    });
    expect(request).toBeInstanceOf(Request);
    await win.fetch(request);
    expect(sent[0]!.input).toBe('https://example.test/r');
    const init = sent[0]!.init!;
    expect(init.method).toBe('PUT');
    expect(init.headers).toContainEqual(['x-a', 'b']);
    expect(await bytesOf(init.body)).toEqual([...new TextEncoder().encode('abc')]);
  });

  it('installs once per document', async () => {
    const { win } = fakeWindow();
    installFetchPatch(win, 'info');
    const first = win.fetch;
    installFetchPatch(win, 'info');
    expect(win.fetch).toBe(first);
    expect((win as unknown as Record<string, unknown>)[fetchPatchFlag]).toBe(true);
  });
});
