// Thumbnails the pages draw for imports: a PDF's first page (from a pasted
// file and from a file uploaded from its path, read back from the share)
// and the waveform picture of an audio file, each attached to its share
// and shown as the pending entry's preview (on a route without the library,
// whose grid shows the listed Zuvo instead).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { uploadRecords } from '../../../tests/fake-backend/uploads.mjs';
import { imageSizeFromBytes } from '../../src/helpers/imageSize';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { awayFromLibrary, floatingPendingCards } from './support/pending';
import { openSignedInMain } from './support/signedIn';
import { mockStorage, type MockStorage } from './support/storage';

let rig: Rig;
let folder: string;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
  folder = mkdtempSync(join(tmpdir(), 'zuvor-previews-'));
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
});
afterAll(async () => {
  await rig?.close();
  rmSync(folder, { recursive: true, force: true });
});

// A one-page PDF of 200 by 100 points: a red block on the left and a blue
// one on the right of a white page.
function tinyPdf(): Buffer {
  const content = '1 0 0 rg 20 20 80 60 re f 0 0 1 rg 120 20 60 60 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Three seconds of a 440 Hz tone at 8 kHz whose loudness swells and fades.
function toneWav(): Buffer {
  const rate = 8000;
  const frames = rate * 3;
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) {
    const envelope = Math.sin((Math.PI * i) / frames) ** 2;
    const sample = Math.sin((2 * Math.PI * 440 * i) / rate) * envelope * 0.8;
    data.writeInt16LE(Math.round(sample * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

async function openMain(user: string, storage: MockStorage, colorScheme: 'light' | 'dark') {
  const main = await openSignedInMain(rig, user, storage.answers, { colorScheme });
  opened.push(main);
  storage.attach(main);
  main.page.on('console', (m) => process.env.DEBUG_PAGE && console.log('[page]', m.text()));
  main.page.on('pageerror', (e) => process.env.DEBUG_PAGE && console.log('[pageerror]', e));
  // The pending entry's previews, as the pipeline announces them.
  await main.page.evaluate(() => {
    const w = window as unknown as { __metas: unknown[] };
    w.__metas = [];
    window.addEventListener('zuvor:upload-meta', (e) => w.__metas.push((e as CustomEvent).detail));
  });
  return main;
}

async function paste(main: OpenPage, bytes: Buffer, name: string, type: string) {
  await main.page.evaluate(
    ([base64, fileName, fileType]) => {
      const raw = Uint8Array.from(atob(base64!), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([raw], fileName!, { type: fileType }));
      document.body.dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
      );
    },
    [bytes.toString('base64'), name, type] as const,
  );
}

const shareOf = (user: string) =>
  [...rig.backend.state.shares.values()].find((s) => s.ownerId === user);
const thumbnailsOf = (shareId: string | undefined) =>
  uploadRecords(rig.backend).thumbnails.filter((t) => t.shareId === shareId);

// The colour at given pixels of encoded image bytes, decoded by the page.
async function pixels(main: OpenPage, bytes: Buffer, type: string, at: Array<[number, number]>) {
  return main.page.evaluate(
    async ([base64, mime, points]) => {
      const raw = Uint8Array.from(atob(base64 as string), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([raw], { type: mime as string }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      return (points as Array<[number, number]>).map(([x, y]) => {
        const [r = 0, g = 0, b = 0] = ctx.getImageData(x, y, 1, 1).data;
        return [r, g, b];
      });
    },
    [bytes.toString('base64'), type, at] as const,
  );
}

// Near a colour, allowing for lossy encoding.
const near = (rgb: number[] | undefined, want: [number, number, number]) =>
  rgb !== undefined && rgb.every((v, i) => Math.abs(v - want[i]!) < 40);

describe('a PDF import', () => {
  it.each(['light', 'dark'] as const)(
    'pasted gets its first page as thumbnail and preview (%s)',
    async (colorScheme) => {
      const storage = mockStorage();
      const user = `user_pdf_paste_${colorScheme}`;
      const main = await openMain(user, storage, colorScheme);
      await paste(main, tinyPdf(), 'Quarterly report.pdf', 'application/pdf');
      const dialog = main.page.locator('[data-zuvor-part="import-dialog"]');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => thumbnailsOf(shareOf(user)?.id).length).toBe(2);
      const [main_, jpeg] = thumbnailsOf(shareOf(user)?.id);
      expect(main_?.variant).toBe('small-v2');
      expect(main_?.contentType).toBe('image/webp');
      expect(jpeg).toMatchObject({ variant: 'small-v2', fmt: 'jpeg', contentType: 'image/jpeg' });
      // The 200 by 100 point page is drawn four times its size, no larger.
      expect(imageSizeFromBytes(main_!.bytes, 'image/webp')).toEqual({ width: 800, height: 400 });
      const [red, blue, white] = await pixels(main, main_!.bytes, 'image/webp', [
        [240, 200],
        [600, 200],
        [760, 40],
      ]);
      expect(near(red, [255, 0, 0])).toBe(true);
      expect(near(blue, [0, 0, 255])).toBe(true);
      expect(near(white, [255, 255, 255])).toBe(true);
      // The same picture is the pending entry's preview: on the home page
      // the listed Zuvo's card stands for the entry, on another route the
      // floating card shows it.
      await expect.poll(() => floatingPendingCards(main).count()).toBe(0);
      await awayFromLibrary(main);
      await expect
        .poll(() => floatingPendingCards(main).locator('img').getAttribute('src'))
        .toMatch(/^data:image\/webp;base64,/);
      const metas = await main.page.evaluate(
        () => (window as unknown as { __metas: Array<{ localPreviewUri?: string }> }).__metas,
      );
      expect(metas.some((m) => m.localPreviewUri?.startsWith('data:image/webp;base64,'))).toBe(
        true,
      );
      await main.page.screenshot({
        path: join(artifactsDir, `pdf-import-preview-${colorScheme}.png`),
      });
    },
  );

  it('uploaded from its path is read back with the owner token and drawn', async () => {
    const storage = mockStorage();
    const user = 'user_pdf_path';
    const main = await openMain(user, storage, 'light');
    const path = join(folder, 'Field notes.pdf');
    writeFileSync(path, tinyPdf());
    storage.pick(path);
    await main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:import-file')));
    await expect.poll(() => thumbnailsOf(shareOf(user)?.id).length).toBe(2);
    const share = shareOf(user)!;
    const reads = rig.backend.seen({ method: 'GET', path: `/v/${share.id}/content` });
    expect(reads.map((r) => r.query.ot)).toEqual([share.ownerToken]);
    const [thumb] = thumbnailsOf(share.id);
    expect(imageSizeFromBytes(thumb!.bytes, 'image/webp')).toEqual({ width: 800, height: 400 });
  });

  it('that is not a PDF gets no thumbnail and fails nothing', async () => {
    const storage = mockStorage();
    const user = 'user_pdf_broken';
    const main = await openMain(user, storage, 'light');
    await paste(main, Buffer.from('%PDF-1.4\nthis is not a pdf'), 'Broken.pdf', 'application/pdf');
    await main.page
      .locator('[data-zuvor-part="import-dialog"]')
      .getByRole('button', { name: 'Save' })
      .click();
    await expect
      .poll(() => main.toasts('still-capture-toast'))
      .toContainEqual(expect.stringMatching(/^Uploaded • \d+ KB$/));
    expect(shareOf(user)?.status).toBe('active');
    expect(thumbnailsOf(shareOf(user)?.id)).toEqual([]);
  });
});

describe('an audio import', () => {
  it.each(['light', 'dark'] as const)(
    'gets a waveform picture attached as "waveform-v2" (%s)',
    async (colorScheme) => {
      const storage = mockStorage();
      const user = `user_wave_${colorScheme}`;
      const main = await openMain(user, storage, colorScheme);
      await paste(main, toneWav(), 'Standup notes.wav', 'audio/wav');
      await main.page
        .locator('[data-zuvor-part="import-dialog"]')
        .getByRole('button', { name: 'Save' })
        .click();
      await expect.poll(() => thumbnailsOf(shareOf(user)?.id).length).toBe(2);
      const [wave, jpeg] = thumbnailsOf(shareOf(user)?.id);
      expect(wave).toMatchObject({ variant: 'waveform-v2', fmt: null, contentType: 'image/webp' });
      expect(jpeg).toMatchObject({ variant: 'waveform-v2', fmt: 'jpeg' });
      expect(imageSizeFromBytes(wave!.bytes, 'image/webp')).toEqual({ width: 1280, height: 800 });
      // The swell shows: the middle bar is tall, the first and last are not.
      const [top, middle, edge, background] = await pixels(main, wave!.bytes, 'image/webp', [
        [645, 400 - 200],
        [645, 400],
        [115, 400 - 40],
        [20, 20],
      ]);
      const lit = (rgb: number[] | undefined) => (rgb ?? [0, 0, 0]).some((v) => v > 120);
      expect(lit(top)).toBe(true);
      expect(lit(middle)).toBe(true);
      expect(lit(edge)).toBe(false);
      expect(lit(background)).toBe(false);
      await expect.poll(() => floatingPendingCards(main).count()).toBe(0);
      await awayFromLibrary(main);
      await expect
        .poll(() => floatingPendingCards(main).locator('img').getAttribute('src'))
        .toMatch(/^data:image\/webp;base64,/);
      await main.page.screenshot({
        path: join(artifactsDir, `audio-import-waveform-${colorScheme}.png`),
      });
      // The picture itself, at the size it is stored.
      await main.page.evaluate(async (base64) => {
        const img = document.createElement('img');
        img.id = 'waveform-picture';
        img.src = `data:image/webp;base64,${base64}`;
        img.style.cssText =
          'position:fixed;inset:0;width:100vw;height:100vh;object-fit:contain;z-index:99999;background:#000';
        document.body.append(img);
        await img.decode();
      }, wave!.bytes.toString('base64'));
      await main.page.screenshot({
        path: join(artifactsDir, `waveform-picture-${colorScheme}.png`),
      });
    },
  );
});
