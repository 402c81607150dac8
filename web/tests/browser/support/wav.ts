// WAV files as the tests receive them (from the backend stand-in or a
// page), read and checked in Node.
import { expect } from 'vitest';

export interface Wav {
  riff: string;
  riffSize: number;
  format: string;
  audioFormat: number;
  channels: number;
  sampleRate: number;
  byteRate: number;
  blockAlign: number;
  bits: number;
  data: string;
  dataSize: number;
  samples: Int16Array;
}

export function parseWav(bytes: Buffer): Wav {
  const tag = (at: number) => bytes.toString('latin1', at, at + 4);
  const samples = new Int16Array((bytes.length - 44) / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(44 + 2 * i);
  return {
    riff: tag(0),
    riffSize: bytes.readUInt32LE(4),
    format: tag(8) + tag(12),
    audioFormat: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    sampleRate: bytes.readUInt32LE(24),
    byteRate: bytes.readUInt32LE(28),
    blockAlign: bytes.readUInt16LE(32),
    bits: bytes.readUInt16LE(34),
    data: tag(36),
    dataSize: bytes.readUInt32LE(40),
    samples,
  };
}

// A mono 16-bit PCM WAV at `rate`, whole: what every file of the recorder is.
export function expectWav(bytes: Buffer, rate: number): Wav {
  const wav = parseWav(bytes);
  expect(wav).toMatchObject({
    riff: 'RIFF',
    riffSize: bytes.length - 8,
    format: 'WAVEfmt ',
    audioFormat: 1,
    channels: 1,
    sampleRate: rate,
    byteRate: rate * 2,
    blockAlign: 2,
    bits: 16,
    data: 'data',
    dataSize: bytes.length - 44,
  });
  return wav;
}

// Zero crossings upward per second.
export function frequencyOf(samples: Int16Array, rate: number): number {
  let ups = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1]! < 0 && samples[i]! >= 0) ups++;
  return (ups * rate) / samples.length;
}
