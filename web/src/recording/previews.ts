// A recording's previews: its thumbnail (a still from the first seconds,
// scaled down to the backend's budget), the local poster the pending entry
// shows, and the keyframes the viewer seeks with.
import { api, type TokenProvider } from '../api';
import { invoke } from '../native';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';

// The backend keeps thumbnails up to this size.
export const kThumbnailBudget_bytes = 327_680;
// Longest side and WebP quality, tried in order until one fits the budget.
export const kLadder = [
  { side: 1280, quality: 0.72 },
  { side: 1080, quality: 0.68 },
  { side: 960, quality: 0.62 },
  { side: 880, quality: 0.58 },
  { side: 800, quality: 0.55 },
] as const;
const kJpegQuality = 0.82;
// The first seconds hold a title card or the desktop; later stills are
// more telling, and a short recording still has one of them.
export const kThumbnailTimes_s = [1, 3, 6, 10];
export const kPosterSide_px = 1920;
export const kLocalPosterSide_px = 640;

export interface Thumbnail {
  bytes: Uint8Array;
  mimeType: 'image/webp' | 'image/jpeg';
  jpegBytes: Uint8Array | null;
}

interface NativeKeyframe {
  idx: number;
  t_seconds: number;
  bytes: number[];
}

export function isWebp(bytes: Uint8Array): boolean {
  const text = (from: number) => String.fromCharCode(...bytes.subarray(from, from + 4));
  return bytes.length >= 12 && text(0) === 'RIFF' && text(8) === 'WEBP';
}

async function decode(bytes: Uint8Array, type: string): Promise<ImageBitmap> {
  return createImageBitmap(new Blob([bytes as BlobPart], { type }));
}

async function encode(canvas: HTMLCanvasElement, type: string, quality: number) {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

// The play symbol that marks a video's still.
function drawPlaySymbol(ctx: CanvasRenderingContext2D, width: number, height: number): void {
  const radius = Math.max(20, 0.12 * Math.min(width, height));
  const [cx, cy] = [width / 2, height / 2];
  ctx.save();
  ctx.shadowColor = 'rgba(0,0,0,0.35)';
  ctx.shadowBlur = radius * 0.35;
  ctx.shadowOffsetY = radius * 0.08;
  ctx.fillStyle = 'rgba(255,255,255,0.92)';
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  const w = radius * 0.95;
  const h = radius * 1.1;
  const left = cx - w / 3;
  ctx.fillStyle = '#000';
  ctx.beginPath();
  ctx.moveTo(left, cy - h / 2);
  ctx.lineTo(left + w, cy);
  ctx.lineTo(left, cy + h / 2);
  ctx.closePath();
  ctx.fill();
}

// The scaling ladder over a decoded still: the first step within budget wins.
export async function thumbnailOf(
  source: ImageBitmap,
  options: { video: boolean },
): Promise<Thumbnail | null> {
  if (!source.width || !source.height) return null;
  let last: Thumbnail | null = null;
  for (const step of kLadder) {
    const scale = Math.min(1, step.side / source.width, step.side / source.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(source.width * scale));
    canvas.height = Math.max(1, Math.round(source.height * scale));
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(source, 0, 0, canvas.width, canvas.height);
    if (options.video) drawPlaySymbol(ctx, canvas.width, canvas.height);
    const webp = await encode(canvas, 'image/webp', step.quality);
    const jpeg = await encode(canvas, 'image/jpeg', kJpegQuality);
    if (webp && isWebp(webp)) last = { bytes: webp, mimeType: 'image/webp', jpegBytes: jpeg };
    else if (jpeg) last = { bytes: jpeg, mimeType: 'image/jpeg', jpegBytes: null };
    else continue;
    if (last.bytes.length <= kThumbnailBudget_bytes) break;
  }
  if (last?.jpegBytes && last.jpegBytes.length > kThumbnailBudget_bytes) last.jpegBytes = null;
  return last;
}

// A still of the recording at `maxSide`: a keyframe of its first seconds,
// else the poster the program draws. Null when neither gives anything.
export async function recordingThumbnail(
  videoPath: string,
  maxSide = kPosterSide_px,
): Promise<Thumbnail | null> {
  try {
    const frames = await invoke<NativeKeyframe[]>('extract_keyframes_at_times', {
      videoPath,
      timesSecs: kThumbnailTimes_s,
    });
    const frame = frames?.find((f) => f.bytes?.length > 0);
    if (frame) {
      const bytes = Uint8Array.from(frame.bytes);
      const scaled = await ladderWithin(bytes, 'image/webp', maxSide).catch(() => null);
      return scaled ?? { bytes, mimeType: 'image/webp', jpegBytes: null };
    }
    const poster = new Uint8Array(
      await invoke<ArrayBuffer>('generate_video_poster', { filePath: videoPath, maxDim: maxSide }),
    );
    if (poster.length === 0) return null;
    return await ladderWithin(poster, 'image/webp', maxSide);
  } catch {
    return null;
  }
}

async function ladderWithin(bytes: Uint8Array, type: string, maxSide: number) {
  const bitmap = await decode(bytes, type);
  try {
    if (maxSide >= kPosterSide_px) return await thumbnailOf(bitmap, { video: true });
    const scale = Math.min(1, maxSide / bitmap.width, maxSide / bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const small = await thumbnailOf(await createImageBitmap(canvas), { video: true });
    return small;
  } finally {
    bitmap.close();
  }
}

export function dataUrlOf(thumb: Thumbnail): string {
  let text = '';
  for (const byte of thumb.bytes) text += String.fromCharCode(byte);
  return `data:${thumb.mimeType};base64,${btoa(text)}`;
}

// Sends a thumbnail (and its JPEG companion); whether it was attached.
export async function attachThumbnail(
  tokens: TokenProvider,
  shareId: string,
  thumb: Thumbnail | null,
  tag: string,
): Promise<boolean> {
  if (!thumb) {
    reportFailure(new Error('thumb_was_null'), 'attach_thumbnail_skipped', { shareId });
    return false;
  }
  try {
    const answer = (await api.attachThumbnail(tokens, shareId, thumb.bytes, thumb.mimeType)) as {
      skipped?: unknown;
    } | null;
    const skipped = answer?.skipped;
    if (skipped === 'race_lost' || skipped === 'already_set') {
      lifecycleBreadcrumb('attach_thumbnail_skipped', { shareId, skipped });
    } else if (typeof skipped === 'string') {
      reportFailure(new Error(`attach_thumbnail_skipped: ${skipped}`), 'attach_thumbnail');
    }
    if (thumb.jpegBytes) {
      await api
        .attachThumbnail(tokens, shareId, thumb.jpegBytes, 'image/jpeg')
        .catch((error: unknown) => reportFailure(error, 'attach_thumbnail_jpeg_sidecar'));
    }
    return true;
  } catch (error) {
    if ((error as { status?: unknown }).status !== 413) reportFailure(error, tag, { shareId });
    return false;
  }
}

const crlf = '\r\n';

export function keyframeBoundary(now = Date.now()): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) =>
    b.toString(16).padStart(2, '0'),
  ).join('');
  return `----zuvor-kf-${random}-${now.toString(16)}`;
}

// The multipart body of a keyframe upload: a JSON manifest, then one part
// per frame.
export function keyframesBody(
  frames: Array<{ idx: number; t_seconds: number; bytes: Uint8Array; segment_id?: string }>,
  boundary: string,
): Uint8Array {
  const text = new TextEncoder();
  const parts: Uint8Array[] = [];
  const manifest = frames.map((f) => ({
    idx: f.idx,
    t_seconds: f.t_seconds,
    content_type: 'image/webp',
    ...(f.segment_id === undefined ? {} : { segment_id: f.segment_id }),
  }));
  parts.push(
    text.encode(
      `--${boundary}${crlf}Content-Disposition: form-data; name="manifest"${crlf}` +
        `Content-Type: application/json${crlf}${crlf}${JSON.stringify(manifest)}${crlf}`,
    ),
  );
  for (const f of frames) {
    parts.push(
      text.encode(
        `--${boundary}${crlf}Content-Disposition: form-data; name="frame_${f.idx}"; ` +
          `filename="${f.idx}.webp"${crlf}Content-Type: image/webp${crlf}${crlf}`,
      ),
      f.bytes,
      text.encode(crlf),
    );
  }
  parts.push(text.encode(`--${boundary}--${crlf}`));
  const body = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    body.set(p, at);
    at += p.length;
  }
  return body;
}

// The recording's keyframes from the native extractor to the backend;
// whether that is done (an empty set is).
export async function uploadRecordingKeyframes(
  tokens: TokenProvider,
  shareId: string,
  videoPath: string,
): Promise<boolean> {
  let frames: NativeKeyframe[];
  try {
    frames = await invoke<NativeKeyframe[]>('extract_keyframes', { videoPath });
  } catch (error) {
    reportFailure(error, 'extract_keyframes_invoke', { shareId });
    return false;
  }
  if (!frames?.length) {
    lifecycleBreadcrumb('keyframes_skipped', { shareId, reason: 'empty_result' });
    return true;
  }
  const boundary = keyframeBoundary();
  const body = keyframesBody(
    frames.map((f) => ({ idx: f.idx, t_seconds: f.t_seconds, bytes: Uint8Array.from(f.bytes) })),
    boundary,
  );
  try {
    const answer = (await api.uploadKeyframes(tokens, shareId, body, boundary)) as {
      inserted?: unknown;
    } | null;
    lifecycleBreadcrumb('keyframes_uploaded', { shareId, inserted: answer?.inserted ?? null });
    return true;
  } catch (error) {
    reportFailure(error, 'keyframes_upload', { shareId });
    return false;
  }
}
