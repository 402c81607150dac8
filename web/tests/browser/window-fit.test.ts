// Every surface in the window the program gives it (sizes from
// src/support/window_sizes.json): each control of the surface, and of its
// menus and popovers once they are open, lies inside the window (or is
// reached by scrolling it into view) and is what a click at its centre
// hits, and no text is cut. One table of surfaces and states, both themes,
// a screenshot of each in test-artifacts/fit-*.png.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it, type ExpectStatic } from 'vitest';
import { responseMetaHeaders } from '../../src/native/backend';
import { mockPicture } from '../../src/native/mock-capture';
import { fakeSignInScript } from './support/fakeSignIn';
import { keyring } from './support/keyring';
import { awayFromLibrary, floatingPendingCards, gridPendingCards } from './support/pending';
import { signedInRing } from './support/signedIn';
import { armFullScreen, openRecordingWindows, stateWord, toggle } from './support/recorder';
import {
  artifactsDir,
  startRig,
  type Answerer,
  type OpenOptions,
  type OpenPage,
  type Rig,
} from './support/rig';
import { testScreen, type WindowState } from './support/windows';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

type Theme = 'light' | 'dark';

// What a surface's opener is given: `open` opens a window of this case's
// own program in its theme (at the case's size for the main window), and
// closes it after the case.
interface Case {
  // The test's own `expect`: the cases of this file run at the same time.
  expect: ExpectStatic;
  theme: Theme;
  windowState: WindowState;
  program: string;
  opened: OpenPage[];
  open(options: OpenOptions): Promise<OpenPage>;
}

interface Surface {
  name: string;
  // Opens the surface's window and brings it to the state to check.
  open(c: Case): Promise<OpenPage>;
  // The sizes of the window to check it at.
  windowStates?: WindowState[];
  // Only what is inside this element is checked (an open menu covers the
  // page beneath it, which its own state checks).
  scope?: string;
  // A cut the page cannot mend by itself, known until the window changes:
  // why, and what the check finds meanwhile (every problem matches it; once
  // none is found the case fails, to have this taken out).
  knownCut?: { reason: string; finds: RegExp };
}

let users = 0;
// The main page signed in as a new user of the fake backend.
async function signedInMain(c: Case, fields: Record<string, unknown> = {}): Promise<OpenPage> {
  const user = `fit_${++users}`;
  const ring = signedInRing(rig, user, fields);
  return c.open({ path: '/index.html', answers: ring.answers });
}

async function library(c: Case) {
  const main = await signedInMain(c);
  await main.page.locator('[data-zuvor-page="library"]').waitFor();
  await main.page.waitForFunction(() => typeof window.__zuvorHotkeyCapture === 'function');
  return main;
}

// Ten captures waiting for the backend and one that failed, as the upload
// pipeline's window events leave them.
async function uploadsOnTheirWay(main: OpenPage) {
  await main.page.evaluate(() => {
    const fire = (name: string, detail: unknown) =>
      window.dispatchEvent(new CustomEvent(name, { detail }));
    for (let i = 1; i <= 10; i++) {
      const tempId = `pending-upload-${i}`;
      fire('zuvor:upload-starting', {
        tempId,
        contentType: 'video/mp4',
        title: `New recording ${i}`,
        sizeBytes: 512_000,
      });
      fire('zuvor:upload-phase', { tempId, phase: 'processing' });
    }
    fire('zuvor:upload-starting', { tempId: 'pending-upload-11', contentType: 'image/png' });
    fire('zuvor:upload-failed', {
      tempId: 'pending-upload-11',
      error:
        'upload: the storage answered HTTP 503 three times in a row; check the bucket and its endpoint, then try again',
    });
  });
}

// On the home page the grid has a card for each, and none floats.
async function libraryWithUploads(c: Case) {
  const main = await library(c);
  await uploadsOnTheirWay(main);
  await c.expect.poll(() => gridPendingCards(main).count()).toBe(11);
  c.expect(await floatingPendingCards(main).count()).toBe(0);
  return main;
}

// Away from the library the floating list has them: three cards show, the
// others are counted below them.
async function uploadsAwayFromLibrary(c: Case) {
  const main = await library(c);
  await uploadsOnTheirWay(main);
  await awayFromLibrary(main);
  await main.page.getByText('8 more uploads').waitFor();
  // The failed one first (its Retry), then the newest.
  const cards = await floatingPendingCards(main).evaluateAll((els) =>
    els.map((el) => el.getAttribute('data-temp-id')),
  );
  c.expect(cards).toEqual(['pending-upload-11', 'pending-upload-10', 'pending-upload-9']);
  return main;
}

const monitors = [
  {
    id: 11,
    name: 'DP-1',
    x: 0,
    y: 0,
    width: testScreen.width,
    height: testScreen.height,
    scale_factor: 1,
    is_primary: true,
  },
];
const pickerWindows = [
  { id: 3, title: 'Zoom Meeting', app_name: 'zoom.us', width: 1280, height: 720 },
  { id: 4, title: 'Inbox - Mail', app_name: 'Mail', width: 1000, height: 700 },
  { id: 5, title: 'Weekly sync - Google Meet', app_name: 'Browser', width: 1400, height: 900 },
  { id: 1, title: 'notes.txt', app_name: 'Editor', width: 1200, height: 800 },
].map((w) => ({ ...w, is_on_screen: true, display_id: 11 }));

async function postCapturePanel(
  c: Case,
  processingState: 'processing' | 'ready',
  answers: Record<string, Answerer> = {},
) {
  const panel = await c.open({
    path: '/index.html?overlay=post-capture',
    label: 'post-capture-hud',
    answers: {
      ...answers,
      get_post_capture_hud_payload: {
        json: {
          shareId: 'share_fit',
          viewerUrl: 'http://127.0.0.1:9/v/share_fit',
          contentType: 'video/mp4',
          title: 'Quarterly review',
          previewUrl: null,
          autoCloseMs: null,
          notice: null,
          processingState,
          processingPhase: processingState === 'processing' ? 'transcribing' : null,
        },
      },
    },
  });
  await panel.page.locator('[data-zuvor-part="status-line"]').waitFor();
  return panel;
}

// The bar armed for a full-screen recording by the main page's controller.
async function recorderControls(c: Case) {
  const { main, controls } = await openRecordingWindows(rig, `fit_rec_${++users}`, c.opened, {
    colorScheme: c.theme,
    program: c.program,
  });
  await armFullScreen(main, controls);
  await c.expect.poll(() => stateWord(controls)).toBe('Ready');
  return controls;
}

const bothSizes: WindowState[] = ['size', 'min'];

const surfaces: Surface[] = [
  {
    name: 'main-landing',
    windowStates: bothSizes,
    open: async (c) => {
      const open = await c.open({
        path: '/index.html',
        answers: keyring().answers,
        initScripts: [fakeSignInScript({})],
      });
      await open.page.getByRole('heading', { name: 'Sign in or create an account' }).waitFor();
      return open;
    },
  },
  {
    name: 'main-onboarding',
    windowStates: bothSizes,
    open: async (c) => {
      const open = await signedInMain(c, { hasStorageConnection: false });
      await open.page.getByRole('heading', { name: 'Get started' }).waitFor();
      return open;
    },
  },
  { name: 'main-library', windowStates: bothSizes, open: library },
  {
    name: 'main-onboarding-s3',
    windowStates: bothSizes,
    scope: '[role="dialog"]',
    open: async (c) => {
      const open = await signedInMain(c, { hasStorageConnection: false });
      await open.page.getByRole('button', { name: 'Connect S3 bucket' }).click();
      await open.page.getByRole('dialog', { name: 'Connect S3 bucket' }).waitFor();
      return open;
    },
  },
  {
    name: 'main-account-menu',
    windowStates: bothSizes,
    scope: '.zuvor-menu',
    open: async (c) => {
      const main = await library(c);
      await main.page.locator('.zuvor-account-trigger').click();
      await main.page.locator('.zuvor-menu').waitFor();
      return main;
    },
  },
  {
    name: 'main-new-menu',
    windowStates: bothSizes,
    scope: '[data-zuvor-part="new-zuvo-menu"]',
    open: async (c) => {
      const main = await library(c);
      await main.page.keyboard.press('Control+Shift+K');
      await main.page.locator('[data-zuvor-part="new-zuvo-menu"]').waitFor();
      return main;
    },
  },
  { name: 'main-library-uploads', windowStates: bothSizes, open: libraryWithUploads },
  {
    name: 'main-uploads-under-header',
    windowStates: bothSizes,
    scope: '.zuvor-shell-header',
    open: uploadsAwayFromLibrary,
  },
  {
    name: 'main-uploads-under-report-problem',
    windowStates: bothSizes,
    scope: '[role="dialog"]',
    open: async (c) => {
      const main = await uploadsAwayFromLibrary(c);
      await main.page.getByRole('button', { name: 'Report a problem' }).click();
      await main.page.getByRole('dialog', { name: 'Report a problem' }).waitFor();
      return main;
    },
  },
  {
    name: 'main-report-problem',
    windowStates: bothSizes,
    scope: '[role="dialog"]',
    open: async (c) => {
      const main = await library(c);
      await main.page.getByRole('button', { name: 'Report a problem' }).click();
      await main.page.getByRole('dialog', { name: 'Report a problem' }).waitFor();
      return main;
    },
  },
  {
    name: 'main-offline',
    windowStates: bothSizes,
    open: async (c) => {
      // This window's backend requests all fail (the other cases' go on).
      const main = await c.open({
        path: '/index.html',
        answers: {
          ...keyring().answers,
          http_backend_request: {
            bytes: [],
            headers: responseMetaHeaders({ status: 503, headers: [] }),
          },
        },
      });
      await main.page.getByText('Last error: HTTP 503').waitFor();
      return main;
    },
  },
  {
    name: 'capture-launcher',
    open: async (c) => {
      const open = await c.open({
        path: '/index.html?overlay=capture-launcher',
        label: 'capture-launcher',
      });
      await open.page.locator('[data-zuvor-leaf]').first().waitFor();
      return open;
    },
  },
  {
    name: 'debugger',
    open: async (c) => {
      const open = await c.open({ path: '/index.html?debugger=1', label: 'debugger' });
      await open.page.getByText('waiting for main window...').waitFor();
      return open;
    },
  },
  {
    name: 'window-picker',
    open: async (c) => {
      const open = await c.open({
        path: '/index.html?overlay=window-picker&requestId=fit&purpose=capture',
        label: 'window-picker-fit',
        answers: {
          list_monitors: { json: monitors },
          list_windows: { json: pickerWindows },
          capture_window_thumbnail: { bytes: mockPicture() },
        },
      });
      await c.expect
        .poll(() => open.page.locator('[data-zuvor-window] img').count())
        .toBe(pickerWindows.length);
      return open;
    },
  },
  {
    name: 'window-picker-permission',
    open: async (c) => {
      const open = await c.open({
        path: '/index.html?overlay=window-picker&requestId=fit&purpose=capture',
        label: 'window-picker-fit',
        answers: {
          list_windows: { error: 'permission_denied: the display refused the window list' },
        },
      });
      await open.page.locator('[data-zuvor-part="permission-panel"]').waitFor();
      return open;
    },
  },
  {
    name: 'monitor-overlay',
    open: async (c) => {
      const open = await c.open({
        path: '/index.html?overlay=monitor&id=11&index=1&count=1&purpose=region',
        label: 'monitor-overlay-0',
        answers: { list_monitors: { json: monitors } },
      });
      await open.page.getByText(`DP-1 • ${testScreen.width} × ${testScreen.height}`).waitFor();
      return open;
    },
  },
  {
    name: 'region-overlay-confirm',
    open: async (c) => {
      const open = await c.open({
        path: `/index.html?overlay=region&monitorX=0&monitorY=0&monitorW=${testScreen.width}&monitorH=${testScreen.height}&scale=1&confirm=1`,
        label: 'region-overlay-0',
      });
      const { page } = open;
      await page.waitForSelector('[data-phase="drawing"]');
      await page.mouse.move(600, 300);
      await page.mouse.down();
      await page.mouse.move(1200, 700, { steps: 5 });
      await page.mouse.up();
      await page.getByRole('button', { name: 'Capture' }).waitFor();
      // The window shrinks around the region, as the page asked.
      await c.expect.poll(() => page.viewportSize()?.width).toBeLessThan(testScreen.width);
      return open;
    },
  },
  {
    name: 'camera-overlay',
    open: async (c) => {
      // Shown, as the program shows it beside a recording.
      const open = await c.open({
        path: '/index.html#/camera-overlay',
        label: 'camera-overlay',
        answers: { is_camera_overlay_visible: { json: true } },
      });
      // The made-up camera's picture is playing.
      await open.page.waitForFunction(() => {
        const video = document.querySelector('[data-zuvor-page="camera-overlay"] video');
        return video instanceof HTMLVideoElement && video.readyState >= 2 && video.currentTime > 0;
      });
      return open;
    },
  },
  { name: 'recorder-controls-ready', open: recorderControls },
  {
    name: 'recorder-controls-microphone',
    scope: '.zrc-popover',
    open: async (c) => {
      const controls = await recorderControls(c);
      await toggle(controls, 'Microphone').hover();
      const list = controls.page.locator('.zrc-popover');
      await list.waitFor();
      // The window grows upwards for the list while it is open.
      await c.expect
        .poll(async () => (await list.boundingBox())?.y ?? -1, { timeout: 10_000 })
        .toBeGreaterThanOrEqual(0);
      return controls;
    },
  },
  { name: 'post-capture-processing', open: (c) => postCapturePanel(c, 'processing') },
  { name: 'post-capture-ready', open: (c) => postCapturePanel(c, 'ready') },
  {
    // What the main window answers for a Zuvo it has no detail view for.
    name: 'post-capture-open-answered',
    open: async (c) => {
      const held: { panel?: OpenPage } = {};
      const panel = await postCapturePanel(c, 'ready', {
        open_zuvo_in_main: (call) => {
          const { requestId } = call.args as { requestId: string };
          void held.panel?.fire('zuvor:open-share-in-main-ack', {
            requestId,
            ok: false,
            error: "This zuvo's details can't be opened here yet.",
          });
          return { json: null };
        },
      });
      held.panel = panel;
      await panel.page.getByRole('button', { name: 'Open', exact: true }).click();
      await panel.page.getByRole('status').waitFor();
      return panel;
    },
  },
  {
    name: 'post-capture-share-menu',
    scope: '[role="menu"]',
    open: async (c) => {
      const panel = await postCapturePanel(c, 'ready');
      await panel.page.getByRole('button', { name: 'More share options' }).click();
      await panel.page.getByRole('menu').waitFor();
      return panel;
    },
  },
];

// What is cut in the page: controls outside the window (after scrolling
// them into view) or covered at their centre, and text cut by its box.
// Runs inside the page.
function cutsIn(scopeSelector: string | null): string[] {
  const controls = [
    'button',
    'a[href]',
    'input:not([type="hidden"])',
    'select',
    'textarea',
    'summary',
    '[role="button"]',
    '[role="link"]',
    '[role="menuitem"]',
    '[role="menuitemradio"]',
    '[role="menuitemcheckbox"]',
    '[role="option"]',
    '[role="tab"]',
    '[role="checkbox"]',
    '[role="radio"]',
    '[role="switch"]',
  ].join(', ');
  const problems: string[] = [];
  const scope = scopeSelector ? document.querySelector(scopeSelector) : document.body;
  if (!scope) return [`no ${scopeSelector} in the page`];
  const width = window.innerWidth;
  const height = window.innerHeight;
  // Half a pixel for rounding of fractional layouts.
  const slack = 0.5;
  const nameOf = (el: Element | null): string => {
    if (!el) return 'nothing';
    const label =
      el.getAttribute('aria-label') ??
      el.getAttribute('title') ??
      (el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
    const part = el.getAttribute('data-zuvor-part');
    return `<${el.tagName.toLowerCase()}${part ? ` ${part}` : ''}> "${label}"`;
  };
  const box = (r: DOMRect) =>
    `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
  const shown = (el: Element) =>
    el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
    !el.closest('[aria-hidden="true"], [inert]');
  const inside = (r: DOMRect) =>
    r.left >= -slack && r.top >= -slack && r.right <= width + slack && r.bottom <= height + slack;
  // The ancestors that cut what overflows them: a fixed element escapes
  // them all, an absolute one those below its containing block.
  const clippers = (el: Element) => {
    const found: Element[] = [];
    let position = getComputedStyle(el).position;
    for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
      if (position === 'fixed') break;
      const style = getComputedStyle(up);
      const contains = style.position !== 'static' || style.transform !== 'none';
      if (position === 'absolute' && !contains) continue;
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') found.push(up);
      position = style.position;
    }
    return found;
  };
  const within = (r: DOMRect, outer: DOMRect) =>
    r.left >= outer.left - slack &&
    r.top >= outer.top - slack &&
    r.right <= outer.right + slack &&
    r.bottom <= outer.bottom + slack;

  const scopeBox = scope.getBoundingClientRect();
  if (scopeSelector && !inside(scopeBox)) {
    problems.push(`${nameOf(scope)} lies outside the ${width}x${height} window: ${box(scopeBox)}`);
  }
  for (const el of [...scope.querySelectorAll(controls)]) {
    if (!shown(el)) continue;
    let r = el.getBoundingClientRect();
    // Screen-reader-only controls are a pixel or less.
    if (r.width <= 1 || r.height <= 1) continue;
    if (!inside(r) || clippers(el).some((c) => !within(r, c.getBoundingClientRect()))) {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      r = el.getBoundingClientRect();
    }
    if (!el.isConnected) {
      problems.push(`${nameOf(el)} went away when scrolled into view`);
      continue;
    }
    if (!inside(r)) {
      problems.push(`${nameOf(el)} lies outside the ${width}x${height} window: ${box(r)}`);
      continue;
    }
    const cut = clippers(el).find((c) => !within(r, c.getBoundingClientRect()));
    if (cut) {
      problems.push(`${nameOf(el)} is cut by ${nameOf(cut)}: ${box(r)}`);
      continue;
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) {
      problems.push(`${nameOf(el)} is covered at its centre by ${nameOf(hit)}: ${box(r)}`);
    }
  }
  // Text cut by its own box: every element that holds text of its own.
  for (const el of [scope, ...scope.querySelectorAll('*')]) {
    const own = [...el.childNodes].some(
      (n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim() !== '',
    );
    if (!own || !shown(el) || el instanceof HTMLTextAreaElement) continue;
    const style = getComputedStyle(el);
    if (style.overflowX === 'visible' && style.textOverflow === 'clip') continue;
    if (el.scrollWidth > el.clientWidth + 1) {
      problems.push(
        `the text of ${nameOf(el)} is cut: ${el.scrollWidth} px wide in ${el.clientWidth}`,
      );
    }
  }
  return problems;
}

const cases = surfaces.flatMap((surface) =>
  (surface.windowStates ?? ['size']).flatMap((windowState) =>
    (['light', 'dark'] as const).map((theme) => ({ surface, windowState, theme })),
  ),
);

describe.concurrent('each surface fits its window', () => {
  for (const [index, { surface, windowState, theme }] of cases.entries()) {
    const title = `${surface.name}${windowState === 'min' ? ' at its least' : ''}, ${theme}`;
    const body = async ({ expect }: { expect: ExpectStatic }) => {
      const opened: OpenPage[] = [];
      const c: Case = {
        expect,
        theme,
        windowState,
        program: `fit-${index}`,
        opened,
        open: async (options) => {
          const open = await rig.open({
            ...options,
            colorScheme: theme,
            program: c.program,
            windowState: (options.label ?? 'main') === 'main' ? windowState : 'size',
          });
          opened.push(open);
          return open;
        },
      };
      try {
        const open = await surface.open(c);
        await open.page.evaluate(() => document.fonts.ready);
        const suffix = windowState === 'min' ? '-min' : '';
        await open.page.screenshot({
          path: join(artifactsDir, `fit-${surface.name}${suffix}-${theme}.png`),
        });
        const cuts = await open.page.evaluate(cutsIn, surface.scope ?? null);
        if (surface.knownCut) {
          expect(cuts).not.toEqual([]);
          for (const cut of cuts) expect(cut).toMatch(surface.knownCut.finds);
        } else {
          expect(cuts).toEqual([]);
        }
      } finally {
        for (const page of opened.reverse()) await page.close();
      }
    };
    it(surface.knownCut ? `${title}: known cut, ${surface.knownCut.reason}` : title, body);
  }
});
