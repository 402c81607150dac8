// The PDF rendering library, loaded when the first PDF is drawn: it is
// large and most sessions never draw one. Its worker is an asset of its own
// served from the program's scheme (the page policy admits workers from
// 'self' only), pointed at once the library has loaded.
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { onDemand } from './onDemand';

export type PdfLibrary = typeof import('pdfjs-dist');

// The part of the library the loader touches, so a test can stand in for it.
export interface WorkerOptions {
  GlobalWorkerOptions: { workerSrc: string };
}

export function pdfLibraryLoader<T extends WorkerOptions>(
  importLibrary: () => Promise<T>,
  workerUrl: string,
): () => Promise<T> {
  return onDemand(async () => {
    const library = await importLibrary();
    library.GlobalWorkerOptions.workerSrc = workerUrl;
    return library;
  });
}

export const loadPdfLibrary: () => Promise<PdfLibrary> = pdfLibraryLoader(
  () => import('pdfjs-dist'),
  pdfWorkerUrl,
);
