// The size a PDF's first page is drawn at, and the loader of the PDF
// library: one shared load that points the library at its worker.
import { describe, expect, it } from 'vitest';
import { pdfLibraryLoader } from '../helpers/pdfLibrary';
import { contentUrl } from '../upload/followUp';
import { pdfRenderSize } from './pdf';

describe('the first page of a PDF', () => {
  it.each([
    // A letter page: its long side at 1280.
    [
      { width: 612, height: 792 },
      { width: 989, height: 1280 },
    ],
    // Landscape A4: the width is the long side.
    [
      { width: 842, height: 595 },
      { width: 1280, height: 904 },
    ],
    // A small label is enlarged four times, not to 1280.
    [
      { width: 200, height: 100 },
      { width: 800, height: 400 },
    ],
    // A page larger than the thumbnail is drawn smaller.
    [
      { width: 5000, height: 2500 },
      { width: 1280, height: 640 },
    ],
    // A hairline page keeps a pixel.
    [
      { width: 300, height: 0.05 },
      { width: 1200, height: 1 },
    ],
  ])('of %j is drawn on a %j canvas', (page, canvas) => {
    const size = pdfRenderSize(page);
    expect({ width: size.width, height: size.height }).toEqual(canvas);
    expect(size.scale).toBeLessThanOrEqual(4);
  });

  it('of a path upload is read back with the owner token in the query', () => {
    expect(contentUrl('https://zuvor.test/v/abc/', 'ot a&b')).toBe(
      'https://zuvor.test/v/abc/content?ot=ot%20a%26b',
    );
    expect(contentUrl('https://zuvor.test/v/abc', null)).toBe('https://zuvor.test/v/abc/content');
  });
});

describe('the PDF library loader', () => {
  it('loads once for concurrent and later callers and points at the worker', async () => {
    let imports = 0;
    const library = { GlobalWorkerOptions: { workerSrc: '' } };
    const load = pdfLibraryLoader(async () => {
      imports++;
      await Promise.resolve();
      return library;
    }, '/assets/pdf.worker-abc.mjs');
    const [a, b] = await Promise.all([load(), load()]);
    expect(a).toBe(library);
    expect(b).toBe(library);
    expect(await load()).toBe(library);
    expect(imports).toBe(1);
    expect(library.GlobalWorkerOptions.workerSrc).toBe('/assets/pdf.worker-abc.mjs');
  });

  it('forgets a failed load, so the next call tries again', async () => {
    let imports = 0;
    const load = pdfLibraryLoader(async () => {
      imports++;
      if (imports === 1) throw new Error('Failed to fetch dynamically imported module');
      return { GlobalWorkerOptions: { workerSrc: '' } };
    }, '/w.mjs');
    const first = await Promise.allSettled([load(), load()]);
    expect(first.map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(imports).toBe(1);
    const library = await load();
    expect(library.GlobalWorkerOptions.workerSrc).toBe('/w.mjs');
    expect(imports).toBe(2);
  });
});
