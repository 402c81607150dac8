// The thumbnail ladder over a stand-in encoder: which sizes it tries, which
// result it keeps, and when it makes nothing.
import { describe, expect, it } from 'vitest';
import { kThumbnailBudget_bytes, runLadder, type StepEncoder } from './ladder';

const webp = (length: number) => {
  const bytes = new Uint8Array(length);
  bytes.set(
    [...'RIFF'].map((c) => c.charCodeAt(0)),
    0,
  );
  bytes.set(
    [...'WEBP'].map((c) => c.charCodeAt(0)),
    8,
  );
  return bytes;
};

// Encodes every step at the sizes asked for, each step's WebP weighing what
// the table says.
function encoder(weights: number[], jpeg = 1000) {
  const steps: Array<[number, number, number]> = [];
  const encode: StepEncoder = async (width, height, quality) => {
    steps.push([width, height, quality]);
    return { webp: webp(weights[steps.length - 1] ?? 100), jpeg: new Uint8Array(jpeg) };
  };
  return { steps, encode };
}

describe('the scaling ladder', () => {
  it('leaves a small image alone unless forced, and forced keeps its own size', async () => {
    const lazy = encoder([100]);
    expect(await runLadder({ width: 1000, height: 800 }, {}, lazy.encode)).toBeNull();
    expect(lazy.steps).toEqual([]);
    const forced = encoder([100]);
    const thumb = await runLadder({ width: 1000, height: 800 }, { force: true }, forced.encode);
    expect(forced.steps).toEqual([[1000, 800, 0.72]]);
    expect(thumb?.mimeType).toBe('image/webp');
    expect(thumb?.jpegBytes?.length).toBe(1000);
  });

  it('tries the next step when the first is over the budget', async () => {
    const big = encoder([400_000, kThumbnailBudget_bytes]);
    const thumb = await runLadder({ width: 4000, height: 3000 }, {}, big.encode);
    expect(big.steps).toEqual([
      [1280, 960, 0.72],
      [1080, 810, 0.68],
    ]);
    expect(thumb?.bytes.length).toBe(kThumbnailBudget_bytes);
  });

  it('keeps the last step when none fits, and drops a companion over the budget', async () => {
    const heavy = encoder([900_000, 800_000, 700_000, 600_000, 500_000], 400_000);
    const thumb = await runLadder({ width: 4000, height: 3000 }, {}, heavy.encode);
    expect(heavy.steps.map(([w]) => w)).toEqual([1280, 1080, 960, 880, 800]);
    expect(thumb?.bytes.length).toBe(500_000);
    expect(thumb?.jpegBytes).toBeNull();
  });

  it('falls back to the JPEG when the web view makes no real WebP', async () => {
    const encode: StepEncoder = async () => ({
      webp: new Uint8Array([137, 80, 78, 71, 0, 0, 0, 0, 0, 0, 0, 0]),
      jpeg: new Uint8Array(500),
    });
    const thumb = await runLadder({ width: 2000, height: 100 }, {}, encode);
    expect(thumb).toEqual({ bytes: new Uint8Array(500), mimeType: 'image/jpeg', jpegBytes: null });
  });

  it('gives a video of any size a thumbnail, and nothing for a source without size', async () => {
    const video = encoder([100]);
    expect(
      await runLadder({ width: 320, height: 240 }, { video: true }, video.encode),
    ).not.toBeNull();
    expect(await runLadder({ width: 0, height: 240 }, { force: true }, video.encode)).toBeNull();
  });
});
