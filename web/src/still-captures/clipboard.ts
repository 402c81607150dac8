// What the clipboard holds, as a file to import: the desktop clipboard (an
// image, else text) for "From Clipboard", and a paste event's data for the
// Paste key.
import { readImage, readText } from '../native/clipboard';
import { extensionForType, isSupportedMediaType, normalizeMediaType } from '../records/mediaTypes';
import type { ImportKind } from '../review-dialogs/ImportDialog';

export const conversionUnavailable = 'Clipboard image conversion is not available.';
export const conversionUnsupported = 'Clipboard image type is not supported.';
export const conversionFailed = 'Clipboard image conversion failed.';

const two = (n: number) => String(n).padStart(2, '0');

// "2026-12-15 22-04-09" in the local time.
export function clipboardStamp(now: Date = new Date()): string {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${date} ${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
}

export function importKind(type: string): ImportKind | null {
  if (!isSupportedMediaType(type)) return null;
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  if (type === 'application/pdf' || type === 'text/markdown') return 'document';
  return null;
}

export type ClipboardRead = { kind: 'file'; file: File } | { kind: 'none' };

const permissionLike = (message: string) => /not allowed|permission|denied/i.test(message);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function canvasPng(draw: (ctx: CanvasRenderingContext2D) => void, width: number, height: number) {
  if (!(width > 0 && height > 0)) throw new Error(conversionUnavailable);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(conversionUnavailable);
  draw(ctx);
  return new Promise<Blob>((resolve, reject) =>
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error(conversionFailed))),
      'image/png',
    ),
  );
}

export function textFile(text: string, now = new Date()): File {
  return new File([text], `Clipboard text ${clipboardStamp(now)}.txt`, { type: 'text/markdown' });
}

// The desktop clipboard's image (as PNG), else its text (as Markdown).
export async function readClipboardFile(now = new Date()): Promise<ClipboardRead> {
  try {
    const image = await readImage();
    try {
      const [{ width, height }, rgba] = await Promise.all([image.size(), image.rgba()]);
      const blob = await canvasPng(
        (ctx) => ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0),
        width,
        height,
      );
      return {
        kind: 'file',
        file: new File([blob], `Clipboard image ${clipboardStamp(now)}.png`, { type: 'image/png' }),
      };
    } finally {
      void image.close().catch(() => {});
    }
  } catch (error) {
    const message = messageOf(error);
    if (
      permissionLike(message) ||
      message === conversionUnavailable ||
      message === conversionFailed
    ) {
      throw error;
    }
  }
  let text: string;
  try {
    text = await readText();
  } catch (error) {
    if (permissionLike(messageOf(error))) throw error;
    return { kind: 'none' };
  }
  if (typeof text !== 'string' || text.trim() === '') return { kind: 'none' };
  return { kind: 'file', file: textFile(text, now) };
}

// A bitmap of a type the product does not take, redrawn as PNG.
export async function toPng(blob: Blob, now = new Date()): Promise<File> {
  let source: CanvasImageSource;
  let width: number;
  let height: number;
  if (typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(blob);
      [source, width, height] = [bitmap, bitmap.width, bitmap.height];
    } catch {
      throw new Error(conversionUnsupported);
    }
  } else {
    const url = URL.createObjectURL(blob);
    try {
      const image = new Image();
      await new Promise<void>((resolve, reject) => {
        image.onload = () => resolve();
        image.onerror = () => reject(new Error(conversionUnsupported));
        image.src = url;
      });
      [source, width, height] = [image, image.naturalWidth, image.naturalHeight];
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  const png = await canvasPng((ctx) => ctx.drawImage(source, 0, 0), width, height);
  return new File([png], `Clipboard image ${clipboardStamp(now)}.png`, { type: 'image/png' });
}

// The file a paste carries, if any: the first importable file, else an
// image of another type as PNG, else non-blank text as Markdown.
export async function pastedFile(data: DataTransfer, now = new Date()): Promise<File | null> {
  const files: File[] = [...data.files];
  for (const item of data.items ?? []) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file && !files.includes(file)) files.push(file);
  }
  for (const file of files) {
    const type = normalizeMediaType(file.type, file.name);
    if (!importKind(type)) continue;
    const name = file.name || `Clipboard file ${clipboardStamp(now)}.${extensionForType(type)}`;
    if (name === file.name && type === file.type) return file;
    return new File([file], name, { type });
  }
  const image = files.find((f) => f.type.startsWith('image/'));
  if (image) return toPng(image, now);
  const text = data.getData('text/markdown') || data.getData('text/plain');
  if (text.trim() !== '') return textFile(text, now);
  return null;
}
