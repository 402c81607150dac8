import { afterEach, describe, expect, it, vi } from 'vitest';
import { cacheInvalidatedEvent } from '../api/invalidation';
import {
  createSignInLinkHandler,
  handledKeysLimit,
  handledKeysStorageKey,
  oauthCompleteEvent,
  readHandledKeys,
  zuvoLinkShareId,
} from './deepLinks';
import {
  armedSessionLife_ms,
  armRecordSession,
  parseRecordLink,
  recordRequestToast,
  takeArmedRecordSession,
} from './recordLinks';
import { lastTicketArrival, noteTicketDelivery, ticketTimeToLive } from './tickets';

function handlerRig() {
  const navigations: string[] = [];
  const shown: number[] = [];
  const handler = createSignInLinkHandler({
    navigate: (to) => navigations.push(to),
    showMainWindow: () => shown.push(1),
  });
  return { handler, navigations, shown };
}

afterEach(() => localStorage.clear());

describe('sign-in links', () => {
  it('the same ticket delivered at launch, while running and after a restart navigates once', async () => {
    const first = handlerRig();
    await first.handler.handle('zuvor://auth?sign_in_token=T1', 'cold-launch');
    await first.handler.handle('zuvor://auth?sign_in_token=T1', 'running');
    // A new page (the program started again) reads the stored keys.
    const second = handlerRig();
    await second.handler.handle('zuvor://auth?sign_in_token=T1', 'cold-launch');
    expect(first.navigations).toEqual(['/sso-callback?sign_in_token=T1']);
    expect(second.navigations).toEqual([]);
    expect(first.shown).toHaveLength(1);
    // The ticket itself is never stored, only its digest.
    expect(localStorage.getItem(handledKeysStorageKey)).not.toContain('T1');
  });

  it.each([
    [
      'a ticket in the fragment',
      'zuvor://auth#sign_in_token=a%2Bb',
      '/sso-callback?sign_in_token=a%2Bb',
    ],
    ['an error', 'zuvor://auth?error=access%20denied', '/sso-callback?error=access%20denied'],
    ['no ticket and no error', 'zuvor://auth?x=1', null],
    ['another scheme', 'https://auth?sign_in_token=T', null],
  ])('%s', async (_name, url, expected) => {
    const { handler, navigations } = handlerRig();
    await handler.handle(url, 'running');
    expect(navigations).toEqual(expected ? [expected] : []);
  });

  it(`keeps the ${handledKeysLimit} most recent keys`, async () => {
    const { handler } = handlerRig();
    for (let i = 0; i <= handledKeysLimit; i++) {
      await handler.handle(`zuvor://auth?error=e${i}`, 'running');
    }
    const keys = readHandledKeys();
    expect(keys).toHaveLength(handledKeysLimit);
    expect(keys[0]).toBe('error:e1');
    expect(keys.at(-1)).toBe(`error:e${handledKeysLimit}`);
  });

  it('a malformed stored list counts as empty', async () => {
    localStorage.setItem(handledKeysStorageKey, '{not json');
    const { handler, navigations } = handlerRig();
    await handler.handle('zuvor://auth?error=x', 'running');
    expect(navigations).toHaveLength(1);
  });
});

describe('connection links', () => {
  it.each([
    ['drive', ['me', 'connections', 'settings']],
    ['calendar', ['calendar-connections', 'settings']],
    ['', ['me', 'connections', 'calendar-connections', 'settings']],
  ])('service "%s" invalidates %j', async (service, keys) => {
    const seen: unknown[] = [];
    const onInvalidated = (e: Event) =>
      seen.push((e as CustomEvent<{ keys: string[] }>).detail.keys);
    const onComplete = vi.fn();
    window.addEventListener(cacheInvalidatedEvent, onInvalidated);
    window.addEventListener(oauthCompleteEvent, onComplete);
    const { handler, shown, navigations } = handlerRig();
    await handler.handle(
      `zuvor://oauth-complete${service ? `?service=${service}` : ''}`,
      'running',
    );
    window.removeEventListener(cacheInvalidatedEvent, onInvalidated);
    window.removeEventListener(oauthCompleteEvent, onComplete);
    expect(seen).toEqual([keys]);
    expect((onComplete.mock.calls[0]![0] as CustomEvent).detail).toEqual({ service });
    expect(shown).toHaveLength(1);
    expect(navigations).toEqual([]);
  });
});

describe('share links', () => {
  it.each([
    ['zuvor://zuvo/abc123', 'abc123'],
    ['zuvor://ZUVO/abc123', 'abc123'],
    ['zuvor:///zuvo//abc-12_3/', 'abc-12_3'],
    ['zuvor://zuvo/abc12', null],
    ['zuvor://zuvo/abc.123', null],
    ['zuvor://share/abc123', null],
    ['https://zuvo/abc123', null],
  ])('%s gives %s', (url, id) => {
    expect(zuvoLinkShareId(url)).toBe(id);
  });
});

describe('ticket arrivals', () => {
  it('counts deliveries from one source and starts over with another', () => {
    noteTicketDelivery('cold-launch', 1);
    noteTicketDelivery('cold-launch', 2);
    expect(lastTicketArrival()).toEqual({ at: 2, source: 'cold-launch', deliveries: 2 });
    noteTicketDelivery('running', 3);
    expect(lastTicketArrival()).toEqual({ at: 3, source: 'running', deliveries: 1 });
  });

  it.each([
    [`x.${btoa(JSON.stringify({ exp: 1060 })).replace(/=+$/, '')}.y`, 60],
    ['not-a-token', null],
    [`x.${btoa(JSON.stringify({ sub: 'a' }))}.y`, null],
  ])('time to live of %s is %s', (ticket, ttl) => {
    expect(ticketTimeToLive(ticket, 1000)).toBe(ttl);
  });
});

describe('record links', () => {
  it.each([
    [
      'zuvor://record?session=s1&intent=fix%20bug&repo=/r&file=a.ts',
      { token: 's1', intent: 'fix bug', repoPath: '/r', filePath: 'a.ts' },
    ],
    ['zuvor:///RECORD?session=s2', { token: 's2', intent: null, repoPath: null, filePath: null }],
    ['zuvor://record?intent=x', null],
    ['zuvor://recordings?session=s', null],
    ['https://record?session=s', null],
  ])('%s', (url, expected) => {
    expect(parseRecordLink(url)).toEqual(expected);
  });

  it('a second link replaces the first; one capture takes it; after ten minutes it is gone', () => {
    armRecordSession({ token: 'a', intent: null, repoPath: null, filePath: null }, 0);
    armRecordSession({ token: 'b', intent: 'i', repoPath: null, filePath: null }, 0);
    expect(takeArmedRecordSession(armedSessionLife_ms)).toEqual({ token: 'b', intent: 'i' });
    expect(takeArmedRecordSession(armedSessionLife_ms)).toBeNull();
    armRecordSession({ token: 'c', intent: null, repoPath: null, filePath: null }, 0);
    expect(takeArmedRecordSession(armedSessionLife_ms + 1000)).toBeNull();
  });

  it('the toast quotes at most 80 characters of the intent', () => {
    expect(recordRequestToast(null)).toBe(
      "AI requested a zuvo. Record when ready. It'll be sent back automatically.",
    );
    expect(recordRequestToast('x'.repeat(100))).toBe(
      `AI requested a zuvo: "${'x'.repeat(80)}". Record when ready. It'll be sent back automatically.`,
    );
  });
});
