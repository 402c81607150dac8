// Thumbnails: a drawable source scaled down step by step until its encoding
// fits the budget, WebP first (JPEG when the web view cannot encode WebP),
// with a JPEG companion for readers without WebP.

export interface Thumbnail {
  bytes: Uint8Array;
  mimeType: 'image/webp' | 'image/jpeg';
  jpegBytes: Uint8Array | null;
}

export interface SourceSize {
  width: number;
  height: number;
}

// The most a thumbnail may weigh: what the backend serves in lists without
// slowing them down.
export const kThumbnailBudget_bytes = 327_680;
// The longest side of each step and its WebP quality, from sharp to small.
export const kLadder: ReadonlyArray<{ side_px: number; quality: number }> = [
  { side_px: 1280, quality: 0.72 },
  { side_px: 1080, quality: 0.68 },
  { side_px: 960, quality: 0.62 },
  { side_px: 880, quality: 0.58 },
  { side_px: 800, quality: 0.55 },
];
// The companion is for readers without WebP; its quality keeps it near the
// WebP's size.
export const kJpegQuality = 0.82;

export function isWebp(bytes: Uint8Array | null): boolean {
  if (!bytes || bytes.length < 12) return false;
  const at = (offset: number, text: string) =>
    [...text].every((c, i) => bytes[offset + i] === c.charCodeAt(0));
  return at(0, 'RIFF') && at(8, 'WEBP');
}

// What one step encodes: the WebP (or whatever the web view made of it)
// and the JPEG, either null when encoding failed.
export type StepEncoder = (
  width: number,
  height: number,
  webpQuality: number,
) => Promise<{ webp: Uint8Array | null; jpeg: Uint8Array | null }>;

export function stepSize(source: SourceSize, side_px: number): SourceSize {
  const scale = Math.min(1, side_px / source.width, side_px / source.height);
  return {
    width: Math.max(1, Math.round(source.width * scale)),
    height: Math.max(1, Math.round(source.height * scale)),
  };
}

export async function runLadder(
  source: SourceSize,
  options: { video?: boolean; force?: boolean },
  encode: StepEncoder,
): Promise<Thumbnail | null> {
  if (!(source.width > 0 && source.height > 0)) return null;
  // A small still image serves as its own thumbnail.
  if (!options.video && !options.force && source.width <= 1280 && source.height <= 1280) {
    return null;
  }
  return firstWithinBudget(
    kLadder.map((step) => () => {
      const size = stepSize(source, step.side_px);
      return encode(size.width, size.height, step.quality);
    }),
  );
}

// Encodes attempt after attempt until the main image fits the budget (the
// last result otherwise): the WebP when the web view made one, else the
// JPEG alone; a companion heavier than the budget is dropped.
export async function firstWithinBudget(
  attempts: ReadonlyArray<() => Promise<{ webp: Uint8Array | null; jpeg: Uint8Array | null }>>,
): Promise<Thumbnail | null> {
  let last: Thumbnail | null = null;
  for (const attempt of attempts) {
    const { webp, jpeg } = await attempt();
    let result: Thumbnail | null = null;
    if (isWebp(webp)) result = { bytes: webp!, mimeType: 'image/webp', jpegBytes: jpeg };
    else if (jpeg && jpeg.length > 0)
      result = { bytes: jpeg, mimeType: 'image/jpeg', jpegBytes: null };
    if (!result) continue;
    last = result;
    if (result.bytes.length <= kThumbnailBudget_bytes) break;
  }
  if (last?.jpegBytes && last.jpegBytes.length > kThumbnailBudget_bytes) {
    last = { ...last, jpegBytes: null };
  }
  return last;
}

// The play symbol over a video's frame: a white disc with a soft shadow and
// a black triangle pointing right.
export function drawPlaySymbol(ctx: CanvasRenderingContext2D, width: number, height: number) {
  const radius = Math.max(20, 0.12 * Math.min(width, height));
  const cx = width / 2;
  const cy = height / 2;
  ctx.save();
  ctx.shadowColor = 'rgba(0,0,0,0.35)';
  ctx.shadowBlur = 0.35 * radius;
  ctx.shadowOffsetY = 0.08 * radius;
  ctx.fillStyle = 'rgba(255,255,255,0.92)';
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  const w = 0.95 * radius;
  const h = 1.1 * radius;
  const left = cx - w / 3;
  ctx.fillStyle = '#000';
  ctx.beginPath();
  ctx.moveTo(left, cy - h / 2);
  ctx.lineTo(left + w, cy);
  ctx.lineTo(left, cy + h / 2);
  ctx.closePath();
  ctx.fill();
}

function blobOf(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

async function bytesOf(blob: Blob | null): Promise<Uint8Array | null> {
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

// The encoder of a canvas source: each step draws the source at its size.
export function canvasEncoder(
  source: CanvasImageSource,
  options: { video?: boolean },
): StepEncoder {
  return async (width, height, webpQuality) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return { webp: null, jpeg: null };
    ctx.drawImage(source, 0, 0, width, height);
    if (options.video) drawPlaySymbol(ctx, width, height);
    const webp = await bytesOf(await blobOf(canvas, 'image/webp', webpQuality));
    const jpeg = await bytesOf(await blobOf(canvas, 'image/jpeg', kJpegQuality));
    return { webp, jpeg };
  };
}

// Image bytes decoded by an image element.
export async function decodeImage(bytes: Uint8Array, type: string): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('image decode failed'));
      image.src = url;
    });
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// The thumbnail of uploaded image bytes: always through the ladder, so that
// every image gets the small variant.
export async function imageThumbnail(bytes: Uint8Array, type: string): Promise<Thumbnail | null> {
  const image = await decodeImage(bytes, type);
  return runLadder(
    { width: image.naturalWidth, height: image.naturalHeight },
    { force: true },
    canvasEncoder(image, {}),
  );
}

// A video poster from image bytes: the ladder with the play symbol.
export async function posterThumbnail(bytes: Uint8Array, type: string): Promise<Thumbnail | null> {
  const image = await decodeImage(bytes, type);
  return runLadder(
    { width: image.naturalWidth, height: image.naturalHeight },
    { video: true },
    canvasEncoder(image, { video: true }),
  );
}
