// Pasted images in the main window: the screenshot dialog with its
// annotation editor, what Save uploads, and pastes the page leaves alone.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startObjectStorage, useObjectStorage } from '../../../tests/fake-backend/uploads.mjs';
import { imageSizeFromBytes } from '../../src/helpers/imageSize';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { openSignedInMain } from './support/signedIn';
import { mockStorage, type MockStorage } from './support/storage';

let rig: Rig;
let objects: Awaited<ReturnType<typeof startObjectStorage>>;
const opened: OpenPage[] = [];
beforeAll(async () => {
  [rig, objects] = await Promise.all([startRig(), startObjectStorage()]);
  useObjectStorage(rig.backend, objects);
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
});
afterAll(async () => {
  await rig?.close();
  await objects?.close();
});

async function openMain(
  user: string,
  storage: MockStorage,
  options: Parameters<typeof openSignedInMain>[3] = {},
) {
  const main = await openSignedInMain(rig, user, storage.answers, options);
  opened.push(main);
  storage.attach(main);
  return main;
}

// Pastes a 640x400 PNG drawn in the page (a plain gradient with a few
// blocks), as a file without a name, at the given element or the body.
async function pastePicture(main: OpenPage, selector = 'body') {
  return main.page.evaluate(async (at) => {
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 400;
    const ctx = canvas.getContext('2d')!;
    const shade = ctx.createLinearGradient(0, 0, 640, 400);
    shade.addColorStop(0, '#3b82f6');
    shade.addColorStop(1, '#a855f7');
    ctx.fillStyle = shade;
    ctx.fillRect(0, 0, 640, 400);
    ctx.fillStyle = '#fff';
    ctx.fillRect(60, 60, 220, 120);
    ctx.fillRect(360, 220, 200, 120);
    const blob = await new Promise<Blob>((resolve) =>
      canvas.toBlob((b) => resolve(b!), 'image/png'),
    );
    const data = new DataTransfer();
    data.items.add(new File([blob], '', { type: 'image/png' }));
    const event = new ClipboardEvent('paste', {
      clipboardData: data,
      bubbles: true,
      cancelable: true,
    });
    document.querySelector(at)!.dispatchEvent(event);
    return { cancelled: event.defaultPrevented, size: blob.size };
  }, selector);
}

const dialog = (main: OpenPage) => main.page.locator('[data-zuvor-part="screenshot-dialog"]');
const toasts = (main: OpenPage) => main.toasts('still-capture-toast');
const sharesOf = (user: string) =>
  [...rig.backend.state.shares.values()].filter((s) => s.ownerId === user);

async function drawRectangle(main: OpenPage) {
  const layer = main.page.locator('.zuvor-annotation-layer canvas').first();
  await layer.waitFor();
  const box = (await layer.boundingBox())!;
  await main.page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.3);
  await main.page.mouse.down();
  await main.page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.8, { steps: 8 });
  await main.page.mouse.up();
}

describe('a pasted image', () => {
  it('opens in the editor; a drawn rectangle is baked into the uploaded image', async () => {
    const storage = mockStorage();
    const main = await openMain('user_annotate', storage);
    const pasted = await pastePicture(main);
    expect(pasted.cancelled).toBe(true);
    await dialog(main).waitFor();
    await expect
      .poll(() => main.page.locator('.zuvor-annotation-layer canvas').count())
      .toBeGreaterThan(0);
    // Typing a tool's key into the title types it and keeps the pen.
    const title = main.page.getByLabel('Title');
    await title.fill('Layout review ');
    await title.press('3');
    await expect(title.inputValue()).resolves.toBe('Layout review 3');
    await expect
      .poll(() =>
        main.page
          .getByRole('button', { name: 'Pen, freehand draw (1)' })
          .getAttribute('aria-pressed'),
      )
      .toBe('true');
    await main.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await main.page.keyboard.press('3');
    await expect
      .poll(() =>
        main.page.getByRole('button', { name: 'Rectangle (3)' }).getAttribute('aria-pressed'),
      )
      .toBe('true');
    await drawRectangle(main);
    await expect
      .poll(() =>
        main.page.locator('[data-zuvor-part="annotation-editor"]').getAttribute('data-count'),
      )
      .toBe('1');
    await main.page.screenshot({ path: join(artifactsDir, 'screenshot-dialog-annotated.png') });
    await main.page.getByRole('button', { name: 'Save' }).click();
    await expect
      .poll(() => toasts(main))
      .toContainEqual(expect.stringMatching(/^Uploaded • \d+ KB$/));

    const [share] = sharesOf('user_annotate');
    expect(share?.title).toBe('Layout review 3');
    const stored = (await objects.read(String(share?.storageRef)))!;
    expect(stored.bytes.length).not.toBe(pasted.size);
    const type = String(share?.contentType);
    expect(imageSizeFromBytes(new Uint8Array(stored.bytes), type)).toEqual({
      width: 640,
      height: 400,
    });
    // And the browser decodes it at that size.
    const decoded = await main.page.evaluate(
      async ([bytes, mime]) => {
        const bitmap = await createImageBitmap(
          new Blob([new Uint8Array(bytes as number[])], { type: mime as string }),
        );
        return [bitmap.width, bitmap.height];
      },
      [Array.from(stored.bytes), type] as const,
    );
    expect(decoded).toEqual([640, 400]);
  });

  it('is saved unannotated when the editor cannot load', async () => {
    const storage = mockStorage();
    const main = await openMain('user_no_editor', storage, { block: [/\/assets\/annotator-/] });
    await pastePicture(main);
    await dialog(main).waitFor();
    await expect
      .poll(() => main.page.getByRole('alert').textContent())
      .toMatch(/^Annotation tool failed: .+\. You can still save without annotations\.$/);
    await main.page.getByRole('button', { name: 'Save' }).click();
    await expect
      .poll(() => toasts(main))
      .toContainEqual(expect.stringMatching(/^Uploaded • \d+ KB$/));
    const [share] = sharesOf('user_no_editor');
    expect(share?.contentType).toBe('image/png');
    const stored = (await objects.read(String(share?.storageRef)))!;
    expect(imageSizeFromBytes(new Uint8Array(stored.bytes), 'image/png')).toEqual({
      width: 640,
      height: 400,
    });
  });

  it('into a text field is left to the field', async () => {
    const storage = mockStorage();
    const main = await openMain('user_typing', storage);
    await main.page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'typing-here';
      document.body.appendChild(input);
      input.focus();
    });
    const pasted = await pastePicture(main, '#typing-here');
    expect(pasted.cancelled).toBe(false);
    // A paste elsewhere right after still opens the dialog: the first one
    // was ignored, not queued.
    await pastePicture(main);
    await dialog(main).waitFor();
    await main.page.getByRole('button', { name: 'Discard' }).click();
    await expect.poll(() => dialog(main).count()).toBe(0);
    expect(sharesOf('user_typing')).toHaveLength(0);
  });
});

describe('a camera photo', () => {
  it('is taken from the camera at its full size and uploaded as "Camera photo"', async () => {
    const storage = mockStorage();
    const main = await openMain('user_photo', storage);
    await main.page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('zuvor:start-camera-photo')),
    );
    const capture = main.page.getByRole('button', { name: 'Capture' });
    await capture.waitFor();
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await main.page.screenshot({ path: join(artifactsDir, 'photo-dialog.png') });
    await capture.click();
    await expect
      .poll(() => toasts(main))
      .toContainEqual(expect.stringMatching(/^Uploaded • \d+ KB$/));
    const [share] = sharesOf('user_photo');
    expect(share?.title).toBe('Camera photo');
    const stored = (await objects.read(String(share?.storageRef)))!;
    const size = imageSizeFromBytes(new Uint8Array(stored.bytes), String(share?.contentType));
    expect(size).toEqual({ width: share?.width, height: share?.height });
    expect(size?.width).toBeGreaterThan(0);
  });
});

describe('the editor', () => {
  it.each(['light', 'dark'] as const)('looks right in the %s theme', async (colorScheme) => {
    const storage = mockStorage();
    const main = await openMain(`user_look_${colorScheme}`, storage, { colorScheme });
    await pastePicture(main);
    await dialog(main).waitFor();
    await expect
      .poll(() => main.page.locator('.zuvor-annotation-layer canvas').count())
      .toBeGreaterThan(0);
    await main.page.screenshot({
      path: join(artifactsDir, `screenshot-dialog-${colorScheme}.png`),
    });
  });
});
