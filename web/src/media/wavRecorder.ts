// The in-page audio recorder: the microphone (or a stream the caller has)
// through the capture worklet into the recording worker, which hands out
// the take as a mono 16-bit WAV file at 16 kHz (and, when asked, live WAV
// chunks while it runs). It is the one way pages record sound: this web
// view has no usable MediaRecorder.
//
// Until the microphone's sound arrives the web view feeds the graph exact
// zeros; those are not part of the take, which begins with the first
// sound (or, for a microphone that stays silent, a few seconds after the
// start).
import workletUrl from './audioCapture.worklet.ts?worker&url';
import {
  audioCaptureProcessor,
  kLiveChunk_ms,
  type FinalAudio,
  type FramesMessage,
  type FromWorker,
  type LiveChunk,
  type ToWorker,
  type WorkletStopMessage,
} from './recordingProtocol';
import workerUrl from './recordingWorker.ts?worker&url';

// The capture worklet's address on the program's scheme.
export const captureWorkletUrl: string = workletUrl;

export interface WavRecorderOptions {
  // The microphone's constraints (default: the default microphone as the
  // web view sets it up). Ignored when `stream` is given.
  audio?: MediaTrackConstraints | true;
  // A stream to record instead of asking for the microphone; its tracks
  // stay the caller's.
  stream?: MediaStream;
  // The failure when the audio context stays suspended (the caller's words).
  suspendedMessage?: string;
  // Live chunks of `chunkDurationMs` (default 10 s), in order.
  liveChunks?: { chunkDurationMs?: number; onChunk: (chunk: LiveChunk) => void };
  // A track of the stream ended while recording (the device went away).
  onTrackEnded?: () => void;
}

export interface WavTake extends FinalAudio {
  channels: 1;
  frames: number; // in the file
}

export interface WavRecording {
  // The audio context's rate: what the microphone delivers.
  readonly sampleRate: number;
  // For meters: the graph's context and the microphone's node in it.
  readonly context: AudioContext;
  readonly source: MediaStreamAudioSourceNode;
  // Frames taken into the recording so far, at `sampleRate`.
  frames(): number;
  // While paused, what the microphone gives is left out of the take.
  pause(): void;
  resume(): void;
  // The take as a WAV file; the microphone and the audio context are
  // released whatever happens.
  stop(): Promise<WavTake>;
  // Releases everything and drops the take.
  cancel(): void;
}

// The worker has the whole take to resample on a stop: a fraction of a
// second for minutes of sound; this is for a worker that died.
const kStopWait_ms = 30000;
// The web view's capture delivers its first sound within half a second
// here (two seconds from a source that hands over its sound in blocks of
// two); a microphone that gives nothing but zeros for this long (muted at
// the device) is recorded as it is.
const kFirstSound_ms = 3000;
// The header's size in the WAV files the worker writes.
const kWavHeader_bytes = 44;

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Leaves out the exact zeros before the first sound, until it is told to
// take everything. Pure, for the tests.
export class FirstSoundGate {
  private open = false;
  get opened(): boolean {
    return this.open;
  }
  openNow(): void {
    this.open = true;
  }
  // Whether a block belongs to the take.
  admits(pcm: Float32Array): boolean {
    if (!this.open && pcm.some((sample) => sample !== 0)) this.open = true;
    return this.open;
  }
}

export async function startWavRecording(options: WavRecorderOptions = {}): Promise<WavRecording> {
  let stream = options.stream;
  const ownStream = stream === undefined;
  if (stream === undefined) {
    if (!navigator.mediaDevices?.getUserMedia)
      throw new Error('microphone: this web view offers no media capture');
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: options.audio ?? true });
    } catch (error) {
      throw new Error(`microphone: ${message(error)}`);
    }
  }
  const tracks = stream;
  const context = new AudioContext();
  let worker: Worker | null = null;
  const release = () => {
    worker?.terminate();
    void context.close().catch(() => {});
    if (ownStream) tracks.getTracks().forEach((track) => track.stop());
  };

  let node: AudioWorkletNode;
  let source: MediaStreamAudioSourceNode;
  let silence: GainNode;
  try {
    // A context made outside a user's gesture may start suspended.
    if (context.state === 'suspended') await context.resume().catch(() => {});
    if ((context.state as string) === 'suspended')
      throw new Error(options.suspendedMessage ?? 'audio capture: the audio context is suspended');
    if (!context.audioWorklet) throw new Error('audio worklet: not available');
    await context.audioWorklet.addModule(captureWorkletUrl).catch((error: unknown) => {
      throw new Error(`audio worklet: ${message(error)}`);
    });
    node = new AudioWorkletNode(context, audioCaptureProcessor, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [1],
    });
    source = context.createMediaStreamSource(stream);
    source.connect(node);
    // Joined to the output through a gain of 0, the graph pulls the node
    // and nothing is heard.
    silence = context.createGain();
    silence.gain.value = 0;
    node.connect(silence).connect(context.destination);
    worker = await spawnWorker(
      context.sampleRate,
      options.liveChunks?.chunkDurationMs ?? kLiveChunk_ms,
      options.liveChunks !== undefined,
    );
  } catch (error) {
    release();
    throw error;
  }
  const recorderWorker = worker;

  const gate = new FirstSoundGate();
  const firstSound = setTimeout(() => gate.openNow(), kFirstSound_ms);
  let frames = 0;
  let paused = false;
  let stopping = false;
  let over = false;
  let failure: string | null = null;
  let finalAudio: FinalAudio | null = null;
  let stopped: (() => void) | null = null;
  let failed: ((error: Error) => void) | null = null;

  node.port.onmessage = (event: MessageEvent<FramesMessage>) => {
    const data = event.data;
    if (data?.kind !== 'frames' || paused || stopping || over) return;
    if (!gate.admits(data.pcm)) return;
    frames += data.pcm.length;
    recorderWorker.postMessage(data satisfies ToWorker, [data.pcm.buffer]);
  };
  recorderWorker.onmessage = (event: MessageEvent<FromWorker>) => {
    const data = event.data;
    if (data.kind === 'chunk') options.liveChunks?.onChunk(data.chunk);
    else if (data.kind === 'final-audio') finalAudio = data;
    else if (data.kind === 'stopped') stopped?.();
    else if (data.kind === 'error') {
      failure = `recording worker: ${data.message}`;
      failed?.(new Error(failure));
    }
  };
  recorderWorker.onerror = (event) => {
    failure = `recording worker: ${event.message || 'failed'}`;
    failed?.(new Error(failure));
  };
  const onEnded = () => {
    if (!stopping && !over) options.onTrackEnded?.();
  };
  for (const track of stream.getAudioTracks()) track.addEventListener('ended', onEnded);

  const teardown = () => {
    over = true;
    clearTimeout(firstSound);
    for (const track of tracks.getAudioTracks()) track.removeEventListener('ended', onEnded);
    node.port.postMessage({ kind: 'stop' } satisfies WorkletStopMessage);
    node.port.onmessage = null;
    recorderWorker.onmessage = null;
    source.disconnect();
    node.disconnect();
    silence.disconnect();
    release();
  };

  return {
    sampleRate: context.sampleRate,
    context,
    source,
    frames: () => frames,
    pause() {
      paused = true;
    },
    resume() {
      paused = false;
    },
    async stop() {
      if (over || stopping) throw new Error('wav recording: already stopped');
      stopping = true;
      try {
        await new Promise<void>((resolve, reject) => {
          if (failure) {
            reject(new Error(failure));
            return;
          }
          const timer = setTimeout(
            () => reject(new Error('recording worker: no answer to the stop')),
            kStopWait_ms,
          );
          stopped = () => {
            clearTimeout(timer);
            resolve();
          };
          failed = (error) => {
            clearTimeout(timer);
            reject(error);
          };
          recorderWorker.postMessage({ kind: 'flush', reason: 'stop' } satisfies ToWorker);
        });
      } finally {
        teardown();
      }
      const audio = finalAudio as FinalAudio | null;
      if (!audio) throw new Error('recording worker: stopped without the audio');
      return {
        ...audio,
        channels: 1,
        frames: Math.max(0, (audio.bytes.length - kWavHeader_bytes) / 2),
      };
    },
    cancel() {
      if (over) return;
      recorderWorker.postMessage({ kind: 'discard' } satisfies ToWorker);
      teardown();
    },
  };
}

// The worker, configured and ready.
function spawnWorker(
  sampleRate: number,
  chunkDurationMs: number,
  liveChunksEnabled: boolean,
): Promise<Worker> {
  return new Promise<Worker>((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(workerUrl, { type: 'module' });
    } catch (error) {
      reject(new Error(`recording worker: ${message(error)}`));
      return;
    }
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new Error('recording worker: no answer to its configuration'));
    }, kStopWait_ms);
    worker.onmessage = (event: MessageEvent<FromWorker>) => {
      clearTimeout(timer);
      if (event.data.kind === 'ready') resolve(worker);
      else {
        worker.terminate();
        reject(
          new Error(
            `recording worker: ${event.data.kind === 'error' ? event.data.message : event.data.kind}`,
          ),
        );
      }
    };
    worker.onerror = (event) => {
      clearTimeout(timer);
      worker.terminate();
      reject(new Error(`recording worker: ${event.message || 'did not start'}`));
    };
    worker.postMessage({
      kind: 'configure',
      sampleRate,
      chunkDurationMs,
      liveChunksEnabled,
    } satisfies ToWorker);
  });
}
