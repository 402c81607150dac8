// A recording's previews: its thumbnail (a still from the first seconds,
// scaled down to the backend's budget), the local poster the pending entry
// shows, and the keyframes the viewer seeks with.
import { api, type TokenProvider } from '../api';
import { invoke } from '../native';
import {
  canvasEncoder,
  decodeImage,
  runLadder,
  stepSize,
  type Thumbnail,
} from '../previews/ladder';
import { lifecycleBreadcrumb, reportFailure } from '../telemetry/report';

// The first seconds hold a title card or the desktop; later stills are
// more telling, and a short recording still has one of them.
export const kThumbnailTimes_s = [1, 3, 6, 10];
export const kPosterSide_px = 1920;
export const kLocalPosterSide_px = 640;

interface NativeKeyframe {
  idx: number;
  t_seconds: number;
  bytes: number[];
}

// The first still of the recording's first seconds the extractor gives,
// as WebP bytes; null when none does. The times are asked one at a time:
// the first that gives a frame ends the search, so a recording's still
// costs the decoding of one frame, whatever its length. A time past the
// end fails on its own; only when every time failed is that a failure.
export async function recordingStill(videoPath: string): Promise<Uint8Array | null> {
  let failures = 0;
  let lastFailure: unknown = null;
  for (const time of kThumbnailTimes_s) {
    let frames: NativeKeyframe[] | null;
    try {
      frames = await invoke<NativeKeyframe[]>('extract_keyframes_at_times', {
        videoPath,
        timesSecs: [time],
      });
    } catch (error) {
      failures += 1;
      lastFailure = error;
      continue;
    }
    const frame = frames?.find((f) => f.bytes?.length > 0);
    if (frame) return Uint8Array.from(frame.bytes);
  }
  if (failures === kThumbnailTimes_s.length) throw lastFailure;
  return null;
}

// A still of the recording at `maxSide`: a keyframe of its first seconds
// (the one given, else one extracted), else the poster the program draws.
// Null when neither gives anything.
export async function recordingThumbnail(
  videoPath: string,
  maxSide = kPosterSide_px,
  still?: Uint8Array | null,
): Promise<Thumbnail | null> {
  try {
    const bytes = still === undefined ? await recordingStill(videoPath) : still;
    if (bytes) {
      const scaled = await ladderWithin(bytes, maxSide, false).catch(() => null);
      return scaled ?? { bytes, mimeType: 'image/webp', jpegBytes: null };
    }
    const poster = new Uint8Array(
      await invoke<ArrayBuffer>('generate_video_poster', { filePath: videoPath, maxDim: maxSide }),
    );
    if (poster.length === 0) return null;
    return await ladderWithin(poster, maxSide, true);
  } catch {
    return null;
  }
}

// A WebP still through the ladder, its longest side at most `maxSide`; a
// poster gets the play symbol, a frame of the video is shown as it is.
async function ladderWithin(bytes: Uint8Array, maxSide: number, poster: boolean) {
  const image = await decodeImage(bytes, 'image/webp');
  const fitted = stepSize({ width: image.naturalWidth, height: image.naturalHeight }, maxSide);
  return runLadder(
    fitted,
    poster ? { video: true } : { force: true },
    canvasEncoder(image, { video: poster }),
  );
}

export function dataUrlOf(thumb: Thumbnail): string {
  let text = '';
  for (const byte of thumb.bytes) text += String.fromCharCode(byte);
  return `data:${thumb.mimeType};base64,${btoa(text)}`;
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
