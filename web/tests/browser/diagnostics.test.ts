// The page diagnostics and the backend client in Chromium: the real crash
// client sending to the fake ingest, the real client reaching the fake
// backend through the mock bridge's forwarding command.
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { ingestedEvents } from './support/servers';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(() => {
  rig.ingest.envelopes.length = 0;
  rig.backend.reset();
});

type Harness = NonNullable<Window['__harness']>;

async function openHarness(): Promise<OpenPage> {
  return rig.open({ path: '/tests/browser/harness/index.html' });
}

// Runs one harness function in the page.
function call<K extends keyof Harness>(
  open: OpenPage,
  name: K,
  ...args: Parameters<Harness[K]>
): Promise<Awaited<ReturnType<Harness[K]>>> {
  return open.page.evaluate(
    ([n, a]) => {
      const fn = (window.__harness as unknown as Record<string, (...x: unknown[]) => unknown>)[n]!;
      return fn(...a);
    },
    [name, args] as [string, unknown[]],
  ) as Promise<Awaited<ReturnType<Harness[K]>>>;
}

const events = () => ingestedEvents(rig.ingest.envelopes);
const failureTags = () =>
  events().map((event) => (event.tags as Record<string, string> | undefined)?.failure);

describe('failure reports reach the ingest once', () => {
  it('sends one event for an error reported twice, and for two errors with one message', async () => {
    const open = await openHarness();
    try {
      await call(open, 'reportObjectTwice', 'upload went wrong', 'upload_failed');
      await call(open, 'report', 'upload went wrong', 'upload_failed');
      await call(open, 'report', 'another failure', 'other_failure');
      await call(open, 'flush');
      expect(failureTags()).toEqual(['upload_failed', 'other_failure']);
      const [first] = events();
      expect(first).toMatchObject({
        release: expect.stringMatching(/^zuvor@\d+\.\d+\.\d+$/),
        environment: 'production',
        exception: { values: [{ type: 'Error', value: 'upload went wrong' }] },
      });
    } finally {
      await open.close();
    }
  });

  it('sends nothing for a 404 ApiError and one event for a 500', async () => {
    const token = rig.backend.signIn({ id: 'user_1' });
    rig.backend.fault({
      path: '/api/shares/missing',
      status: 404,
      body: { error: 'No such share' },
    });
    rig.backend.fault({ path: '/api/shares/broken', status: 500, body: 'upstream exploded' });
    const open = await openHarness();
    try {
      await call(open, 'setToken', token);
      expect(await call(open, 'loadShareReporting', 'missing')).toMatchObject({
        ok: false,
        name: 'ApiError',
        status: 404,
        reason: 'No such share',
      });
      expect(await call(open, 'loadShareReporting', 'broken')).toMatchObject({
        ok: false,
        name: 'ApiError',
        status: 500,
        reason: 'Server error. Please try again in a moment.',
      });
      await call(open, 'flush');
      expect(failureTags()).toEqual(['share_load_failed']);
      expect(events()[0]).toMatchObject({
        exception: {
          values: [{ type: 'ApiError', value: 'Server error. Please try again in a moment.' }],
        },
        extra: { shareId: 'broken' },
      });
    } finally {
      await open.close();
    }
  });
});

describe('sensors of the main window', () => {
  it('reports an inline script the page policy blocked', async () => {
    const open = await rig.open({ path: '/index.html' });
    try {
      await open.page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.__ranInline = true;';
        document.head.append(script);
      });
      // The report is sent after the page's violation event; a loaded
      // machine takes longer than the default second.
      await expect.poll(() => failureTags()).toContain('csp_violation');
      const event = events().find(
        (e) => (e.tags as Record<string, string>).failure === 'csp_violation',
      );
      expect(event).toMatchObject({
        level: 'warning',
        message: '[csp_violation] CSP blocked script-src-elem: inline',
        extra: { directive: 'script-src-elem', blockedUri: 'inline', disposition: 'enforce' },
      });
      expect(await open.page.evaluate(() => 'ranInline' in window)).toBe(false);
    } finally {
      await open.close();
    }
  });

  it('reports one main-thread stall for two long busy loops', async () => {
    const open = await rig.open({ path: '/index.html' });
    try {
      const busy = () =>
        open.page.evaluate(() => {
          const end = performance.now() + 800;
          while (performance.now() < end) {
            // The page's thread is held here, as a long computation would.
          }
        });
      // Between the loops the watchdog's timer runs on time again.
      const tick = () => open.page.evaluate(() => new Promise((r) => setTimeout(r, 600)));
      await busy();
      await expect.poll(() => failureTags()).toContain('main_thread_stall');
      await tick();
      await busy();
      await tick();
      const stalls = events().filter(
        (e) => (e.tags as Record<string, string>).failure === 'main_thread_stall',
      );
      expect(stalls).toHaveLength(1);
      expect(stalls[0]).toMatchObject({
        level: 'warning',
        message: '[main_thread_stall] main thread blocked over 500ms',
        extra: { route: '/index.html', zuvoModalOpen: false, visibility: { transitionCount: 0 } },
      });
      expect((stalls[0]!.extra as { gapMs: number }).gapMs).toBeGreaterThanOrEqual(500);
    } finally {
      await open.close();
    }
  });
});

describe('backend client through the forwarding command', () => {
  it('sends the headers the backend expects and answers typed records', async () => {
    const token = rig.backend.signIn({ id: 'user_1', email: 'ada@example.test', role: 'admin' });
    const open = await openHarness();
    try {
      await call(open, 'setToken', token);
      expect(await call(open, 'getMe')).toMatchObject({
        ok: true,
        value: { id: 'user_1', email: 'ada@example.test', role: 'admin' },
      });
      const [request] = rig.backend.seen({ path: '/api/user/me' });
      expect(request!.headers).toMatchObject({
        authorization: `Bearer ${token}`,
        'x-zuvor-platform': 'desktop-linux',
        'x-zuvor-version': expect.stringMatching(/^\d+\.\d+\.\d+$/),
      });
      expect(open.calls.map((c) => c.command)).toContain('http_backend_request');

      // Bytes travel raw, unchanged, with their own content type.
      const share = rig.backend.addShare({ ownerId: 'user_1' });
      const bytes = [0xff, 0xd8, 0x00, 0x80, 0xff, 0x7f, 0x0a];
      expect(await call(open, 'attachThumbnail', share.id, bytes, 'image/jpeg')).toMatchObject({
        ok: true,
      });
      const [thumbnail] = rig.backend.seen({ method: 'PUT' });
      expect(thumbnail!.path).toBe(`/api/shares/${share.id}/thumbnail?fmt=jpeg&variant=small-v2`);
      expect([...thumbnail!.body]).toEqual(bytes);
      expect(thumbnail!.headers['content-type']).toBe('image/jpeg');
      expect(open.calls.map((c) => c.command)).toContain('http_backend_request_raw');

      // A revoked token is answered 401 and stands: the page has no other.
      rig.backend.revoke(token);
      expect(await call(open, 'getMe')).toMatchObject({
        ok: false,
        status: 401,
        reason: "You've been signed out.",
      });
    } finally {
      await open.close();
    }
  });

  it('follows a status stream that speaks in time', async () => {
    const token = rig.backend.signIn({ id: 'user_1' });
    const share = rig.backend.addShare({ ownerId: 'user_1' });
    rig.backend.setProcessing(share.id, { processingDone: true });
    const open = await openHarness();
    try {
      await call(open, 'setToken', token);
      const result = await call(open, 'streamStatuses', [{ id: share.id }]);
      expect(result).toMatchObject({
        ok: true,
        value: [{ shares: { [share.id]: { snapshot: { processingDone: true } } } }],
      });
      expect(rig.backend.seen().map((r) => `${r.method} ${r.pathname}`)).toEqual([
        'POST /api/shares/status-stream',
      ]);
    } finally {
      await open.close();
    }
  });

  it('polls when the stream says nothing for 8 s', async () => {
    const token = rig.backend.signIn({ id: 'user_1' });
    const share = rig.backend.addShare({ ownerId: 'user_1' });
    rig.backend.setProcessing(share.id, { processingDone: true });
    rig.backend.statusStream.firstEventDelayMs = 60_000;
    const open = await openHarness();
    try {
      await call(open, 'setToken', token);
      await open.page.clock.install();
      const streaming = call(open, 'streamStatuses', [{ id: share.id, etag: 'old' }]);
      await expect
        .poll(() => rig.backend.seen({ path: '/api/shares/status-stream' }))
        .toHaveLength(1);
      await open.page.clock.runFor(8000);
      const result = await streaming;
      expect(result).toMatchObject({
        ok: true,
        value: [{ shares: { [share.id]: { snapshot: { processingDone: true } } } }],
      });
      const [poll] = rig.backend.seen({ path: '/api/shares/status' });
      expect(poll).toMatchObject({
        method: 'POST',
        json: { items: [{ id: share.id, etag: 'old' }] },
      });
      // The page reported why it polled.
      await call(open, 'flush');
      expect(failureTags()).toEqual(['api:status_stream_fallback']);
    } finally {
      await open.close();
    }
  });
});

describe('share button', () => {
  it.each(['light', 'dark'] as const)('screenshot with its menu open, %s', async (colorScheme) => {
    // The main window at its least: a narrow window for the menu to fit.
    const open = await rig.open({
      path: '/tests/browser/harness/index.html',
      colorScheme,
      windowState: 'min',
    });
    try {
      const { page } = open;
      await page.evaluate((scheme) => window.__harness!.showShareButton(scheme), colorScheme);
      // The second button: far enough from the window's left edge for the
      // menu to line up with it.
      await page.getByRole('button', { name: 'More share options' }).nth(1).click();
      const items = page.getByRole('menuitem');
      expect(await items.allTextContents()).toEqual([
        'Copy link',
        'Email',
        'Post on X',
        'Share on LinkedIn',
        'Link settings and viewers',
      ]);
      // The menu opens below the button, its right edge on the button's.
      const button = (await page.locator('.zuvor-share-button').nth(1).boundingBox())!;
      const menu = (await page.getByRole('menu').boundingBox())!;
      expect(Math.round(menu.y - (button.y + button.height))).toBe(6);
      expect(Math.round(menu.x + menu.width)).toBe(Math.round(button.x + button.width));
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifactsDir, `share-button-${colorScheme}.png`) });
    } finally {
      await open.close();
    }
  });
});
