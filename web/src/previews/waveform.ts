// The waveform picture of an audio Zuvo: bars from the decoded audio or
// from peaks the recorder or the backend measured, drawn on a dark card in
// colours that follow the sound, so that two recordings rarely look alike.
import { api, type ApiClient, type TokenProvider } from '../api';
import { firstWithinBudget, kJpegQuality, type Thumbnail } from './ladder';

export const kWaveformWidth_px = 1280;
export const kWaveformHeight_px = 800;
export const kWaveformBars = 112;
// The most audio the page decodes for a picture: decoding holds every
// sample in memory, and longer files get the backend's peaks instead.
export const kAudioDecodeLimit_bytes = 25_165_824;
export const kAudioDecodeLimit_ms = 900_000;
// Samples read per bar and channel: enough for a steady RMS, few enough
// that a fifteen-minute file is measured at once.
const kSamplesPerBar = 800;
// The rate the audio is decoded at: a bar's loudness needs no more, and a
// fifteen-minute stereo file then takes some 58 MB instead of 300.
const kDecodeRate_hz = 8000;
// WebP qualities tried in turn until the picture fits the budget.
export const kWaveformQualities = [0.78, 0.68, 0.58] as const;

// Geometry of the drawing, in canvas pixels.
const kBarsLeft_px = 112;
const kBarsRight_px = 1168;
const kBarGap_px = 4;
const kCentreY_px = 400;
const kGridTop_px = 120;
const kGridStep_px = 112;
const kGridLeft_px = 90;
const kGridRight_px = 1190;
// The tallest bar covers this share of the canvas height; the exponent
// lifts quiet passages so that speech still shows its shape.
const kBarReach = 0.58;
const kBarCurve = 0.62;
const kMinBar_px = 14;
const kSilentBar_px = 8;
// Below this the audio counts as silence.
const kSilence = 0.001;

function rms(values: ArrayLike<number>, from: number, to: number, step = 1): [number, number] {
  let sum = 0;
  let count = 0;
  for (let i = from; i < to; i += step) {
    const v = values[i]!;
    sum += v * v;
    count++;
  }
  return [sum, count];
}

// One bar per equal range of frames: the RMS of every channel's samples in
// it, every k-th sample so that about 800 per range and channel are read.
export function barsFromChannels(
  channels: ReadonlyArray<ArrayLike<number>>,
  frames: number,
  bars = kWaveformBars,
): number[] {
  const out: number[] = [];
  for (let bar = 0; bar < bars; bar++) {
    const from = Math.floor((bar * frames) / bars);
    const to = Math.floor(((bar + 1) * frames) / bars);
    const step = Math.max(1, Math.floor((to - from) / kSamplesPerBar));
    let sum = 0;
    let count = 0;
    for (const channel of channels) {
      const [s, c] = rms(channel, from, Math.min(to, channel.length), step);
      sum += s;
      count += c;
    }
    out.push(count > 0 ? Math.sqrt(sum / count) : 0);
  }
  return out;
}

// Peaks to bars: a short list is padded with its mean, a long one reduced
// by RMS over equal ranges. No peaks, no bars.
export function barsFromPeaks(peaks: readonly number[], bars = kWaveformBars): number[] | null {
  const values = peaks.filter((p) => Number.isFinite(p)).map((p) => Math.abs(p));
  if (values.length === 0) return null;
  if (values.length <= bars) {
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    return [...values, ...Array<number>(bars - values.length).fill(mean)];
  }
  const out: number[] = [];
  for (let bar = 0; bar < bars; bar++) {
    const from = Math.floor((bar * values.length) / bars);
    const to = Math.max(from + 1, Math.floor(((bar + 1) * values.length) / bars));
    const [sum, count] = rms(values, from, to);
    out.push(Math.sqrt(sum / count));
  }
  return out;
}

// 32-bit FNV-1a over the bars, each taken as a whole number of
// thousandths and folded in as one unsigned 32-bit word.
export function waveformHash(bars: readonly number[]): number {
  let hash = 0x811c9dc5;
  for (const bar of bars) {
    hash ^= Math.round(bar * 1000) >>> 0;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

export function waveformHues(hash: number): { a: number; b: number } {
  const a = hash % 360;
  return { a, b: (a + 42 + ((hash >>> 8) % 82)) % 360 };
}

export function barWidth_px(bars: number): number {
  return (kBarsRight_px - kBarsLeft_px - kBarGap_px * (bars - 1)) / bars;
}

// Each bar's height. Silence still draws a varied low line: 8 px plus a
// per-bar 0-7 taken from the hash, so a silent file does not look broken.
export function barHeights(bars: readonly number[], hash = waveformHash(bars)): number[] {
  const largest = Math.max(0, ...bars);
  if (!(largest > kSilence)) {
    return bars.map((_, i) => {
      const mixed = Math.imul(hash ^ Math.imul(i + 1, 0x9e3779b1), 0x85ebca6b) >>> 0;
      return kSilentBar_px + ((mixed >>> 13) % 8);
    });
  }
  return bars.map((v) =>
    Math.max(
      kMinBar_px,
      Math.min(1, Math.pow(Math.max(0, v) / largest, kBarCurve)) * kBarReach * kWaveformHeight_px,
    ),
  );
}

export function drawWaveform(ctx: CanvasRenderingContext2D, bars: readonly number[]): void {
  const W = kWaveformWidth_px;
  const H = kWaveformHeight_px;
  const hash = waveformHash(bars);
  const { a, b } = waveformHues(hash);
  ctx.fillStyle = '#17171d';
  ctx.fillRect(0, 0, W, H);
  const shade = ctx.createLinearGradient(0, 0, 0, H);
  shade.addColorStop(0, 'rgba(255,255,255,0.04)');
  shade.addColorStop(0.45, 'rgba(255,255,255,0.01)');
  shade.addColorStop(1, 'rgba(0,0,0,0.24)');
  ctx.fillStyle = shade;
  ctx.fillRect(0, 0, W, H);

  ctx.strokeStyle = 'rgba(255,255,255,0.055)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let y = kGridTop_px; y < H; y += kGridStep_px) {
    ctx.moveTo(kGridLeft_px, y + 0.5);
    ctx.lineTo(kGridRight_px, y + 0.5);
  }
  ctx.stroke();

  const fill = ctx.createLinearGradient(kBarsLeft_px, 0, kBarsRight_px, 0);
  fill.addColorStop(0, `hsl(${a} 78% 62%)`);
  fill.addColorStop(0.55, `hsl(${b} 82% 68%)`);
  fill.addColorStop(1, `hsl(${(a + 180) % 360} 74% 64%)`);
  ctx.save();
  ctx.fillStyle = fill;
  ctx.shadowColor = `hsla(${a} 78% 58% / 0.32)`;
  ctx.shadowBlur = 28;
  const width = barWidth_px(bars.length);
  const heights = barHeights(bars, hash);
  ctx.beginPath();
  heights.forEach((height, i) => {
    const x = kBarsLeft_px + i * (width + kBarGap_px);
    const top = kCentreY_px - height / 2;
    const r = Math.min(width / 2, height / 2);
    // A bar with fully rounded ends.
    ctx.moveTo(x + r, top);
    ctx.arcTo(x + width, top, x + width, top + height, r);
    ctx.arcTo(x + width, top + height, x, top + height, r);
    ctx.arcTo(x, top + height, x, top, r);
    ctx.arcTo(x, top, x + width, top, r);
    ctx.closePath();
  });
  ctx.fill();
  ctx.restore();

  ctx.fillStyle = 'rgba(255,255,255,0.16)';
  ctx.fillRect(kBarsLeft_px, kCentreY_px - 1, kBarsRight_px - kBarsLeft_px, 2);
}

// What one quality encodes: the WebP (or whatever the web view made of it)
// and the JPEG companion.
export type QualityEncoder = (
  webpQuality: number,
) => Promise<{ webp: Uint8Array | null; jpeg: Uint8Array | null }>;

// The qualities in turn until the main image fits the budget (the last
// result otherwise), with the ladder's rules for WebP and its companion.
export async function encodeUntilFits(
  encode: QualityEncoder,
  qualities: readonly number[] = kWaveformQualities,
): Promise<Thumbnail | null> {
  return firstWithinBudget(qualities.map((quality) => () => encode(quality)));
}

async function bytesOf(canvas: HTMLCanvasElement, type: string, quality: number) {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

// The picture of the bars, encoded; null without bars.
export async function waveformPicture(bars: readonly number[] | null): Promise<Thumbnail | null> {
  if (!bars || bars.length === 0) return null;
  const canvas = document.createElement('canvas');
  canvas.width = kWaveformWidth_px;
  canvas.height = kWaveformHeight_px;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  drawWaveform(ctx, bars);
  return encodeUntilFits(async (quality) => ({
    webp: await bytesOf(canvas, 'image/webp', quality),
    jpeg: await bytesOf(canvas, 'image/jpeg', kJpegQuality),
  }));
}

// The bars of audio bytes the page holds; null when the file is over the
// decode limits or cannot be decoded.
export async function decodeAudioBars(
  bytes: Uint8Array,
  durationMs?: number,
): Promise<number[] | null> {
  if (bytes.byteLength > kAudioDecodeLimit_bytes) return null;
  if (durationMs !== undefined && durationMs > kAudioDecodeLimit_ms) return null;
  let buffer: AudioBuffer;
  try {
    const context = new OfflineAudioContext(1, 1, kDecodeRate_hz);
    buffer = await context.decodeAudioData(bytes.slice().buffer);
  } catch (error) {
    console.warn('[audio-thumbnail] decodeAudioData failed', error);
    return null;
  }
  if (buffer.duration * 1000 > kAudioDecodeLimit_ms) return null;
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, i) =>
    buffer.getChannelData(i),
  );
  return barsFromChannels(channels, buffer.length);
}

export async function audioWaveform(
  bytes: Uint8Array,
  durationMs?: number,
): Promise<Thumbnail | null> {
  return waveformPicture(await decodeAudioBars(bytes, durationMs));
}

// The backend's peaks for a share, as a picture; null when it has none.
export async function serverWaveform(
  deps: { tokens: TokenProvider; client?: ApiClient },
  shareId: string,
): Promise<Thumbnail | null> {
  const client = deps.client ?? api;
  const answer = (await client.getAudioPeaks(deps.tokens, shareId)) as { peaks?: unknown } | null;
  const peaks = Array.isArray(answer?.peaks) ? answer.peaks.map(Number) : [];
  return waveformPicture(barsFromPeaks(peaks));
}

export function thumbnailDataUrl(thumb: Thumbnail): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < thumb.bytes.length; i += chunk) {
    binary += String.fromCharCode(...thumb.bytes.subarray(i, i + chunk));
  }
  return `data:${thumb.mimeType};base64,${btoa(binary)}`;
}
