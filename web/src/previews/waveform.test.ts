// The waveform picture's numbers: bars from samples and from peaks, their
// heights and colours, and the encoding that fits the budget.
import { describe, expect, it } from 'vitest';
import { kThumbnailBudget_bytes } from './ladder';
import {
  barHeights,
  barWidth_px,
  barsFromChannels,
  barsFromPeaks,
  encodeUntilFits,
  kWaveformBars,
  waveformHash,
  waveformHues,
  type QualityEncoder,
} from './waveform';

describe('the bars of decoded audio', () => {
  it('are the RMS of every channel over equal ranges of frames', () => {
    const frames = kWaveformBars * 10;
    // Left: a square wave at 0.5 in the first half, silence after; right:
    // 0.5 throughout.
    const left = Float32Array.from({ length: frames }, (_, i) =>
      i < frames / 2 ? (i % 2 ? 0.5 : -0.5) : 0,
    );
    const right = new Float32Array(frames).fill(0.5);
    const bars = barsFromChannels([left, right], frames);
    expect(bars).toHaveLength(kWaveformBars);
    expect(bars[0]).toBeCloseTo(0.5, 6);
    // Half the samples of a late range are silent: sqrt((0 + 0.25) / 2).
    expect(bars[kWaveformBars - 1]).toBeCloseTo(Math.sqrt(0.125), 6);
  });

  it('read about 800 samples per range of a long file', () => {
    const frames = kWaveformBars * 8000;
    let reads = 0;
    const counting = new Proxy(new Float32Array(frames), {
      get(target, key) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
        const value = Reflect.get(target, key);
        return typeof value === 'function' ? value.bind(target) : value;
      },
    });
    barsFromChannels([counting], frames);
    expect(reads).toBe(kWaveformBars * 800);
  });
});

describe('the bars of peaks', () => {
  it('pad a short list with its mean and reduce a long one by RMS', () => {
    const short = barsFromPeaks([0.2, 0.4]);
    expect(short).toHaveLength(kWaveformBars);
    expect(short!.slice(0, 3)).toEqual([0.2, 0.4, expect.closeTo(0.3, 10)]);
    expect(new Set(short!.slice(2)).size).toBe(1);
    const long = barsFromPeaks(
      Array.from({ length: kWaveformBars * 2 }, (_, i) => (i % 2 ? 0.3 : 0.4)),
    );
    expect(long).toHaveLength(kWaveformBars);
    expect(long![5]).toBeCloseTo(Math.sqrt((0.09 + 0.16) / 2), 10);
    expect(barsFromPeaks([])).toBeNull();
    expect(barsFromPeaks([Number.NaN])).toBeNull();
  });
});

describe('the drawing', () => {
  it('fills 1056 px with 112 bars and 4 px gaps', () => {
    expect(barWidth_px(kWaveformBars) * kWaveformBars + 4 * (kWaveformBars - 1)).toBeCloseTo(
      1056,
      9,
    );
  });

  it('scales bars to the loudest, with a floor for quiet ones', () => {
    const heights = barHeights([1, 0.5, 0.0001, 0]);
    expect(heights[0]).toBeCloseTo(0.58 * 800, 9);
    expect(heights[1]).toBeCloseTo(Math.pow(0.5, 0.62) * 0.58 * 800, 9);
    expect(heights.slice(2)).toEqual([14, 14]);
  });

  it('draws silence as a varied line of small bars', () => {
    const heights = barHeights(new Array(kWaveformBars).fill(0));
    expect(heights.every((h) => h >= 8 && h <= 15 && Number.isInteger(h))).toBe(true);
    expect(new Set(heights).size).toBeGreaterThan(4);
    // The same silence always looks the same.
    expect(barHeights(new Array(kWaveformBars).fill(0))).toEqual(heights);
  });

  it('takes its colours from the bars', () => {
    const quiet = [0.1, 0.2, 0.3];
    expect(waveformHash(quiet)).toBe(waveformHash([0.1, 0.2, 0.3]));
    expect(waveformHash(quiet)).not.toBe(waveformHash([0.3, 0.2, 0.1]));
    // FNV-1a of nothing is its offset basis.
    expect(waveformHash([])).toBe(0x811c9dc5);
    const { a, b } = waveformHues(0x811c9dc5);
    expect(a).toBe(0x811c9dc5 % 360);
    expect(b).toBe((a + 42 + ((0x811c9dc5 >>> 8) % 82)) % 360);
  });
});

const webp = (length: number) => {
  const bytes = new Uint8Array(Math.max(12, length));
  bytes.set([0x52, 0x49, 0x46, 0x46], 0);
  bytes.set([0x57, 0x45, 0x42, 0x50], 8);
  return bytes;
};

describe('the waveform encoding', () => {
  it('lowers the quality until the picture fits, keeping the last otherwise', async () => {
    const tried: number[] = [];
    const sizes = [400_000, 300_000];
    const encode: QualityEncoder = async (q) => {
      tried.push(q);
      return { webp: webp(sizes[tried.length - 1] ?? 1), jpeg: new Uint8Array(10) };
    };
    const thumb = await encodeUntilFits(encode);
    expect(tried).toEqual([0.78, 0.68]);
    expect(thumb?.bytes.length).toBe(300_000);
    expect(thumb?.jpegBytes?.length).toBe(10);

    const heavy = await encodeUntilFits(async () => ({
      webp: webp(kThumbnailBudget_bytes + 1),
      jpeg: new Uint8Array(kThumbnailBudget_bytes + 1),
    }));
    expect(heavy?.bytes.length).toBe(kThumbnailBudget_bytes + 1);
    expect(heavy?.jpegBytes).toBeNull();
  });

  it('uses the JPEG when the web view makes no WebP', async () => {
    const thumb = await encodeUntilFits(async () => ({
      webp: new Uint8Array([0x89, 0x50, 0x4e, 0x47]),
      jpeg: new Uint8Array(7),
    }));
    expect(thumb).toEqual({ bytes: new Uint8Array(7), mimeType: 'image/jpeg', jpegBytes: null });
  });
});
