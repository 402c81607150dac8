// The first page of a PDF as its thumbnail: drawn by the PDF library on a
// white canvas, then forced through the ladder like an uploaded image.
import { loadPdfLibrary } from '../helpers/pdfLibrary';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { canvasEncoder, runLadder, type SourceSize, type Thumbnail } from './ladder';

// The largest PDF the page draws: the library holds the whole file and its
// decoded page in memory, and a larger one would stall the main window.
export const kPdfThumbnailLimit_bytes = 62_914_560;
// The page is drawn at the ladder's largest side, so its first step keeps
// every pixel drawn.
export const kPdfRenderSide_px = 1280;
// A tiny page (a label, a ticket) is enlarged at most this much: beyond it
// the drawing shows nothing more and only costs memory.
export const kPdfMaxScale = 4;

// Failures of the file itself, not of the program: a locked or broken PDF.
const unrenderable = new Set(['PasswordException', 'InvalidPDFException', 'FormatError']);

// The scale a page of this size (in PDF points) is drawn at, and the
// canvas it is drawn on (whole pixels, at least one each way).
export function pdfRenderSize(page: SourceSize): SourceSize & { scale: number } {
  const scale = Math.min(kPdfRenderSide_px / Math.max(page.width, page.height), kPdfMaxScale);
  return {
    scale,
    width: Math.max(1, Math.floor(page.width * scale)),
    height: Math.max(1, Math.floor(page.height * scale)),
  };
}

export async function renderFirstPage(bytes: Uint8Array): Promise<HTMLCanvasElement> {
  const pdfjs = await loadPdfLibrary();
  // The library keeps the buffer it is given; the caller's bytes stay whole.
  const task = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false });
  try {
    const document_ = await task.promise;
    const page = await document_.getPage(1);
    const natural = page.getViewport({ scale: 1 });
    const size = pdfRenderSize({ width: natural.width, height: natural.height });
    const viewport = page.getViewport({ scale: size.scale });
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('Canvas 2D context unavailable');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    // The library takes the same context from the canvas and draws over
    // the white.
    await page.render({ canvas, viewport, background: '#ffffff' }).promise;
    page.cleanup();
    return canvas;
  } finally {
    void task.destroy();
  }
}

// The thumbnail of a PDF's bytes, or null when it cannot be drawn (the
// failure is reported or logged here).
export async function pdfThumbnail(
  bytes: Uint8Array,
  context: { shareId?: string } = {},
): Promise<Thumbnail | null> {
  if (bytes.byteLength > kPdfThumbnailLimit_bytes) return null;
  try {
    const canvas = await renderFirstPage(bytes);
    return await runLadder(
      { width: canvas.width, height: canvas.height },
      { force: true },
      canvasEncoder(canvas, {}),
    );
  } catch (error) {
    const name = error instanceof Error ? error.name : '';
    if (unrenderable.has(name)) {
      lifecycleBreadcrumb('pdf_thumbnail_unrenderable', { ...context, name });
    } else {
      reportFailure(error, 'pdf_thumbnail_render', context);
    }
    return null;
  }
}
