// The capture worklet on a stand-in for the audio worklet scope: what it
// posts for the inputs a web view hands it, and the recording worker's
// chunker on what the page forwards.
import { beforeAll, describe, expect, it } from 'vitest';
import { RecordingChunker } from './recordingChunker';
import type { FramesMessage } from './recordingProtocol';
import { kWavHeader_bytes } from './wav';
import { FirstSoundGate } from './wavRecorder';

class FakePort {
  sent: Array<{ message: FramesMessage; transfer: Transferable[] }> = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  transferred: number[] = [];
  // As a real port does, the transferred buffers leave the sender.
  postMessage(message: FramesMessage, transfer: Transferable[] = []) {
    this.transferred.push(...transfer.map((buffer) => (buffer as ArrayBuffer).byteLength));
    this.sent.push({ message: structuredClone(message, { transfer }), transfer });
  }
}

interface Processor {
  port: FakePort;
  process(inputs: Float32Array[][]): boolean;
}

let Capture: new (options: { processorOptions?: unknown }) => Processor;
let registeredAs = '';

beforeAll(async () => {
  const scope = globalThis as Record<string, unknown>;
  scope.AudioWorkletProcessor = class {
    port = new FakePort();
  };
  scope.registerProcessor = (name: string, processor: typeof Capture) => {
    registeredAs = name;
    Capture = processor;
  };
  await import('./audioCapture.worklet');
});

// One render quantum of `frames` frames per channel, every sample `value`.
function quantum(values: number[], frames: number): Float32Array[][] {
  return [values.map((value) => new Float32Array(frames).fill(value))];
}

describe('the capture worklet', () => {
  it('posts every quantum mixed to mono, with its offset and the wall clock, until the stop', () => {
    expect(registeredAs).toBe('audio-capture-processor');
    const node = new Capture({});
    const before = Date.now();
    expect(node.process([[]])).toBe(true); // no input yet: nothing to post
    expect(node.process(quantum([0.5], 128))).toBe(true);
    expect(node.process(quantum([1, 0], 128))).toBe(true); // stereo: the mean
    expect(node.process(quantum([0.25, 0.25, 0.25, -0.75], 64))).toBe(true);
    const posted = node.port.sent.map(({ message }) => message);
    expect(posted.map((m) => [m.kind, m.sampleOffset, m.pcm.length, m.pcm[0]])).toEqual([
      ['frames', 0, 128, 0.5],
      ['frames', 128, 128, 0.5],
      ['frames', 256, 64, 0],
    ]);
    for (const m of posted) {
      expect(m.wallMs).toBeGreaterThanOrEqual(before);
      expect(m.wallMs).toBeLessThanOrEqual(Date.now());
    }
    // The samples' buffer is handed over, not copied.
    expect(node.port.transferred).toEqual([128 * 4, 128 * 4, 64 * 4]);
    expect(node.port.sent.map(({ transfer }) => (transfer[0] as ArrayBuffer).byteLength)).toEqual([
      0, 0, 0,
    ]);
    node.port.onmessage?.({ data: { kind: 'stop' } });
    expect(node.process(quantum([0.5], 128))).toBe(false);
    expect(node.port.sent).toHaveLength(3);
  });
});

describe('the first sound', () => {
  it('leaves out the exact zeros before it, and nothing after it', () => {
    const gate = new FirstSoundGate();
    expect(gate.admits(new Float32Array(128))).toBe(false);
    expect(gate.admits(new Float32Array([0, 0, 1e-6]))).toBe(true);
    expect(gate.admits(new Float32Array(128))).toBe(true);
    const silent = new FirstSoundGate();
    silent.openNow(); // a microphone muted at the device is recorded as it is
    expect(silent.admits(new Float32Array(128))).toBe(true);
  });
});

function wavOf(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: tag(0),
    wave: tag(8),
    channels: view.getUint16(22, true),
    sampleRate: view.getUint32(24, true),
    bits: view.getUint16(34, true),
    samples: Array.from({ length: (bytes.length - kWavHeader_bytes) / 2 }, (_, i) =>
      view.getInt16(kWavHeader_bytes + 2 * i, true),
    ),
  };
}

// A 440 Hz sine at `rate`, `seconds` long, amplitude 0.5.
function sine(rate: number, seconds: number, from = 0): Float32Array {
  return Float32Array.from(
    { length: Math.round(rate * seconds) },
    (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * (from + i)) / rate),
  );
}

// Zero crossings upward per second: the tone's frequency.
function frequencyOf(samples: number[], rate: number): number {
  let ups = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1]! < 0 && samples[i]! >= 0) ups++;
  return (ups * rate) / samples.length;
}

describe('the recording worker', () => {
  it.each([48000, 44100, 32000, 24000, 22050, 16000])(
    'hands out a take at %i Hz as a 16 kHz mono WAV of the same length and tone',
    (rate) => {
      const chunker = new RecordingChunker(rate, 10000, false);
      const second = sine(rate, 1);
      // In render quanta, as the page forwards them.
      for (let at = 0; at < second.length; at += 128)
        expect(chunker.append(second.subarray(at, at + 128), 0)).toEqual([]);
      const { chunk, audio } = chunker.flush();
      expect(chunk).toBeNull();
      expect(audio).toMatchObject({ mime: 'audio/wav', durationMs: 1000, sampleRate: 16000 });
      const wav = wavOf(audio.bytes);
      expect(wav).toMatchObject({
        riff: 'RIFF',
        wave: 'WAVE',
        channels: 1,
        sampleRate: 16000,
        bits: 16,
      });
      expect(wav.samples.length).toBe(16000);
      expect(frequencyOf(wav.samples, 16000)).toBeCloseTo(440, -1);
      expect(Math.max(...wav.samples)).toBeGreaterThan(0.45 * 32767);
      // The take is cleared with the flush.
      expect(chunker.samples).toBe(0);
    },
  );

  it('cuts live chunks of exactly its length, timed by samples and by the wall clock, and the rest as the final one', () => {
    // 100 ms chunks at 16 kHz: a chunk is 1600 samples.
    const rate = 16000;
    const chunker = new RecordingChunker(rate, 100, true);
    expect(chunker.threshold).toBe(1600);
    const chunks = [
      ...chunker.append(sine(rate, 0.06), 1000), // 960 samples
      ...chunker.append(sine(rate, 0.26, 960), 1060), // 4160: three chunks and 320 left
    ];
    expect(chunks.map((c) => [c.index, c.startMs, c.endMs, c.final])).toEqual([
      [0, 0, 100, false],
      [1, 100, 200, false],
      [2, 200, 300, false],
    ]);
    // The second chunk's first sample is the block's 640th: 40 ms into it.
    expect(chunks.map((c) => Math.round(c.startedAtWallMs))).toEqual([1000, 1100, 1200]);
    const { chunk, audio } = chunker.flush();
    expect(chunk).toMatchObject({ index: 3, startMs: 300, endMs: 320, final: true });
    expect(Math.round(chunk!.startedAtWallMs)).toBe(1300);
    // Every chunk a WAV of its samples at the input rate; together, the take.
    const pieces = [...chunks, chunk!].map((c) => wavOf(c.bytes));
    expect(pieces.map((w) => [w.sampleRate, w.samples.length])).toEqual([
      [rate, 1600],
      [rate, 1600],
      [rate, 1600],
      [rate, 320],
    ]);
    expect(pieces.flatMap((w) => w.samples)).toEqual(wavOf(audio.bytes).samples);
    expect(audio.durationMs).toBe(320);
  });

  it('refuses a rate it does not take', () => {
    expect(() => new RecordingChunker(8000, 10000, false)).toThrow(
      'recording worker: sample rate 8000 is not one it takes',
    );
  });
});
