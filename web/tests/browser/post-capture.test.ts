// The post-capture panel in its 360x280 window beside the main page, as the
// program opens them: every upload ends in the panel with its link ready to
// copy; its countdown closes it; a preview that never comes leaves the
// kind's icon; "Open" hands the Zuvo to the main window, which opens an
// image in the annotation editor and answers at once for the other kinds.
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  startObjectStorage,
  uploadRecords,
  useObjectStorage,
} from '../../../tests/fake-backend/uploads.mjs';
import type { MockCall } from '../../src/native/types';
import { testOrigins } from './support/build';
import { argsOf, emitted } from './support/recorder';
import { artifactsDir, startRig, type Answerer, type OpenPage, type Rig } from './support/rig';
import { signedInRing } from './support/signedIn';
import { mockStorage, type MockStorage } from './support/storage';
import { viewportFor } from './support/windows';

const fixturePng = fileURLToPath(new URL('../../src/helpers/fixtures/37x21.png', import.meta.url));

let rig: Rig;
let objects: Awaited<ReturnType<typeof startObjectStorage>>;
let folder: string;
const opened: OpenPage[] = [];
beforeAll(async () => {
  [rig, objects] = await Promise.all([startRig(), startObjectStorage()]);
  useObjectStorage(rig.backend, objects);
  folder = mkdtempSync(join(tmpdir(), 'zuvor-panel-'));
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
});
afterAll(async () => {
  await rig?.close();
  await objects?.close();
  rmSync(folder, { recursive: true, force: true });
});

let programs = 0;

interface Windows {
  main: OpenPage;
  panel: OpenPage;
  storage: MockStorage;
}

// The main page signed in as `user` and the panel, in one program: the
// panel commands of the main page and the panel's "Open" do what the
// native side does with them.
async function openWindows(
  user: string,
  colorScheme: 'light' | 'dark' = 'light',
): Promise<Windows> {
  const program = `panel-${++programs}`;
  const storage = mockStorage();
  const ring = signedInRing(rig, user);
  const windows = {} as Windows;
  const toPanel = (call: MockCall) => {
    void windows.panel.fire('zuvor:post-capture-hud', (call.args as { payload: unknown }).payload);
    return { json: null };
  };
  const panelAnswers: Record<string, Answerer> = {
    close_post_capture_hud: { json: null },
    // As the native side relays it: the main window shown, its page told.
    open_zuvo_in_main: (call: MockCall) => {
      void windows.main.fire('zuvor:open-share-in-main', call.args);
      return { json: null };
    },
  };
  windows.panel = await rig.open({
    path: '/index.html?overlay=post-capture',
    label: 'post-capture-hud',
    colorScheme,
    program,
    answers: panelAnswers,
  });
  opened.push(windows.panel);
  windows.main = await rig.open({
    path: '/index.html',
    label: 'main',
    colorScheme,
    program,
    answers: {
      ...ring.answers,
      ...storage.answers,
      show_post_capture_hud: toPanel,
      update_post_capture_hud: toPanel,
    },
  });
  opened.push(windows.main);
  storage.attach(windows.main);
  await windows.main.page.waitForFunction(() => typeof window.__zuvorHotkeyCapture === 'function');
  windows.storage = storage;
  return windows;
}

const statusLine = (panel: OpenPage) =>
  panel.page.locator('[data-zuvor-part="status-line"]').textContent();
const mine = (user: string) =>
  [...rig.backend.state.shares.values()].filter((s) => s.ownerId === user);

declare global {
  interface Window {
    __zuvorHotkeyCapture?: (id?: string) => void;
  }
}

const uploads: Array<{
  name: string;
  start(w: Windows, user: string): Promise<void>;
  title: RegExp;
}> = [
  {
    name: 'a full-screen screenshot by its hotkey',
    start: async ({ main }) => {
      await main.page.evaluate(() => window.__zuvorHotkeyCapture!('image.capture.full_screen'));
    },
    title: /^Screenshot - /,
  },
  {
    name: 'an image imported from disk',
    start: async ({ main, storage }, user) => {
      const path = join(folder, `${user} chart.png`);
      copyFileSync(fixturePng, path);
      storage.pick(path);
      await main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:import-file')));
    },
    title: / chart$/,
  },
];

describe('every upload ends in the panel', () => {
  for (const [index, upload] of uploads.entries()) {
    it(`${upload.name}: the panel shows it ready, and its share button copies the link`, async () => {
      const user = `user_panel_${index}`;
      const windows = await openWindows(user);
      const { main, panel } = windows;
      await upload.start(windows, user);
      await expect.poll(() => statusLine(panel), { timeout: 20_000 }).toBe('Screenshot ready');
      const [share] = mine(user);
      expect(share?.status).toBe('active');
      expect(argsOf(main, 'show_post_capture_hud')).toEqual([
        {
          payload: expect.objectContaining({
            shareId: share?.id,
            viewerUrl: `${rig.backend.origin}/v/${share?.id}`,
            contentType: expect.stringMatching(/^image\//),
            processingState: 'ready',
            processingPhase: 'ready',
            autoCloseMs: 30_000,
          }),
        },
      ]);
      expect(await panel.page.locator('.zpc-title').textContent()).toMatch(upload.title);
      await panel.page.screenshot({ path: join(artifactsDir, `post-capture-upload-${index}.png`) });

      await panel.page.getByRole('button', { name: 'Copy link' }).click();
      await expect
        .poll(() => panel.desktop.clipboardText)
        .toBe(`${rig.backend.origin}/v/${share?.id}`);
      await expect.poll(() => panel.page.getByRole('status').textContent()).toBe('Link copied');
      // A share action closes the panel soon after.
      await expect.poll(() => argsOf(panel, 'close_post_capture_hud').length).toBe(1);
    });
  }
});

const readyPayload = (fields: Record<string, unknown> = {}) => ({
  shareId: 'share_countdown',
  viewerUrl: 'http://127.0.0.1:9/v/share_countdown',
  contentType: 'image/webp',
  title: 'Checkout page',
  previewUrl: null,
  autoCloseMs: 5000,
  notice: null,
  processingState: 'ready',
  processingPhase: 'ready',
  ...fields,
});

async function openPanel(answers: Record<string, Answerer> = {}) {
  const panel = await rig.open({
    path: '/index.html?overlay=post-capture',
    label: 'post-capture-hud',
    program: `panel-${++programs}`,
    answers: { close_post_capture_hud: { json: null }, ...answers },
  });
  opened.push(panel);
  // The panel's timers run on a clock that stands still but when the test
  // moves it.
  await panel.page.clock.install();
  await panel.page.clock.pauseAt(Date.now() + 1000);
  return panel;
}

describe('the panel on its own', () => {
  it('counts down while the pointer is away, and closes at zero', async () => {
    const panel = await openPanel();
    await panel.fire('zuvor:post-capture-hud', readyPayload());
    const bar = panel.page.locator('.zpc-countdown');
    await bar.waitFor();
    // Held while the pointer rests on the card.
    await panel.page.locator('.zpc-card').hover();
    await panel.page.clock.runFor(8000);
    expect(await bar.getAttribute('data-paused')).toBe('true');
    expect(argsOf(panel, 'close_post_capture_hud')).toHaveLength(0);
    // Away from the card, the rest runs down and the panel closes.
    const { width, height } = viewportFor('post-capture-hud');
    expect(panel.page.viewportSize()).toEqual({ width, height });
    await panel.page.mouse.move(1, 1);
    await expect.poll(() => bar.getAttribute('data-paused')).toBe('false');
    await panel.page.clock.runFor(2500);
    const half = await bar.evaluate((el) => parseFloat((el as HTMLElement).style.width));
    expect(half).toBeGreaterThan(30);
    expect(half).toBeLessThan(70);
    await panel.page.clock.runFor(2600);
    await expect.poll(() => argsOf(panel, 'close_post_capture_hud').length).toBe(1);
  });

  it('closes its share menu on Escape, and only the menu: the panel stays', async () => {
    const panel = await openPanel();
    const { page } = panel;
    expect(page.viewportSize()).toEqual(viewportFor('post-capture-hud'));
    await panel.fire('zuvor:post-capture-hud', readyPayload({ autoCloseMs: null }));
    await page.evaluate(() => {
      const w = window as unknown as { __pageEscapes: number };
      w.__pageEscapes = 0;
      document.addEventListener('keydown', (e) => e.key === 'Escape' && w.__pageEscapes++);
    });
    const pageEscapes = () =>
      page.evaluate(() => (window as unknown as { __pageEscapes: number }).__pageEscapes);
    const menu = page.getByRole('menu');
    await page.getByRole('button', { name: 'More share options' }).click();
    await menu.getByRole('menuitem', { name: 'Email' }).waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await pageEscapes()).toBe(0);
    expect(await page.locator('.zpc-card').isVisible()).toBe(true);
    expect(argsOf(panel, 'close_post_capture_hud')).toHaveLength(0);
    // Nothing is open any more: the next press is the page's.
    await page.keyboard.press('Escape');
    await expect.poll(pageEscapes).toBe(1);
  });

  it('keeps the kind icon when the preview never comes', async () => {
    const shareId = 'share_no_thumb';
    const thumbs = () =>
      rig.backend.requests.filter((r) => r.pathname === `/v/${shareId}/thumb`).length;
    const panel = await openPanel();
    await panel.fire(
      'zuvor:post-capture-hud',
      readyPayload({
        shareId,
        // The backend's address as the page knows it (the rig carries it to
        // the fake backend).
        viewerUrl: `${testOrigins.backend}/v/${shareId}`,
        contentType: 'video/mp4',
        autoCloseMs: null,
      }),
    );
    // The thumbnail is asked for once and then again every 1.5 s, twelve
    // more times, while the icon shows.
    for (let asked = 1; asked <= 13; asked++) {
      await expect.poll(thumbs).toBe(asked);
      expect(await panel.page.locator('.zpc-preview-icon svg').isVisible()).toBe(true);
      await panel.page.clock.runFor(1500);
    }
    await expect.poll(() => panel.page.locator('.zpc-preview img').count()).toBe(0);
    expect(thumbs()).toBe(13);
    expect(await panel.page.locator('.zpc-preview-icon svg').isVisible()).toBe(true);
  });
});

describe('Open', () => {
  it('opens a screenshot in the main window’s annotation editor, and Save keeps the annotated file', async () => {
    const user = 'user_panel_open';
    const { main, panel } = await openWindows(user);
    await main.page.evaluate(() => window.__zuvorHotkeyCapture!('image.capture.full_screen'));
    await expect.poll(() => statusLine(panel), { timeout: 20_000 }).toBe('Screenshot ready');
    const [share] = mine(user);
    const original = Buffer.from(share!.stored as Buffer);

    await panel.page.getByRole('button', { name: 'Open', exact: true }).click();
    // The panel hands over its own copy of the picture and closes once the
    // main window has the editor open.
    await expect.poll(() => argsOf(panel, 'close_post_capture_hud').length).toBe(1);
    expect(argsOf(panel, 'open_zuvo_in_main')).toEqual([
      expect.objectContaining({
        shareId: share?.id,
        action: 'annotate',
        previewUrl: expect.stringMatching(/^data:image\/webp;base64,/),
      }),
    ]);
    expect(emitted(main, 'zuvor:open-share-in-main-ack')).toEqual([
      expect.objectContaining({ shareId: share?.id, action: 'annotate', ok: true }),
    ]);
    const editor = main.page.getByRole('dialog', { name: 'Annotate screenshot' });
    await editor.waitFor();
    const image = editor.locator('.zuvor-annotation-canvas img');
    await expect
      .poll(() => image.evaluate((el) => (el as HTMLImageElement).naturalWidth))
      .toBe(160);
    await expect
      .poll(() => main.page.locator('[data-zuvor-part="annotation-editor"] canvas').count())
      .toBeGreaterThan(0);

    // A rectangle drawn over the picture, then Save.
    await editor.getByRole('button', { name: 'Rectangle (3)' }).click();
    const box = (await image.boundingBox())!;
    await main.page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
    await main.page.mouse.down();
    await main.page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.7, { steps: 5 });
    await main.page.mouse.up();
    await expect
      .poll(() =>
        editor.locator('[data-zuvor-part="annotation-editor"]').getAttribute('data-count'),
      )
      .toBe('1');
    await main.page.screenshot({ path: join(artifactsDir, 'post-capture-open-annotate.png') });
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => main.toasts('open-share-toast')).toContain('Annotation saved');
    await expect.poll(() => editor.count()).toBe(0);

    const [replaced] = uploadRecords(rig.backend).replacements;
    expect(replaced).toMatchObject({ shareId: share?.id, note: 'Annotated screenshot' });
    expect(replaced!.previous?.equals(original)).toBe(true);
    expect(replaced!.bytes.equals(original)).toBe(false);
    expect(Buffer.from(share!.stored as Buffer).equals(replaced!.bytes)).toBe(true);
    expect(share?.priorVersionCount).toBe(1);
  });

  it('of a recording is answered at once: no detail view yet, and the panel stays', async () => {
    const { main, panel } = await openWindows('user_panel_detail', 'dark');
    await panel.fire(
      'zuvor:post-capture-hud',
      readyPayload({
        shareId: 'share_video',
        viewerUrl: 'http://127.0.0.1:9/v/share_video',
        contentType: 'video/mp4',
        title: 'Quarterly review',
        autoCloseMs: null,
      }),
    );
    const openButton = panel.page.getByRole('button', { name: 'Open', exact: true });
    await openButton.click();
    await expect
      .poll(() => panel.page.getByRole('status').textContent())
      .toBe("This zuvo's details can't be opened here yet.");
    await expect.poll(() => openButton.isEnabled()).toBe(true);
    await panel.page.screenshot({ path: join(artifactsDir, 'post-capture-open-detail-dark.png') });
    expect(argsOf(panel, 'close_post_capture_hud')).toHaveLength(0);
    expect(emitted(main, 'zuvor:open-share-in-main-ack')).toEqual([
      expect.objectContaining({ shareId: 'share_video', action: 'detail', ok: false }),
    ]);
  });
});
