import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { testOrigins } from './support/build';
import { startRig, violationsOf, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

interface Expected {
  surface: string;
  // The page element the surface's root renders (none for the blank page).
  page: string | null;
  crashReporting: 'none' | 'reduced' | 'full';
  transparent: boolean;
  overflowHidden: boolean;
  desktopClass: boolean;
  bodyMargin0: boolean;
}

const overlay = {
  crashReporting: 'none',
  transparent: true,
  overflowHidden: false,
  desktopClass: false,
  bodyMargin0: true,
} as const;
const reducedOverlay = {
  crashReporting: 'reduced',
  transparent: true,
  overflowHidden: true,
  desktopClass: false,
  bodyMargin0: true,
} as const;
const main = {
  surface: 'main',
  page: 'app-root',
  crashReporting: 'full',
  transparent: false,
  overflowHidden: false,
  desktopClass: true,
  bodyMargin0: false,
} as const;

// Address in, surface out; the first test of the table that holds wins.
const table: Array<[string, Expected]> = [
  [
    '?validation=blank',
    {
      surface: 'validation-blank',
      page: null,
      crashReporting: 'none',
      transparent: false,
      overflowHidden: false,
      desktopClass: false,
      bodyMargin0: true,
    },
  ],
  [
    '?validation=blank#/camera-overlay',
    {
      surface: 'validation-blank',
      page: null,
      crashReporting: 'none',
      transparent: false,
      overflowHidden: false,
      desktopClass: false,
      bodyMargin0: true,
    },
  ],
  ['?overlay=region', { surface: 'region-overlay', page: 'region-selector', ...overlay }],
  [
    '?overlay=region#/recorder-controls',
    { surface: 'region-overlay', page: 'region-selector', ...overlay },
  ],
  ['?overlay=monitor', { surface: 'monitor-overlay', page: 'monitor-picker', ...overlay }],
  ['#/camera-overlay', { surface: 'camera-overlay', page: 'camera-overlay', ...overlay }],
  [
    '?overlay=post-capture#/camera-overlay',
    { surface: 'camera-overlay', page: 'camera-overlay', ...overlay },
  ],
  ['#/recorder-controls', { surface: 'recorder-controls', page: 'recorder-controls', ...overlay }],
  [
    '?overlay=post-capture',
    { surface: 'post-capture', page: 'post-capture-panel', ...reducedOverlay },
  ],
  [
    '?overlay=capture-launcher',
    { surface: 'capture-launcher', page: 'capture-launcher', ...reducedOverlay },
  ],
  [
    '?debugger=1&overlay=capture-launcher',
    { surface: 'capture-launcher', page: 'capture-launcher', ...reducedOverlay },
  ],
  [
    '?overlay=window-picker&requestId=r1',
    { surface: 'window-picker', page: 'window-picker', ...reducedOverlay },
  ],
  [
    '?debugger=1',
    {
      surface: 'debugger',
      page: 'debugger',
      crashReporting: 'none',
      transparent: false,
      overflowHidden: false,
      desktopClass: true,
      bodyMargin0: true,
    },
  ],
  ['?overlay=somewhere-else', main],
  [
    '?overlay=somewhere-else&debugger=1',
    {
      surface: 'debugger',
      page: 'debugger',
      crashReporting: 'none',
      transparent: false,
      overflowHidden: false,
      desktopClass: true,
      bodyMargin0: true,
    },
  ],
  ['#/settings?tab=ai', main],
  ['', main],
];

describe('page surfaces', () => {
  it.each(table)('index.html%s', async (address, expected) => {
    const open = await rig.open({ path: `/index.html${address}` });
    try {
      const { page } = open;
      if (expected.page) {
        await page.locator(`[data-zuvor-page="${expected.page}"]`).waitFor();
      }
      const seen = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        const root = getComputedStyle(document.documentElement);
        const pages = [...document.querySelectorAll('[data-zuvor-page]')].map((e) =>
          e.getAttribute('data-zuvor-page'),
        );
        return {
          surface: document.documentElement.dataset.zuvorSurface,
          pages,
          crashReporting: document.documentElement.dataset.zuvorCrashReporting ?? 'none',
          transparent:
            body.backgroundColor === 'rgba(0, 0, 0, 0)' &&
            root.backgroundColor === 'rgba(0, 0, 0, 0)',
          overflowHidden: document.body.style.overflow === 'hidden',
          desktopClass: document.body.classList.contains('is-desktop-app'),
          bodyMargin0: document.body.style.margin === '0px',
        };
      });
      expect(seen).toEqual({
        surface: expected.surface,
        pages: expected.page ? [expected.page] : [],
        crashReporting: expected.crashReporting,
        transparent: expected.transparent,
        overflowHidden: expected.overflowHidden,
        desktopClass: expected.desktopClass,
        bodyMargin0: expected.bodyMargin0,
      });
      expect(await violationsOf(open)).toEqual([]);
    } finally {
      await open.close();
    }
  });

  it('serves client routes with the page and its policy', async () => {
    const answer = await fetch(`${rig.origin}/settings/`);
    expect(answer.headers.get('content-security-policy')).toBe(rig.policy);
    expect(await answer.text()).toContain('<div id="root"></div>');
  });
});

describe('standalone window picker', () => {
  it.each([
    ['?overlay=window-picker', ''],
    ['?overlay=window-picker&requestId=req-7&purpose=meeting', 'req-7'],
  ])('%s: cancel tells the main window, then closes the picker', async (address, requestId) => {
    const open = await rig.open({
      path: `/index.html${address}`,
      label: `window-picker-${requestId || 'x'}`,
      answers: { close_window_picker: { error: 'no such window' } },
    });
    try {
      await open.page.getByRole('button', { name: 'Cancel' }).click();
      // Besides listing what it offers and giving its window the shape of
      // its panel, the page answers once, then closes.
      const answering = () =>
        open.calls.filter(
          (c) => !c.command.startsWith('list_') && c.command !== 'set_window_shape',
        );
      await expect
        .poll(() => answering().map((c) => c.command))
        .toEqual(['__event_emit', 'close_window_picker']);
      expect(answering()[0]!.args).toEqual({
        event: 'zuvor:window-picker-cancelled',
        payload: { requestId },
        target: null,
      });
      const purpose = await open.page
        .locator('[data-zuvor-page="window-picker"]')
        .getAttribute('data-purpose');
      expect(purpose).toBe(address.includes('meeting') ? 'meeting' : 'capture');
    } finally {
      await open.close();
    }
  });
});

describe('page policy', () => {
  it('lets the page reach the backend origin and nothing else', async () => {
    const open = await rig.open({ path: '/index.html' });
    try {
      const outcome = await open.page.evaluate(async (backend) => {
        const health = await fetch(`${backend}/healthz`).then((r) => r.json());
        const elsewhere = await fetch('https://elsewhere.test/x').then(
          () => 'reached',
          () => 'blocked',
        );
        return { health, elsewhere };
      }, testOrigins.backend);
      expect(outcome).toEqual({ health: { ok: true }, elsewhere: 'blocked' });
      expect(rig.backend.requests.map((r) => `${r.method} ${r.path}`)).toContain('GET /healthz');
      expect((await violationsOf(open)).join('\n')).toContain('https://elsewhere.test');
    } finally {
      await open.close();
    }
  });
});
