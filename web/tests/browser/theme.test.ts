import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, startRig, violationsOf, type OpenPage, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

// Registered at document start, the first animation frame callback runs
// before the first paint.
const firstFrameTheme = `requestAnimationFrame(() => {
  window.__themeAtFirstFrame = document.documentElement.getAttribute('data-theme');
});`;

const entryModule = /^\/assets\/index-[\w-]+\.js$/;
const signInChunk = /^\/assets\/SignInProvider-[\w-]+\.js$/;

async function themeState(open: OpenPage) {
  await open.page.waitForFunction(() => '__themeAtFirstFrame' in window);
  return open.page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return {
      firstFrame: (window as unknown as { __themeAtFirstFrame: string | null }).__themeAtFirstFrame,
      attribute: document.documentElement.getAttribute('data-theme'),
      bg: root.getPropertyValue('--bg').trim(),
      text: root.getPropertyValue('--text').trim(),
      colorScheme: root.colorScheme,
    };
  });
}

// The logo pictures the stylesheet shows.
async function visibleMarks(open: OpenPage): Promise<string[]> {
  return open.page.evaluate(() =>
    [...document.querySelectorAll<HTMLImageElement>('.zuvor-logo img')]
      .filter((img) => img.getClientRects().length > 0)
      .map((img) => new URL(img.src).pathname),
  );
}

describe('theme before first paint', () => {
  it.each([
    [
      'dark',
      { firstFrame: 'dark', attribute: 'dark', bg: '#111', text: '#fff', colorScheme: 'dark' },
    ],
    [
      'light',
      {
        firstFrame: 'light',
        attribute: 'light',
        bg: '#efeef2',
        text: '#111',
        colorScheme: 'light',
      },
    ],
  ] as const)('auto in a %s system, with no module run at all', async (colorScheme, expected) => {
    const open = await rig.open({
      path: '/index.html',
      colorScheme,
      block: [entryModule],
      initScripts: [firstFrameTheme],
      waitForSurface: false,
    });
    try {
      expect(await themeState(open)).toEqual(expected);
      // The inline script ran under the page policy: its hash is listed.
      expect(await violationsOf(open)).toEqual([]);
    } finally {
      await open.close();
    }
  });
});

describe('theme choice', () => {
  it('follows the system for auto, and keeps an explicit choice across a reload', async () => {
    const open = await rig.open({
      path: '/index.html',
      colorScheme: 'dark',
      hold: [signInChunk],
      initScripts: [firstFrameTheme],
    });
    try {
      const { page } = open;
      await page.getByText('Connecting to Zuvor…').waitFor();
      expect(await themeState(open)).toMatchObject({ firstFrame: 'dark', attribute: 'dark' });
      expect(await page.evaluate(() => localStorage.getItem('zuvor-theme-cache'))).toBe('auto');
      expect(await visibleMarks(open)).toEqual(['/brand/mark-on-dark.svg']);

      // What the theme setting stores when the user picks light.
      await page.evaluate(() => localStorage.setItem('zuvor-theme-cache', 'light'));
      await page.reload({ waitUntil: 'domcontentloaded' });
      await page.getByText('Connecting to Zuvor…').waitFor();
      expect(await themeState(open)).toEqual({
        firstFrame: 'light',
        attribute: 'light',
        bg: '#efeef2',
        text: '#111',
        colorScheme: 'light',
      });
      expect(await page.evaluate(() => localStorage.getItem('zuvor-theme-cache'))).toBe('light');
      // The explicit attribute wins over the dark system preference.
      expect(await visibleMarks(open)).toEqual(['/brand/mark.svg']);
    } finally {
      await open.close();
    }
  });
});

describe('main loading screen', () => {
  it.each(['light', 'dark'] as const)('screenshot, %s system', async (colorScheme) => {
    const open = await rig.open({ path: '/index.html', colorScheme, hold: [signInChunk] });
    try {
      const { page } = open;
      const label = page.getByText('Connecting to Zuvor…');
      await label.waitFor();
      const icon = page.locator('.zuvor-loading-screen .zuvor-logo');
      expect(await icon.boundingBox()).toMatchObject({ width: 56, height: 56 });
      expect(await page.locator('.zuvor-screen-scroll .zuvor-loading-screen').count()).toBe(1);
      // The shipped fonts load under the page policy.
      await page.evaluate(() => document.fonts.ready);
      expect(await page.evaluate(() => document.fonts.check('13px Inter'))).toBe(true);
      await page.screenshot({ path: join(artifactsDir, `main-loading-${colorScheme}.png`) });
      expect(await violationsOf(open)).toEqual([]);
    } finally {
      await open.close();
    }
  });
});

describe('bridge self-test', () => {
  it('invokes the command and hears its own event back through the native side', async () => {
    const open = await rig.open({
      path: '/index.html?selftest=bridge',
      answers: { ping: { json: 'pong' } },
    });
    try {
      await open.page.waitForFunction(() => document.title.startsWith('zuvor-selftest:'));
      expect(await open.page.title()).toBe('zuvor-selftest: ok');
      // The self-test's own calls, among those the main page starts with.
      const own = open.calls.filter(
        (c) =>
          c.command === 'ping' ||
          (c.command === '__event_emit' &&
            (c.args as { event?: string }).event === 'zuvor:selftest-echo'),
      );
      expect(own).toHaveLength(2);
      expect(own[0]).toEqual({ command: 'ping', args: { probe: 'zuvor' }, headers: {} });
      expect(own[1]).toMatchObject({
        command: '__event_emit',
        args: { event: 'zuvor:selftest-echo', target: 'main' },
      });
    } finally {
      await open.close();
    }
  });

  it('reads the current user through the backend client and the forwarding command', async () => {
    rig.backend.signIn({ id: 'selftest-user', email: 'selftest@example.test' }, 'zuvor-selftest');
    const open = await rig.open({ path: '/index.html?selftest=api' });
    try {
      await open.page.waitForFunction(() => document.title.startsWith('zuvor-selftest:'));
      expect(await open.page.title()).toBe('zuvor-selftest: ok');
      expect(
        await open.page.evaluate(
          () =>
            (window as unknown as { __zuvor_selftest?: { answer?: unknown } }).__zuvor_selftest
              ?.answer,
        ),
      ).toMatchObject({
        id: 'selftest-user',
        email: 'selftest@example.test',
        role: 'user',
      });
      expect(open.calls.map((c) => c.command)).toContain('http_backend_request');
      expect(rig.backend.seen({ path: '/api/user/me' }).at(-1)!.headers.authorization).toBe(
        'Bearer zuvor-selftest',
      );
      // The validator ran under the page policy: no code was compiled.
      expect(await violationsOf(open)).toEqual([]);
    } finally {
      await open.close();
    }
  });

  it.each([
    ['https://elsewhere.test', 'backend https://elsewhere.test is not a loopback origin'],
    ['http://127.0.0.1:1', 'GET /api/user/me failed:'],
  ])('refuses or names the failure of backend %s', async (backend, failure) => {
    const open = await rig.open({
      path: `/index.html?selftest=api&backend=${encodeURIComponent(backend)}`,
    });
    try {
      await open.page.waitForFunction(() => document.title.startsWith('zuvor-selftest:'));
      expect(await open.page.title()).toContain(`zuvor-selftest: failed: ${failure}`);
    } finally {
      await open.close();
    }
  });

  it('names the failure when the command is refused', async () => {
    const open = await rig.open({
      path: '/index.html?selftest=bridge&selftest-command=missing',
    });
    try {
      await open.page.waitForFunction(() => document.title.startsWith('zuvor-selftest:'));
      expect(await open.page.title()).toBe(
        'zuvor-selftest: failed: missing: no answer in this test',
      );
    } finally {
      await open.close();
    }
  });
});
