// The capture flow across windows: the main page, the pickers and the
// overlays each open as their own page on the mock's event bus, as the
// program would open them.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mockPicture } from '../../src/native/mock-capture';
import type { MockCall } from '../../src/native/types';
import { keyring } from './support/keyring';
import { waitSignedIn } from './support/signedIn';
import { mockStorage } from './support/storage';
import { artifactsDir, startRig, type OpenOptions, type OpenPage, type Rig } from './support/rig';
import { testScreen } from './support/windows';

declare global {
  interface Window {
    __zuvorHotkeyCapture?: (id?: string) => void;
  }
}

let rig: Rig;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
});
afterAll(async () => {
  await rig?.close();
});

async function open(options: OpenOptions) {
  const page = await rig.open(options);
  opened.push(page);
  return page;
}

// Two displays side by side, each the test session's screen: a full-screen
// overlay's window covers one of them.
const { width: screenW, height: screenH } = testScreen;
const monitors = [
  {
    id: 11,
    name: 'DP-1',
    x: 0,
    y: 0,
    width: screenW,
    height: screenH,
    scale_factor: 1,
    is_primary: true,
  },
  {
    id: 12,
    name: 'HDMI-1',
    x: screenW,
    y: 0,
    width: screenW,
    height: screenH,
    scale_factor: 1,
    is_primary: false,
  },
];
const displayList = { list_monitors: { json: monitors } };

const argsOf = (page: OpenPage, command: string) =>
  page.calls.filter((c) => c.command === command).map((c) => c.args);
const waitForCall = (page: OpenPage, command: string) =>
  expect.poll(() => argsOf(page, command).length).toBeGreaterThan(0);

// The main page signed in through a stored account: the capture dispatch
// lives in the signed-in page.
async function openMain() {
  const user = 'user_capture';
  rig.backend.signIn({ id: user, email: 'capture@example.test' });
  const ring = keyring(
    JSON.stringify({
      active: user,
      accounts: [
        {
          userId: user,
          refreshToken: rig.backend.auth.refreshToken(user),
          email: 'capture@example.test',
          displayName: null,
          avatarUrl: null,
        },
      ],
    }),
  );
  const main = await open({
    path: '/index.html',
    label: 'main',
    // Screenshots are uploaded: the upload commands as the program runs them.
    answers: { ...displayList, ...ring.answers, ...mockStorage().answers },
  });
  await waitSignedIn(main);
  return main;
}

const hotkey = (main: OpenPage, id: string) =>
  main.page.evaluate((leaf) => window.__zuvorHotkeyCapture!(leaf), id);

describe('region overlay', () => {
  it('moves, resizes and nudges the region, telling the main page each time', async () => {
    const overlay = await open({
      path: `/index.html?overlay=region&monitorX=0&monitorY=0&monitorW=${screenW}&monitorH=${screenH}&scale=1&confirm=0`,
      label: 'region-overlay-0',
      answers: placedWindow(0, 0, 1),
    });
    const page = overlay.page;
    const sent = () =>
      (argsOf(overlay, '__event_emit') as Array<{ event: string; payload: unknown }>).map((e) => [
        e.event,
        e.payload,
      ]);
    await page.waitForSelector('[data-phase="drawing"]');
    // Too small: drawing goes on.
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(109, 300, { steps: 3 });
    await page.mouse.up();
    await page.waitForSelector('[data-phase="drawing"]');
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(400, 300, { steps: 5 });
    await page.mouse.up();
    await expect.poll(sent).toEqual([['region:selected', { x: 100, y: 100, w: 300, h: 200 }]]);
    await expect
      .poll(() => argsOf(overlay, 'plugin:window|set_size').at(-1))
      .toEqual({ label: 'region-overlay-0', value: { Logical: { width: 336, height: 274 } } });

    const corner = await page.locator('[data-zuvor-handle="se"]').boundingBox();
    await page.mouse.move(corner!.x + 6, corner!.y + 6);
    await page.mouse.down();
    await page.mouse.move(corner!.x + 56, corner!.y + 36, { steps: 5 });
    await page.mouse.up();
    await expect.poll(sent).toContainEqual(['region:updated', { x: 100, y: 100, w: 350, h: 230 }]);
    await page.keyboard.down('Shift');
    for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('Shift');
    await expect
      .poll(() => sent().at(-1))
      .toEqual(['region:updated', { x: 0, y: 100, w: 350, h: 230 }]);
    // Z: the magnifier grabs the 30-pixel square around the pointer
    // (desktop position: the shrunk window's corner 0,66 plus the pointer).
    await page.keyboard.press('z');
    await page.mouse.move(100, 100);
    await expect
      .poll(() => argsOf(overlay, 'capture_region').at(-1))
      .toEqual({ x: 85, y: 151, w: 30, h: 30 });
    await page.waitForSelector('[data-zuvor-part="magnifier"] img');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await expect.poll(() => argsOf(overlay, 'plugin:window|close').length).toBe(1);
    expect(sent().filter(([e]) => e === 'region:cancelled')).toHaveLength(1);
  });
});

describe('kept region overlay', () => {
  it('waits blank and silent until a selection arms it, and starts each selection afresh', async () => {
    const overlay = await open({
      path: '/index.html?overlay=region&standby=1',
      label: 'region-overlay-0',
      answers: placedWindow(0, 0, 1),
    });
    const page = overlay.page;
    const sent = () =>
      (argsOf(overlay, '__event_emit') as Array<{ event: string; payload: unknown }>).map(
        (e) => e.event,
      );
    const answers = () => sent().filter((event) => event.startsWith('region:'));
    const query = (confirm: 0 | 1) =>
      `?overlay=region&monitorX=0&monitorY=0&monitorW=${screenW}&monitorH=${screenH}&scale=1&confirm=${confirm}`;
    // Loaded at start-up and hidden: it shows nothing and answers nothing
    // (a cancel from it would end a selection the main page begins).
    await expect.poll(sent).toEqual(['zuvor:region-overlay:ready']);
    await overlay.fire('zuvor:recorder:state', { state: 'idle' });
    expect(await page.locator('[data-zuvor-page]').count()).toBe(0);
    expect(answers()).toEqual([]);

    // A selection: drawn, then the program hides the window. The same
    // selection sent again (to a page that reported ready late) is heard once.
    await overlay.fire('zuvor:region-overlay:arm', { search: query(0), selection: 7 });
    await page.waitForSelector('[data-zuvor-page="region-selector"][data-phase="drawing"]');
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(400, 300, { steps: 5 });
    await page.mouse.up();
    await page.waitForSelector('[data-phase="marker-armed"]');
    await overlay.fire('zuvor:region-overlay:arm', { search: query(0), selection: 7 });
    expect(await page.locator('[data-phase="marker-armed"]').count()).toBe(1);
    await overlay.fire('zuvor:region-overlay:standby');
    await expect.poll(() => page.locator('[data-zuvor-page]').count()).toBe(0);

    // The next one starts from drawing, in its own mode, and answers once.
    await overlay.fire('zuvor:region-overlay:arm', { search: query(1), selection: 8 });
    await page.waitForSelector('[data-zuvor-page="region-selector"][data-phase="drawing"]');
    await page.mouse.move(200, 150);
    await page.mouse.down();
    await page.mouse.move(500, 350, { steps: 5 });
    await page.mouse.up();
    await page.waitForSelector('[data-zuvor-part="confirm-bar"]');
    await page.keyboard.press('Escape');
    await expect.poll(() => argsOf(overlay, 'plugin:window|close').length).toBe(1);
    expect(answers()).toEqual(['region:selected', 'region:cancelled']);
  });
});

describe('region screenshot from the hotkey', () => {
  it('picks the display, draws 300x200 on its overlay and captures exactly that region', async () => {
    const main = await openMain();
    await hotkey(main, 'image.capture.region');
    await waitForCall(main, 'begin_monitor_selection');
    expect(argsOf(main, 'list_monitors').length).toBeGreaterThan(0);
    expect(argsOf(main, 'begin_monitor_selection')).toEqual([{ purpose: 'region' }]);

    // The program opens one picker per display.
    const pickers = await Promise.all(
      monitors.map((m, i) =>
        open({
          path: `/index.html?overlay=monitor&id=${m.id}&index=${i + 1}&count=2&purpose=region`,
          label: `monitor-overlay-${i}`,
          answers: displayList,
        }),
      ),
    );
    await expect
      .poll(() => pickers[1]!.page.locator('[data-zuvor-page="monitor-picker"]').textContent())
      .toContain(`HDMI-1 • ${screenW} × ${screenH} • 2 of 2`);
    await pickers[1]!.page.screenshot({ path: join(artifactsDir, 'monitor-picker-region.png') });
    await pickers[1]!.page.mouse.click(screenW / 2, screenH / 2);
    await waitForCall(main, 'begin_region_selection');
    expect(argsOf(main, 'begin_region_selection')).toEqual([
      { displayId: 12, confirmBeforeSelect: true },
    ]);
    await expect.poll(() => argsOf(main, 'close_monitor_selection').length).toBe(1);
    // The picker closes itself once its answer is out.
    await expect.poll(() => argsOf(pickers[1]!, 'plugin:window|close').length).toBe(1);

    const overlay = await open({
      path: `/index.html?overlay=region&monitorX=${screenW}&monitorY=0&monitorW=${screenW}&monitorH=${screenH}&scale=1&confirm=1`,
      label: 'region-overlay-1',
      answers: placedWindow(screenW, 0, 1),
    });
    const page = overlay.page;
    await page.waitForSelector('[data-zuvor-page="region-selector"][data-phase="drawing"]');
    await page.screenshot({ path: join(artifactsDir, 'region-overlay-drawing-empty.png') });

    await page.mouse.move(200, 150);
    await page.mouse.down();
    await page.mouse.move(350, 250, { steps: 30 });
    await expect
      .poll(() => page.locator('[data-zuvor-part="size"]').textContent())
      .toBe('150 × 100');
    await page.screenshot({ path: join(artifactsDir, 'region-overlay-drawing.png') });
    // Frame times while the drag goes on, from inside the page (recorded
    // for reading, not judged here).
    await page.evaluate(() => {
      const w = window as unknown as { __frames: number[] };
      w.__frames = [];
      let last = performance.now();
      const tick = (now: number) => {
        w.__frames.push(now - last);
        last = now;
        if (w.__frames.length < 600) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await page.mouse.move(500, 350, { steps: 30 });
    await page.mouse.up();
    const frames = await page.evaluate(
      () => (window as unknown as { __frames: number[] }).__frames,
    );
    writeFileSync(
      join(artifactsDir, 'region-overlay-drag-frames.json'),
      JSON.stringify(
        { frames: frames.length, worst_ms: Math.max(...frames.slice(1)), frames_ms: frames },
        null,
        1,
      ),
    );

    await page.waitForSelector('[data-phase="marker-armed"]');
    expect(await page.locator('[data-zuvor-part="label"]').textContent()).toBe(
      `300 × 200 · ${screenW + 200}, 150`,
    );
    // Shrunk around the region: 18 at the sides, 34 above, 120 below in confirm mode.
    await expect
      .poll(() => argsOf(overlay, 'plugin:window|set_size').at(-1))
      .toEqual({
        label: 'region-overlay-1',
        value: { Logical: { width: 336, height: 354 } },
      });
    expect(argsOf(overlay, 'plugin:window|set_position').at(-1)).toEqual({
      label: 'region-overlay-1',
      value: { Logical: { x: screenW + 182, y: 116 } },
    });
    // Nothing reached the main page yet: confirm mode waits for "Capture".
    expect(main.calls.some((c: MockCall) => c.command === 'capture_region')).toBe(false);
    // The window is the shrunk one now, as the shell sized it.
    expect(page.viewportSize()).toEqual({ width: 336, height: 354 });
    await page.screenshot({ path: join(artifactsDir, 'region-overlay-confirm.png') });

    await page.getByRole('button', { name: 'Capture' }).click();
    await waitForCall(main, 'capture_region');
    expect(argsOf(main, 'capture_region')).toEqual([{ x: screenW + 200, y: 150, w: 300, h: 200 }]);
    await expect.poll(() => argsOf(overlay, 'plugin:window|close').length).toBe(1);
    await waitForCall(main, 'close_region_selection');
    await expect
      .poll(() => main.toasts('capture-toast'))
      .toContainEqual(expect.stringMatching(/^Captured • \d+ KB$/));
  });
});

// The overlay's own window as the program places it: its corner in
// physical pixels, moved by the page's logical set_position.
function placedWindow(x: number, y: number, scale: number): OpenOptions['answers'] {
  let position = { x: x * scale, y: y * scale };
  return {
    'plugin:window|outer_position': () => ({ json: position }),
    'plugin:window|set_position': (call) => {
      const { Logical } = (call.args as { value: { Logical: { x: number; y: number } } }).value;
      position = { x: Logical.x * scale, y: Logical.y * scale };
      return { json: null };
    },
  };
}

const meetingWindows = [
  {
    id: 1,
    title: 'notes.txt',
    app_name: 'Editor',
    width: 1200,
    height: 800,
    is_on_screen: true,
    display_id: 12,
  },
  {
    id: 2,
    title: 'Slack huddle with Ana',
    app_name: 'Slack',
    width: 900,
    height: 600,
    is_on_screen: true,
    display_id: 12,
  },
  {
    id: 3,
    title: 'Zoom Meeting',
    app_name: 'zoom.us',
    width: 1280,
    height: 720,
    is_on_screen: true,
    display_id: 11,
  },
  {
    id: 4,
    title: 'Inbox',
    app_name: 'Mail',
    width: 1000,
    height: 700,
    is_on_screen: true,
    display_id: 11,
  },
  {
    id: 5,
    title: 'Weekly sync - Google Meet',
    app_name: 'Browser',
    width: 1400,
    height: 900,
    is_on_screen: true,
    display_id: 12,
  },
  { id: 6, title: '', app_name: '', width: 640, height: 480, is_on_screen: true, display_id: 11 },
  {
    id: 7,
    title: 'Old draft',
    app_name: 'Writer',
    width: 800,
    height: 600,
    is_on_screen: false,
    display_id: 11,
  },
];

// Thumbnail answers held until the test lets them go, counting how many
// the page has waiting at once.
function heldThumbnails() {
  const held: Array<() => void> = [];
  let inFlight = 0;
  let most = 0;
  let asked = 0;
  return {
    answer: () =>
      new Promise<{ bytes: number[] }>((resolve) => {
        asked += 1;
        inFlight += 1;
        most = Math.max(most, inFlight);
        held.push(() => {
          inFlight -= 1;
          resolve({ bytes: picture });
        });
      }),
    releaseOne: () => held.shift()?.(),
    get waiting() {
      return held.length;
    },
    get most() {
      return most;
    },
    get asked() {
      return asked;
    },
  };
}

const picture = mockPicture();

describe('window picker', () => {
  // Opened for a meeting, as the meeting recording will ask for it (its
  // flow is not in the program yet: the main page does not ask).
  it('groups the displays, orders meetings first, asks 4 thumbnails at a time and answers once', async () => {
    const requestId = 'meeting-1';
    const thumbnails = heldThumbnails();
    const picker = await open({
      path: `/index.html?overlay=window-picker&requestId=${requestId}&purpose=meeting`,
      label: `window-picker-${requestId}`,
      answers: {
        ...displayList,
        list_windows: { json: meetingWindows },
        capture_window_thumbnail: thumbnails.answer,
      },
    });
    const page = picker.page;
    await page.waitForSelector('[data-zuvor-window]');
    expect(await page.locator('h2').textContent()).toBe('Choose meeting source');
    expect(await page.locator('h3').allTextContents()).toEqual(['DP-1 (primary)', 'HDMI-1']);
    const order = await page
      .locator('[data-zuvor-window]')
      .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-zuvor-window'))));
    expect(order).toEqual([3, 6, 4, 5, 2, 1]);
    expect(await page.getByText('Other Spaces (1)').count()).toBe(1);

    await expect.poll(() => thumbnails.waiting).toBe(4);
    for (let released = 0; released < 6; released++) {
      await expect.poll(() => thumbnails.waiting).toBeGreaterThan(0);
      thumbnails.releaseOne();
    }
    expect(thumbnails.asked).toBe(6);
    expect(thumbnails.most).toBe(4);
    await page.screenshot({ path: join(artifactsDir, 'window-picker-meeting-light.png') });

    await page.locator('[data-zuvor-window="5"]').click();
    await expect.poll(() => argsOf(picker, 'close_window_picker').length).toBe(1);
    const emits = argsOf(picker, '__event_emit') as Array<{ event: string; payload: unknown }>;
    expect(emits.filter((e) => e.event.startsWith('zuvor:window-picker'))).toEqual([
      {
        event: 'zuvor:window-picker-picked',
        payload: { requestId, window: meetingWindows[4] },
        target: null,
      },
    ]);
  });

  it('a window screenshot captures the picked window', async () => {
    const main = await openMain();
    await hotkey(main, 'image.capture.window');
    await waitForCall(main, 'show_window_picker');
    const { requestId } = argsOf(main, 'show_window_picker')[0] as { requestId: string };
    const picker = await open({
      path: `/index.html?overlay=window-picker&requestId=${requestId}&purpose=capture`,
      label: `window-picker-${requestId}`,
      answers: { ...displayList, list_windows: { json: meetingWindows } },
    });
    await picker.page.locator('[data-zuvor-window="4"]').click();
    await waitForCall(main, 'capture_window');
    expect(argsOf(main, 'capture_window')).toEqual([{ windowId: 4 }]);
  });

  it('shows the permission panel when the desktop refuses, and its second view after a retry', async () => {
    const picker = await open({
      path: '/index.html?overlay=window-picker&requestId=r1&purpose=capture',
      label: 'window-picker-r1',
      answers: {
        list_windows: { error: 'permission_denied: the display refused the window list' },
      },
    });
    const panel = picker.page.locator('[data-zuvor-part="permission-panel"]');
    await expect.poll(() => panel.getAttribute('data-view')).toBe('first');
    await picker.page.screenshot({ path: join(artifactsDir, 'window-picker-permission.png') });
    await picker.page.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => panel.getAttribute('data-view')).toBe('retried');
    expect(argsOf(picker, 'list_windows').length).toBe(2);
    await picker.page.screenshot({
      path: join(artifactsDir, 'window-picker-permission-retried.png'),
    });
  });
});

describe('capture launcher', () => {
  it('a row hands its action to the program, then closes the launcher', async () => {
    const launcher = await open({
      path: '/index.html?overlay=capture-launcher',
      label: 'capture-launcher',
    });
    await launcher.page.locator('[data-zuvor-leaf="video.capture.region"]').click();
    await waitForCall(launcher, 'close_capture_launcher');
    expect(argsOf(launcher, 'trigger_capture_from_launcher')).toEqual([
      { leafId: 'video.capture.region' },
    ]);
  });
});

describe('screenshots of the capture windows', () => {
  for (const colorScheme of ['light', 'dark'] as const) {
    it(`in the ${colorScheme} theme`, async () => {
      const launcher = await open({
        path: '/index.html?overlay=capture-launcher',
        label: 'capture-launcher',
        colorScheme,
      });
      await launcher.page.waitForSelector('[data-zuvor-leaf]');
      await launcher.page.screenshot({
        path: join(artifactsDir, `capture-launcher-${colorScheme}.png`),
      });

      const picker = await open({
        path: '/index.html?overlay=window-picker&requestId=s1&purpose=capture',
        label: 'window-picker-s1',
        colorScheme,
        answers: { ...displayList, list_windows: { json: meetingWindows } },
      });
      await picker.page.waitForSelector('[data-zuvor-window] img');
      await picker.page.screenshot({
        path: join(artifactsDir, `window-picker-${colorScheme}.png`),
      });

      const monitor = await open({
        path: '/index.html?overlay=monitor&id=11&index=1&count=2&purpose=rec',
        label: 'monitor-overlay-0',
        colorScheme,
        answers: displayList,
      });
      await monitor.page.getByText(`DP-1 • ${screenW} × ${screenH} • 1 of 2`).waitFor();
      await monitor.page.screenshot({
        path: join(artifactsDir, `monitor-picker-${colorScheme}.png`),
      });

      const overlay = await open({
        path: `/index.html?overlay=region&monitorX=0&monitorY=0&monitorW=${screenW}&monitorH=${screenH}&scale=1.5&confirm=0`,
        label: 'region-overlay-0',
        colorScheme,
        answers: placedWindow(0, 0, 1.5),
      });
      const page = overlay.page;
      await page.waitForSelector('[data-phase="drawing"]');
      await page.mouse.move(400, 200);
      await page.mouse.down();
      await page.mouse.move(700, 400, { steps: 5 });
      await page.mouse.up();
      await page.waitForSelector('[data-phase="marker-armed"]');
      await expect.poll(() => page.viewportSize()).toEqual({ width: 336, height: 274 });
      await page.screenshot({
        path: join(artifactsDir, `region-overlay-marker-${colorScheme}.png`),
      });
    });
  }
});
