// What the in-page audio recorder's three parts say to each other: the
// page, the capture worklet on the audio thread (audioCapture.worklet.ts)
// and the recording worker (recordingWorker.ts) that turns the samples into
// WAV files.

// The worklet's registered name.
export const audioCaptureProcessor = 'audio-capture-processor';

// The rates the worker takes: every rate an audio context runs at here.
export const kWorkerSampleRates_hz = [48000, 44100, 32000, 24000, 22050, 16000] as const;
// The whole take is handed out at this rate: enough for speech, and a third
// of the bytes of a 48 kHz file.
export const kFinalSampleRate_hz = 16000;
// A live chunk holds this much of the take.
export const kLiveChunk_ms = 10000;
export const wavMime = 'audio/wav';

// Worklet to page: every render quantum, mixed to mono.
export interface FramesMessage {
  kind: 'frames';
  pcm: Float32Array; // transferred
  sampleOffset: number; // of the first sample, from the node's start
  wallMs: number; // the wall clock when the quantum was taken
}
// Page to worklet.
export interface WorkletStopMessage {
  kind: 'stop';
}

export interface LiveChunk {
  index: number; // from 0
  bytes: Uint8Array; // a WAV file at the input rate
  mime: typeof wavMime;
  startMs: number;
  endMs: number;
  startedAtWallMs: number;
  final: boolean;
}

export interface FinalAudio {
  bytes: Uint8Array; // a WAV file
  mime: typeof wavMime;
  durationMs: number;
  sampleRate: typeof kFinalSampleRate_hz;
}

export type ToWorker =
  | { kind: 'configure'; sampleRate: number; chunkDurationMs: number; liveChunksEnabled: boolean }
  | FramesMessage
  | { kind: 'flush'; reason: 'stop' }
  | { kind: 'discard' };

export type FromWorker =
  | { kind: 'ready' }
  | { kind: 'chunk'; chunk: LiveChunk }
  | ({ kind: 'final-audio' } & FinalAudio)
  | { kind: 'stopped' }
  | { kind: 'error'; message: string; fatal: true };
