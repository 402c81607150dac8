// The capture worklet on a stand-in for the audio worklet scope: what it
// posts for the inputs a web view hands it.
import { beforeAll, describe, expect, it } from 'vitest';
import type { CaptureMessage } from './captureProtocol';

class FakePort {
  sent: CaptureMessage[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  postMessage(message: CaptureMessage) {
    this.sent.push(message);
  }
  // What the page sends.
  deliver(type: 'begin' | 'flush') {
    this.onmessage?.({ data: { type } });
  }
}

interface Processor {
  port: FakePort;
  process(inputs: Float32Array[][]): boolean;
}

// 1000 Hz: a block (a tenth of a second) is 100 frames.
const kRate_hz = 1000;
let Capture: new (options: { processorOptions?: unknown }) => Processor;

beforeAll(async () => {
  const scope = globalThis as Record<string, unknown>;
  scope.sampleRate = kRate_hz;
  scope.AudioWorkletProcessor = class {
    port = new FakePort();
  };
  scope.registerProcessor = (_name: string, processor: typeof Capture) => {
    Capture = processor;
  };
  await import('./pcmCapture.worklet');
});

// One render quantum of `frames` frames per channel, every sample `value`.
function quantum(channels: number, frames: number, value: number): Float32Array[][] {
  return [Array.from({ length: channels }, () => new Float32Array(frames).fill(value))];
}

function pcm(port: FakePort): number[][] {
  return port.sent.flatMap((m) => (m.type === 'pcm' ? [[...m.samples]] : []));
}

describe('the capture worklet', () => {
  it('leaves out the zeros before the first sound, then posts whole blocks and the rest on a flush', () => {
    const node = new Capture({ processorOptions: { channels: 1 } });
    expect(node.process([[]])).toBe(true); // no input yet
    expect(node.process(quantum(1, 64, 0))).toBe(true);
    expect(node.port.sent).toEqual([]);
    for (let i = 0; i < 3; i++) node.process(quantum(1, 64, 0.5)); // 192 frames
    expect(node.port.sent[0]).toEqual({ type: 'live' });
    expect(pcm(node.port).map((block) => block.length)).toEqual([100]);
    node.port.deliver('flush');
    expect(pcm(node.port).map((block) => block.length)).toEqual([100, 92]);
    expect(
      pcm(node.port)
        .flat()
        .every((sample) => sample === 16384),
    ).toBe(true);
    expect(node.port.sent.at(-1)).toEqual({ type: 'flushed' });
    // Done: it takes no more, and says so to the graph.
    expect(node.process(quantum(1, 64, 0.5))).toBe(false);
    node.port.deliver('flush');
    expect(node.port.sent.filter((m) => m.type === 'flushed')).toHaveLength(1);
  });

  it('takes the zeros of a silent microphone once the page says begin', () => {
    const node = new Capture({});
    node.process(quantum(1, 50, 0));
    node.port.deliver('begin');
    node.process(quantum(1, 50, 0));
    node.port.deliver('flush');
    expect(node.port.sent).toEqual([
      { type: 'live' },
      { type: 'pcm', samples: new Int16Array(50) },
      { type: 'flushed' },
    ]);
  });

  it('interleaves two channels, and gives a mono input to both', () => {
    const stereo = new Capture({ processorOptions: { channels: 2 } });
    stereo.process([[new Float32Array([1, 0.5]), new Float32Array([-1, -0.5])]]);
    const mono = new Capture({ processorOptions: { channels: 2 } });
    mono.process([[new Float32Array([1, 0.5])]]);
    for (const node of [stereo, mono]) node.port.deliver('flush');
    expect(pcm(stereo.port)).toEqual([[32767, -32768, 16384, -16384]]);
    expect(pcm(mono.port)).toEqual([[32767, 32767, 16384, 16384]]);
  });
});
