// The image viewer on a tall picture: its first view, the keys that fit
// and zoom it, and the minimap, in both themes.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, startRig, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

// A 400x2000 page drawn in the page: bands with their numbers.
const tallPicture = () => {
  const canvas = document.createElement('canvas');
  canvas.width = 400;
  canvas.height = 2000;
  const ctx = canvas.getContext('2d')!;
  for (let i = 0; i < 20; i++) {
    ctx.fillStyle = i % 2 ? '#dbeafe' : '#bfdbfe';
    ctx.fillRect(0, i * 100, 400, 100);
    ctx.fillStyle = '#1e3a8a';
    ctx.font = '32px sans-serif';
    ctx.fillText(`Section ${i + 1}`, 24, i * 100 + 60);
  }
  return canvas.toDataURL('image/png');
};

describe('the image viewer', () => {
  it.each(['light', 'dark'] as const)(
    'opens a tall image at its width from the top (%s)',
    async (colorScheme) => {
      const open = await rig.open({ path: '/tests/browser/harness/index.html', colorScheme });
      await open.page.evaluate(
        ([scheme, src]) =>
          window.__harness!.showImageViewer(scheme as 'light' | 'dark', src!, 'width-top'),
        [colorScheme, await open.page.evaluate(tallPicture)] as const,
      );
      const label = open.page.locator('.zuvor-image-viewer__label');
      await expect.poll(() => label.textContent()).toBe('100%');
      // The top of the picture is at the top of the frame.
      const frame = (await open.page.locator('.zuvor-image-viewer__frame').boundingBox())!;
      const image = (await open.page.locator('.zuvor-image-viewer__frame > img').boundingBox())!;
      expect(Math.round(image.y)).toBe(Math.round(frame.y));
      await expect(open.page.locator('.zuvor-image-viewer__minimap').count()).resolves.toBe(1);
      await open.page.screenshot({ path: join(artifactsDir, `image-viewer-${colorScheme}.png`) });
      // "0" fits it whole, and zooming out below that does nothing.
      await open.page.keyboard.press('0');
      await expect.poll(() => label.textContent()).toBe('Fit');
      await open.page.keyboard.press('-');
      await expect.poll(() => label.getAttribute('aria-label')).toMatch(/^\d+% actual size$/);
      const fitted = (await open.page.locator('.zuvor-image-viewer__frame > img').boundingBox())!;
      expect(Math.round(fitted.height)).toBe(Math.round(frame.height));
      await open.close();
    },
  );
});
