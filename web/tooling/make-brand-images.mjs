// Draws the brand images into public/: the SVG marks, and PNG and WebP
// renderings of them at the sizes the pages and the installer use. Run it
// after changing a drawing: node tooling/make-brand-images.mjs
// (needs /usr/bin/chromium and ffmpeg; the results are committed).
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const publicDir = fileURLToPath(new URL('../public/', import.meta.url));
const brandDir = join(publicDir, 'brand');
mkdirSync(brandDir, { recursive: true });

const ink = '#111';
const paper = '#fff';
const accent = '#f03f1c';

// The Z on a 100 by 100 grid, with the accent dot unless mono.
const glyph = (color, mono) =>
  `<path d="M27 30 H73 L27 72 H73" fill="none" stroke="${color}" stroke-width="11" stroke-linecap="round" stroke-linejoin="round"/>` +
  (mono ? '' : `<circle cx="80" cy="20" r="8" fill="${accent}"/>`);

const svg = (w, h, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w}" height="${h}">${body}</svg>\n`;

const mark = (bg, fg) =>
  svg(100, 100, `<rect width="100" height="100" rx="24" fill="${bg}"/>${glyph(fg, false)}`);

// 1419 by 579 in the raster form; the same proportions here.
const wordmark = (color) =>
  svg(
    1419,
    579,
    `<g transform="translate(60 140) scale(3)">${glyph(color, false)}</g>` +
      `<text x="420" y="390" font-family="Inter, 'DejaVu Sans', sans-serif" font-weight="800" font-size="300" letter-spacing="-12" fill="${color}">zuvor</text>`,
  );

const files = {
  'brand/mark.svg': mark(ink, paper),
  'brand/mark-on-dark.svg': mark(paper, ink),
  'brand/glyph.svg': svg(100, 100, glyph(ink, false)),
  'brand/wordmark.svg': wordmark(ink),
};
for (const [name, text] of Object.entries(files)) writeFileSync(join(publicDir, name), text);

// Raster images: name, svg, width, height.
const icon = mark(ink, paper);
const rasters = [
  ['brand/zuvor-glyph-light', svg(100, 100, glyph(ink, false)), 1254, 1254],
  ['brand/zuvor-glyph-dark', svg(100, 100, glyph(paper, false)), 1254, 1254],
  ['brand/zuvor-glyph-mono-light', svg(100, 100, glyph(ink, true)), 1254, 1254],
  ['brand/zuvor-glyph-mono-dark', svg(100, 100, glyph(paper, true)), 1254, 1254],
  ['brand/zuvor-icon-light', icon, 1254, 1254],
  ['brand/zuvor-icon-dark', icon, 1254, 1254],
  ['brand/zuvor-wordmark-light', wordmark(ink), 1419, 579],
  ['brand/zuvor-wordmark-dark', wordmark(paper), 1419, 579],
  ['favicon', icon, 512, 512],
  ['favicon-32x32', icon, 32, 32],
  ['apple-touch-icon', icon, 180, 180],
];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  const page = await browser.newPage();
  for (const [name, source, width, height] of rasters) {
    await page.setViewportSize({ width, height });
    const sized = source.replace(/width="\d+" height="\d+"/, `width="${width}" height="${height}"`);
    await page.setContent(
      `<html><body style="margin:0;background:transparent">${sized}</body></html>`,
    );
    const png = join(publicDir, `${name}.png`);
    await page.screenshot({ path: png, omitBackground: true, clip: { x: 0, y: 0, width, height } });
    if (name.startsWith('brand/')) {
      const webp = join(publicDir, `${name}.webp`);
      rmSync(webp, { force: true });
      execFileSync('ffmpeg', [
        '-loglevel',
        'error',
        '-i',
        png,
        '-c:v',
        'libwebp',
        '-lossless',
        '0',
        '-q:v',
        '90',
        '-pix_fmt',
        'yuva420p',
        webp,
      ]);
    }
  }
} finally {
  await browser.close();
}
