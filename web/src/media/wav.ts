// 16-bit PCM and the WAV file around it: the sample conversion the capture
// worklet runs on the audio thread, and the file the recorder hands out.
// Pure functions, no browser objects.

export interface PcmFormat {
  sampleRate: number;
  channels: number;
}

// The 44-byte header: RIFF, a 16-byte "fmt " chunk (PCM), "data".
export const kWavHeader_bytes = 44;
const kBytesPerSample = 2;

// One float sample (-1..1, clamped) as a signed 16-bit value; the negative
// side reaches -32768, the positive 32767, so both ends are full scale.
export function pcm16(sample: number): number {
  const clamped = Number.isNaN(sample) ? 0 : Math.max(-1, Math.min(1, sample));
  return clamped < 0 ? Math.round(clamped * 0x8000) : Math.round(clamped * 0x7fff);
}

// Planar float channels (one array per channel, the shape a worklet's input
// has) into interleaved 16-bit frames, written into `out` from `at` (in
// samples). Frames beyond the shortest channel are left out. Returns the
// samples written.
export function interleavePcm16(
  channels: readonly Float32Array[],
  out: Int16Array,
  at = 0,
): number {
  const count = channels.length;
  if (count === 0) return 0;
  let frames = Math.min(...channels.map((c) => c.length));
  frames = Math.min(frames, Math.floor((out.length - at) / count));
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < count; c++) out[at + f * count + c] = pcm16(channels[c]![f]!);
  }
  return frames * count;
}

// A WAV file of interleaved 16-bit chunks, in order. Throws on a format no
// reader would take (rate or channel count out of range, a chunk that is
// not whole frames).
export function encodeWav(format: PcmFormat, chunks: readonly Int16Array[]): Uint8Array {
  const { sampleRate, channels } = format;
  if (!Number.isInteger(sampleRate) || sampleRate <= 0 || sampleRate > 0xffffffff)
    throw new Error(`wav: sample rate ${sampleRate} is not a positive integer`);
  if (!Number.isInteger(channels) || channels < 1 || channels > 0xffff)
    throw new Error(`wav: ${channels} channels`);
  let samples = 0;
  for (const chunk of chunks) {
    if (chunk.length % channels !== 0)
      throw new Error(
        `wav: a chunk of ${chunk.length} samples is not whole ${channels}-channel frames`,
      );
    samples += chunk.length;
  }
  const dataBytes = samples * kBytesPerSample;
  // The RIFF size field counts everything after itself.
  if (dataBytes + kWavHeader_bytes - 8 > 0xffffffff)
    throw new Error('wav: more than 4 GiB of audio');

  const bytes = new Uint8Array(kWavHeader_bytes + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => {
    for (let i = 0; i < value.length; i++) bytes[at + i] = value.charCodeAt(i);
  };
  const blockAlign = channels * kBytesPerSample;
  text(0, 'RIFF');
  view.setUint32(4, kWavHeader_bytes - 8 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, kBytesPerSample * 8, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  let at = kWavHeader_bytes;
  for (const chunk of chunks) {
    for (let i = 0; i < chunk.length; i++, at += 2) view.setInt16(at, chunk[i]!, true);
  }
  return bytes;
}

// A render quantum's channels mixed to mono: the mean of the channels,
// frame by frame, up to the shortest channel.
export function mixToMono(channels: readonly Float32Array[]): Float32Array {
  const frames = channels.length === 0 ? 0 : Math.min(...channels.map((c) => c.length));
  const mono = new Float32Array(frames);
  for (const channel of channels) {
    for (let i = 0; i < frames; i++) mono[i]! += channel[i]!;
  }
  if (channels.length > 1) for (let i = 0; i < frames; i++) mono[i]! /= channels.length;
  return mono;
}

// Mono 16-bit samples at another rate. Going down, each output sample is
// the mean of the input samples it stands for (which keeps what lies above
// the new rate's half from folding back into speech); going up, a straight
// line between neighbours.
export function resamplePcm16(samples: Int16Array, fromRate: number, toRate: number): Int16Array {
  if (fromRate === toRate) return samples.slice();
  const length = Math.round((samples.length * toRate) / fromRate);
  const out = new Int16Array(length);
  const ratio = fromRate / toRate;
  if (ratio > 1) {
    for (let i = 0; i < length; i++) {
      const start = Math.floor(i * ratio);
      const end = Math.max(start + 1, Math.min(samples.length, Math.floor((i + 1) * ratio)));
      let sum = 0;
      for (let j = start; j < end; j++) sum += samples[j] ?? 0;
      out[i] = Math.round(sum / (end - start));
    }
  } else {
    for (let i = 0; i < length; i++) {
      const at = i * ratio;
      const before = Math.floor(at);
      const a = samples[before] ?? 0;
      const b = samples[Math.min(before + 1, samples.length - 1)] ?? a;
      out[i] = Math.round(a + (b - a) * (at - before));
    }
  }
  return out;
}
