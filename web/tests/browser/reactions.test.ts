// The image viewer with comment anchors (pins, rectangles, freehand) of two
// authors, a draft pin placed by a click, and the reaction picker, in both
// themes at the main window's size.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { viewportFor } from './support/windows';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

// The viewer opens in the main window.
const mainWindow = viewportFor('main');

// A 960x540 "screenshot" drawn in the page: a window with a few panels.
const screenshot = () => {
  const canvas = document.createElement('canvas');
  canvas.width = 960;
  canvas.height = 540;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = '#e2e8f0';
  ctx.fillRect(0, 0, 960, 540);
  ctx.fillStyle = '#1e293b';
  ctx.fillRect(0, 0, 960, 48);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(40, 90, 380, 400);
  ctx.fillRect(480, 90, 440, 180);
  ctx.fillStyle = '#94a3b8';
  for (let i = 0; i < 8; i++) ctx.fillRect(70, 130 + i * 40, 300 - (i % 3) * 60, 14);
  return canvas.toDataURL('image/png');
};

async function openViewer(colorScheme: 'light' | 'dark'): Promise<OpenPage> {
  const open = await rig.open({ path: '/tests/browser/harness/index.html', colorScheme });
  const src = await open.page.evaluate(screenshot);
  await open.page.evaluate(
    ([scheme, picture]) =>
      window.__harness!.showAnnotatedViewer(scheme as 'light' | 'dark', picture!),
    [colorScheme, src] as const,
  );
  await open.page.locator('[data-anchor-id]').first().waitFor();
  return open;
}

const state = (open: OpenPage) => open.page.evaluate(() => window.__harness!.annotatedState());
const box = async (open: OpenPage, selector: string) =>
  (await open.page.locator(selector).first().boundingBox())!;

describe('the image viewer with anchors', () => {
  it.each(['light', 'dark'] as const)(
    'draws each anchor where it belongs and places a draft pin by a click (%s)',
    async (colorScheme) => {
      const open = await openViewer(colorScheme);
      const image = await box(open, '.zuvor-image-viewer__frame > img');
      // The pin: at its fraction of the image, 8 px in radius at any zoom.
      const pin = await box(open, '[data-anchor-id="pin-1"] circle');
      expect(pin.x + pin.width / 2).toBeCloseTo(image.x + 0.25 * image.width, 0);
      expect(pin.y + pin.height / 2).toBeCloseTo(image.y + 0.3 * image.height, 0);
      expect(pin.width).toBeGreaterThanOrEqual(16);
      expect(pin.width).toBeLessThanOrEqual(19);
      // The rectangle, its 2 px outline half outside it.
      const rect = await box(open, '[data-anchor-id="rect-1"] rect');
      expect(Math.abs(rect.x + 1 - (image.x + 0.55 * image.width))).toBeLessThan(0.75);
      expect(Math.abs(rect.width - 2 - 0.3 * image.width)).toBeLessThan(0.75);
      expect(await open.page.locator('[data-anchor-id="ink-1"] polyline').count()).toBe(1);

      // A click on an anchor opens it and dims the others; it places no pin.
      await open.page.locator('[data-anchor-id="rect-1"] rect').click();
      await expect.poll(async () => (await state(open)).clicked).toEqual(['rect-1']);
      await expect
        .poll(() => open.page.locator('[data-anchor-id="pin-1"]').getAttribute('opacity'))
        .toBe('0.35');
      expect(await open.page.locator('[data-anchor-id="rect-1"]').getAttribute('opacity')).toBe(
        '1',
      );
      expect((await state(open)).draftPins).toEqual([]);

      // A click elsewhere on the image places the draft pin there.
      await open.page.mouse.click(image.x + 0.5 * image.width, image.y + 0.9 * image.height);
      await expect.poll(async () => (await state(open)).draftPins.length).toBe(1);
      const [draft] = (await state(open)).draftPins;
      expect(draft!.x).toBeCloseTo(0.5, 2);
      expect(draft!.y).toBeCloseTo(0.9, 2);
      await open.page.locator('[data-zuvor-part="draft-pin"]').waitFor();

      // A press that moves 5 px before its release is no click.
      await open.page.mouse.move(image.x + 100, image.y + 100);
      await open.page.mouse.down();
      await open.page.mouse.move(image.x + 105, image.y + 100, { steps: 3 });
      await open.page.mouse.up();
      // A click outside the image places nothing either.
      const frame = await box(open, '.zuvor-image-viewer__frame');
      await open.page.mouse.click(frame.x + 4, frame.y + frame.height / 2);
      // The next real click shows the earlier two were ignored.
      await open.page.mouse.click(image.x + 0.1 * image.width, image.y + 0.1 * image.height);
      await expect.poll(async () => (await state(open)).draftPins.length).toBe(2);
      expect((await state(open)).draftPins[1]!.x).toBeCloseTo(0.1, 2);
      await open.page.screenshot({ path: join(artifactsDir, `viewer-anchors-${colorScheme}.png`) });
      await open.close();
    },
  );

  it('lists the authors as chips that hide and show their anchors', async () => {
    const open = await openViewer('light');
    const chips = open.page.getByRole('group', { name: 'Annotations by' });
    const ben = chips.getByRole('button', { name: 'Ben' });
    expect(await ben.getAttribute('aria-pressed')).toBe('true');
    await ben.click();
    await expect.poll(() => open.page.locator('[data-anchor-id="ink-1"]').count()).toBe(0);
    expect(await ben.getAttribute('aria-pressed')).toBe('false');
    expect(await open.page.locator('[data-anchor-id="pin-1"]').count()).toBe(1);
    await ben.click();
    await expect.poll(() => open.page.locator('[data-anchor-id="ink-1"]').count()).toBe(1);
    await open.close();
  });
});

describe('the reaction picker', () => {
  it.each(['light', 'dark'] as const)(
    'opens above its button, picks one and closes (%s)',
    async (colorScheme) => {
      const open = await openViewer(colorScheme);
      const react = open.page.getByRole('button', { name: 'React', exact: true });
      await react.click();
      const picker = open.page.getByRole('dialog', { name: 'Pick a reaction' });
      await picker.waitFor();
      const buttons = picker.getByRole('button');
      expect(await buttons.count()).toBe(15);
      // Five columns: the sixth emoji starts the second row.
      const first = (await buttons.nth(0).boundingBox())!;
      const fifth = (await buttons.nth(4).boundingBox())!;
      const sixth = (await buttons.nth(5).boundingBox())!;
      expect(fifth.y).toBe(first.y);
      expect(sixth.x).toBe(first.x);
      expect(sixth.y).toBeGreaterThan(first.y);
      // Centred over its button where there is room, else below it, and
      // always inside the window.
      const at = (await picker.boundingBox())!;
      const anchor = (await react.boundingBox())!;
      const above = Math.abs(at.y + at.height - (anchor.y - 8)) < 1;
      const below = Math.abs(at.y - (anchor.y + anchor.height + 8)) < 1;
      expect(above || below).toBe(true);
      expect(at.x).toBeGreaterThanOrEqual(8);
      expect(at.y + at.height).toBeLessThanOrEqual(mainWindow.height - 8 + 0.5);
      await open.page.screenshot({
        path: join(artifactsDir, `reaction-picker-${colorScheme}.png`),
      });

      await picker.getByRole('button', { name: 'React with 🎉' }).click();
      await expect.poll(() => picker.count()).toBe(0);
      expect((await state(open)).picked).toEqual(['🎉']);
      expect(await open.page.getByTestId('reactions').textContent()).toBe('🎉');

      // Escape closes it without a pick, and so does a press outside it.
      await react.click();
      await picker.waitFor();
      await open.page.keyboard.press('Escape');
      await expect.poll(() => picker.count()).toBe(0);
      await react.click();
      await picker.waitFor();
      await open.page.mouse.click(mainWindow.width - 20, mainWindow.height - 20);
      await expect.poll(() => picker.count()).toBe(0);
      expect((await state(open)).picked).toEqual(['🎉']);
      await open.close();
    },
  );
});
