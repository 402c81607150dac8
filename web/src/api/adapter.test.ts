import { describe, expect, it, vi } from 'vitest';
import { createPageApi, shareContentUrl, supports, type PageApiObject } from './adapter';
import { createApiClient } from './client';
import { createRequester, type TokenProvider } from './request';
import type { TransportInit } from './transport';

interface Sent {
  method: string;
  path: string;
  authorization: string | undefined;
}

// A client over a backend that answers every request from `answer`.
function backend(answer: (path: string) => unknown = () => ({})) {
  const sent: Sent[] = [];
  const client = createApiClient(
    createRequester({
      origin: 'http://127.0.0.1:9',
      appVersion: async () => '1.2.3',
      transport: () => async (url: string, init: TransportInit) => {
        const path = url.slice('http://127.0.0.1:9'.length);
        const headers = new Headers(init.headers as HeadersInit);
        sent.push({
          method: init.method ?? 'GET',
          path,
          authorization: headers.get('authorization') ?? undefined,
        });
        return new Response(JSON.stringify(answer(path)), {
          status: 200,
          headers: { 'content-type': 'application/json' },
        });
      },
    }),
  );
  return { client, sent };
}

const tokens: TokenProvider = async () => 'token-of-user-1';

describe('the page adapter', () => {
  it("binds the user's token provider to every backend method", async () => {
    const { client, sent } = backend((path) => (path === '/api/shares/s%2F1' ? { id: 's/1' } : []));
    const api = createPageApi({ client, tokens });
    expect(supports(api, 'getShare', 'listShares', 'getMe', 'deleteShare')).toBe(true);
    if (!supports(api, 'getShare', 'deleteShare')) return;
    await api.getShare('s/1');
    await api.deleteShare('s2');
    expect(sent).toEqual([
      { method: 'GET', path: '/api/shares/s%2F1', authorization: 'Bearer token-of-user-1' },
      { method: 'DELETE', path: '/api/shares/s2', authorization: 'Bearer token-of-user-1' },
    ]);
  });

  it('reads topics through the caches, drops them after a change, and never caches connections', async () => {
    const { client, sent } = backend(() => []);
    const api = createPageApi({ client, tokens, now: () => 1_000 });
    if (!supports(api, 'listTopics', 'renameTopic', 'listConnections')) throw new Error('missing');
    await api.listTopics();
    await api.listTopics();
    await api.renameTopic('t1', 'Renamed');
    await api.listTopics();
    await api.listConnections();
    await api.listConnections();
    expect(sent.map((s) => `${s.method} ${s.path}`)).toEqual([
      'GET /api/topics',
      'PATCH /api/topics/t1',
      'GET /api/topics',
      'GET /api/storage/connections',
      'GET /api/storage/connections',
    ]);
  });

  it('gives the calendar events as a list, and opens the calendar connection in the browser', async () => {
    const { client } = backend((path) =>
      path.startsWith('/api/calendar/events/upcoming')
        ? { items: [{ id: 'e1' }] }
        : { url: 'https://accounts.example/o' },
    );
    const openExternal = vi.fn(async () => {});
    const api = createPageApi({ client, tokens, openExternal });
    if (!supports(api, 'listUpcomingCalendarEvents', 'startGoogleCalendarConnect')) {
      throw new Error('missing');
    }
    expect(await api.listUpcomingCalendarEvents('a', 'b')).toEqual([{ id: 'e1' }]);
    await api.startGoogleCalendarConnect();
    expect(openExternal).toHaveBeenCalledWith('https://accounts.example/o');
  });

  it('leaves out what the window did not hand in, so the page switches that feature off', () => {
    const { client } = backend();
    const without = createPageApi({ client, tokens });
    expect(supports(without, 'uploadFileShare')).toBe(false);
    const upload = async () => ({ shareId: 's1' });
    const withUpload = createPageApi({ client, tokens, uploadFileShare: upload });
    expect(supports(withUpload, 'uploadFileShare')).toBe(true);
    // A page written against a part of the object works with any that has it.
    const partial: PageApiObject = { getShare: withUpload.getShare };
    expect(supports(partial, 'getShare')).toBe(true);
    expect(supports(partial, 'getShare', 'getZuvosGraph')).toBe(false);
  });
});

describe("an owner's share content address", () => {
  const cases: Array<[string, string, string | null]> = [
    [
      'the link with /content and the token, encoded',
      'http://127.0.0.1:47200/v/abc',
      'http://127.0.0.1:47200/v/abc/content?ot=a+b%2Fc%3D',
    ],
    [
      'a trailing slash is one',
      'https://zuvor.example/v/abc/',
      'https://zuvor.example/v/abc/content?ot=a+b%2Fc%3D',
    ],
    [
      'the link’s own query is dropped',
      'https://zuvor.example/v/abc?x=1',
      'https://zuvor.example/v/abc/content?ot=a+b%2Fc%3D',
    ],
    [
      'a path that would lead to another origin gives nothing',
      'https://zuvor.example//evil.example/v',
      null,
    ],
    ['not http(s)', 'javascript:alert(1)', null],
    ['no link', 'not a url', null],
  ];
  it.each(cases)('%s', (_name, viewerUrl, expected) => {
    expect(shareContentUrl({ viewerUrl, ownerToken: 'a b/c=' })).toBe(expected);
  });
});
