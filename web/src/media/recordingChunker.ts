// What the recording worker does with the samples it is sent, without the
// worker around it: the whole take kept as 16-bit samples and handed out
// at the end as a 16 kHz WAV file, and, when live chunks are on, the take
// cut into WAV files of a fixed length as it comes.
import {
  kFinalSampleRate_hz,
  kWorkerSampleRates_hz,
  wavMime,
  type FinalAudio,
  type LiveChunk,
} from './recordingProtocol';
import { encodeWav, pcm16, resamplePcm16 } from './wav';

function toPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = pcm16(samples[i]!);
  return out;
}

function joined(parts: readonly Int16Array[], length: number): Int16Array {
  if (parts.length === 1 && parts[0]!.length === length) return parts[0]!;
  const out = new Int16Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export class RecordingChunker {
  readonly sampleRate: number;
  // Samples per live chunk.
  readonly threshold: number;
  private readonly liveChunks: boolean;
  private take: Int16Array[] = [];
  private takeLength = 0;
  private live: Int16Array[] = [];
  private liveLength = 0;
  // The wall clock of the live buffer's first sample.
  private liveStartedAtWallMs = 0;
  // Samples already handed out in chunks.
  private emitted = 0;
  private nextIndex = 0;

  constructor(sampleRate: number, chunkDurationMs: number, liveChunksEnabled: boolean) {
    if (!(kWorkerSampleRates_hz as readonly number[]).includes(sampleRate))
      throw new Error(`recording worker: sample rate ${sampleRate} is not one it takes`);
    this.sampleRate = sampleRate;
    this.threshold = Math.max(1, Math.round((sampleRate * chunkDurationMs) / 1000));
    this.liveChunks = liveChunksEnabled;
  }

  // The take so far, in samples at the input rate.
  get samples(): number {
    return this.takeLength;
  }

  // One block of mono samples taken at `wallMs`; answers the live chunks it
  // completed.
  append(pcm: Float32Array, wallMs: number): LiveChunk[] {
    if (pcm.length === 0) return [];
    const block = toPcm16(pcm);
    this.take.push(block);
    this.takeLength += block.length;
    if (!this.liveChunks) return [];
    if (this.liveLength === 0) this.liveStartedAtWallMs = wallMs;
    this.live.push(block);
    this.liveLength += block.length;
    const chunks: LiveChunk[] = [];
    while (this.liveLength >= this.threshold) {
      const all = joined(this.live, this.liveLength);
      chunks.push(this.chunk(all.subarray(0, this.threshold), false));
      const rest = all.slice(this.threshold);
      this.live = rest.length > 0 ? [rest] : [];
      this.liveLength = rest.length;
      // The rest begins within this block (a chunk is cut as soon as one
      // is full, so less than a chunk was waiting before it).
      this.liveStartedAtWallMs = wallMs + ((block.length - rest.length) / this.sampleRate) * 1000;
    }
    return chunks;
  }

  private chunk(samples: Int16Array, final: boolean): LiveChunk {
    const startMs = (this.emitted / this.sampleRate) * 1000;
    this.emitted += samples.length;
    return {
      index: this.nextIndex++,
      bytes: encodeWav({ sampleRate: this.sampleRate, channels: 1 }, [samples]),
      mime: wavMime,
      startMs,
      endMs: (this.emitted / this.sampleRate) * 1000,
      startedAtWallMs: this.liveStartedAtWallMs,
      final,
    };
  }

  // The end of the take: the last live chunk (when live chunks are on and
  // samples are left) and the whole take at 16 kHz. The take is cleared.
  flush(): { chunk: LiveChunk | null; audio: FinalAudio } {
    let chunk: LiveChunk | null = null;
    if (this.liveChunks && this.liveLength > 0) {
      chunk = this.chunk(joined(this.live, this.liveLength), true);
      this.live = [];
      this.liveLength = 0;
    }
    const whole = joined(this.take, this.takeLength);
    const durationMs = Math.round((this.takeLength / this.sampleRate) * 1000);
    this.take = [];
    this.takeLength = 0;
    const resampled = resamplePcm16(whole, this.sampleRate, kFinalSampleRate_hz);
    return {
      chunk,
      audio: {
        bytes: encodeWav({ sampleRate: kFinalSampleRate_hz, channels: 1 }, [resampled]),
        mime: wavMime,
        durationMs,
        sampleRate: kFinalSampleRate_hz,
      },
    };
  }
}
