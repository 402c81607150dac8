// Screenshots as image records: the size from the WebP header, the title
// hints of each kind, and a picture whose header cannot be read.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { screenshotRecord, windowTitle } from './screenshots';

const lossy = new Uint8Array(readFileSync(join(__dirname, '../helpers/fixtures/37x21-lossy.webp')));

describe('a screenshot record', () => {
  it('reads its size from the bytes and names regions by their size', () => {
    expect(screenshotRecord(lossy, 'full_screen')).toMatchObject({
      mimeType: 'image/webp',
      width: 37,
      height: 21,
      scope: 'fullscreen',
    });
    expect(screenshotRecord(lossy, 'full_screen').titleHint).toBeUndefined();
    expect(screenshotRecord(lossy, 'region').titleHint).toBe('Region 37×21');
  });

  it('fails with capture_dimensions when the header cannot be read', () => {
    expect(() => screenshotRecord(new Uint8Array([1, 2, 3]), 'full_screen')).toThrow(
      "capture_dimensions: Couldn't read image/webp dimensions",
    );
  });

  it.each([
    [{ app_name: 'Firefox', title: 'Docs' }, 'Firefox - Docs'],
    [{ app_name: 'Terminal', title: '' }, 'Terminal'],
    [{ app_name: '', title: 'Notes' }, 'Notes'],
    [{ app_name: ' ', title: ' Notes ' }, 'Notes'],
    [{ app_name: 'Editor', title: 'x'.repeat(300) }, `Editor - ${'x'.repeat(191)}`],
  ])('titles a window capture %o as %s', (window, title) => {
    expect(windowTitle(window)).toBe(title);
    expect(screenshotRecord(lossy, 'window', window).titleHint).toBe(title);
  });
});
