import { describe, expect, it } from 'vitest';
import { probeMediaCapabilities, type ProbeHost } from './capabilities';
import { encodeWav, interleavePcm16, kWavHeader_bytes, pcm16 } from './wav';

function ascii(bytes: Uint8Array, at: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

describe('16-bit PCM', () => {
  it.each([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [0.5, 16384],
    [-0.5, -16384],
    [2, 32767], // beyond full scale: clamped
    [-7, -32768],
    [Number.NaN, 0],
  ])('turns %f into %i', (sample, expected) => {
    expect(pcm16(sample)).toBe(expected);
  });

  it('interleaves planar channels from an offset, up to the shortest channel and the room left', () => {
    const out = new Int16Array(7).fill(99);
    const written = interleavePcm16(
      [new Float32Array([1, 0, -1]), new Float32Array([-1, 0.5])],
      out,
      1,
    );
    expect(written).toBe(4);
    expect([...out]).toEqual([99, 32767, -32768, 0, 16384, 99, 99]);
    expect(interleavePcm16([new Float32Array([1, 1, 1])], new Int16Array(2))).toBe(2);
    expect(interleavePcm16([], new Int16Array(2))).toBe(0);
  });
});

describe('WAV files', () => {
  it('writes a PCM header that names the format and the data that follows it', () => {
    const bytes = encodeWav({ sampleRate: 48000, channels: 2 }, [
      new Int16Array([1, -1, 256, -256]),
      new Int16Array([32767, -32768]),
    ]);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(kWavHeader_bytes + 12);
    expect(ascii(bytes, 0, 4)).toBe('RIFF');
    expect(view.getUint32(4, true)).toBe(bytes.length - 8);
    expect(ascii(bytes, 8, 8)).toBe('WAVEfmt ');
    expect(view.getUint32(16, true)).toBe(16);
    expect(view.getUint16(20, true)).toBe(1); // PCM
    expect(view.getUint16(22, true)).toBe(2);
    expect(view.getUint32(24, true)).toBe(48000);
    expect(view.getUint32(28, true)).toBe(48000 * 4);
    expect(view.getUint16(32, true)).toBe(4);
    expect(view.getUint16(34, true)).toBe(16);
    expect(ascii(bytes, 36, 4)).toBe('data');
    expect(view.getUint32(40, true)).toBe(12);
    const samples = [0, 1, 2, 3, 4, 5].map((i) => view.getInt16(kWavHeader_bytes + 2 * i, true));
    expect(samples).toEqual([1, -1, 256, -256, 32767, -32768]);
    // Little-endian on the wire, whatever the machine.
    expect([...bytes.subarray(kWavHeader_bytes + 4, kWavHeader_bytes + 6)]).toEqual([0x00, 0x01]);
  });

  it('writes an empty take as a header alone', () => {
    const bytes = encodeWav({ sampleRate: 44100, channels: 1 }, []);
    expect(bytes.length).toBe(kWavHeader_bytes);
    expect(new DataView(bytes.buffer).getUint32(40, true)).toBe(0);
  });

  it.each([
    [{ sampleRate: 0, channels: 1 }, [], 'sample rate 0'],
    [{ sampleRate: 44100.5, channels: 1 }, [], 'sample rate 44100.5'],
    [{ sampleRate: 48000, channels: 0 }, [], '0 channels'],
    [{ sampleRate: 48000, channels: 2 }, [new Int16Array(3)], 'not whole 2-channel frames'],
  ])('refuses %o', (format, chunks, message) => {
    expect(() => encodeWav(format, chunks)).toThrow(message);
  });
});

// A web view's media objects, as far as the probe touches them.
interface FakeView {
  canPlay?: string;
  recorder?: 'absent' | 'throws' | 'silent' | 'gives bytes';
  worklet?: 'absent' | 'refused' | 'loads';
}

function fakeHost(view: FakeView): ProbeHost {
  const recorderKind = view.recorder ?? 'throws';
  class FakeRecorder {
    state = 'inactive';
    ondataavailable: ((event: { data: { size: number } }) => void) | null = null;
    onerror: ((event: Event) => void) | null = null;
    constructor() {
      if (recorderKind === 'throws')
        throw new Error('The MediaRecorder is unsupported on this platform');
    }
    start() {
      this.state = 'recording';
    }
    requestData() {
      if (recorderKind === 'gives bytes')
        queueMicrotask(() => this.ondataavailable?.({ data: { size: 120 } }));
    }
    stop() {
      this.state = 'inactive';
    }
  }
  class FakeContext {
    audioWorklet =
      view.worklet === 'absent'
        ? undefined
        : {
            addModule: async () => {
              if (view.worklet === 'refused') throw new Error('refused by the page policy');
            },
          };
    createMediaStreamDestination() {
      return { stream: {} };
    }
    async close() {}
  }
  return {
    canPlayType: (type) => (type.startsWith('video/mp4') ? (view.canPlay ?? '') : 'maybe'),
    MediaRecorder:
      recorderKind === 'absent'
        ? undefined
        : (FakeRecorder as unknown as new (stream: MediaStream) => MediaRecorder),
    AudioContext: FakeContext as unknown as new () => AudioContext,
  };
}

describe('the media probe', () => {
  it.each<[string, FakeView, object]>([
    [
      "the desktop's web view without the decoders",
      { canPlay: '', recorder: 'throws', worklet: 'loads' },
      {
        recordingPlayback: { usable: false, reason: 'no H.264/AAC decoder' },
        mediaRecorder: {
          usable: false,
          reason: 'The MediaRecorder is unsupported on this platform',
        },
        audioWorklet: { usable: true },
      },
    ],
    [
      'a web view with everything',
      { canPlay: 'probably', recorder: 'gives bytes', worklet: 'loads' },
      {
        recordingPlayback: { usable: true },
        mediaRecorder: { usable: true },
        audioWorklet: { usable: true },
      },
    ],
    [
      'a recorder that is made but never gives bytes, and no worklet',
      { canPlay: 'maybe', recorder: 'silent', worklet: 'absent' },
      {
        recordingPlayback: { usable: true },
        mediaRecorder: { usable: false, reason: 'the recorder gave no data' },
        audioWorklet: { usable: false, reason: 'no audio worklet' },
      },
    ],
    [
      'no recorder at all, and a worklet the page may not load',
      { canPlay: '', recorder: 'absent', worklet: 'refused' },
      {
        mediaRecorder: { usable: false, reason: 'no MediaRecorder' },
        audioWorklet: { usable: false, reason: 'refused by the page policy' },
      },
    ],
  ])('%s', async (_name, view, expected) => {
    const found = await probeMediaCapabilities(fakeHost(view));
    expect(found).toMatchObject(expected);
    expect(found.canPlay.recordingMp4).toBe(view.canPlay);
  });
});
