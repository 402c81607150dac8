// The in-page audio recorder: the microphone (or a stream the caller has)
// through the capture worklet into a 16-bit PCM WAV at the audio context's
// own rate. It is the way to record sound in this web view, which has no
// usable MediaRecorder. The start resolves once the microphone's sound
// flows; the take is kept in memory until the stop.
import { pcmCaptureProcessor, type CaptureMessage, type CaptureOptions } from './captureProtocol';
import workletUrl from './pcmCapture.worklet.ts?worker&url';
import { encodeWav } from './wav';

// The capture worklet's address on the program's scheme.
export const captureWorkletUrl: string = workletUrl;

export interface WavRecorderOptions {
  channels?: 1 | 2;
  // The microphone's constraints (default: the default microphone as the
  // web view sets it up). Ignored when `stream` is given.
  audio?: MediaTrackConstraints | true;
  // A stream to record instead of asking for the microphone; its tracks
  // stay the caller's.
  stream?: MediaStream;
}

export interface WavTake {
  bytes: Uint8Array; // the whole file
  sampleRate: number;
  channels: number;
  frames: number;
}

export interface WavRecording {
  readonly sampleRate: number;
  readonly channels: number;
  // Frames recorded so far (they arrive in blocks of a tenth of a second).
  frames(): number;
  // The take as a WAV file; the microphone and the audio context are
  // released whatever happens.
  stop(): Promise<WavTake>;
  // Releases everything and drops the take.
  cancel(): void;
}

// The worklet answers a flush within one render quantum of a running
// context; this is for one that stopped running under us.
const kFlushWait_ms = 3000;
// The web view's capture delivers its first sound within half a second
// here; a microphone that gives nothing but zeros for this long (muted at
// the device) is recorded as it is.
const kFirstSound_ms = 3000;

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function startWavRecording(options: WavRecorderOptions = {}): Promise<WavRecording> {
  const channels = options.channels ?? 1;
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
  const release = () => {
    void context.close().catch(() => {});
    if (ownStream) tracks.getTracks().forEach((track) => track.stop());
  };

  let node: AudioWorkletNode;
  try {
    if (!context.audioWorklet) throw new Error('audio worklet: not available');
    await context.audioWorklet.addModule(captureWorkletUrl).catch((error: unknown) => {
      throw new Error(`audio worklet: ${message(error)}`);
    });
    const processorOptions: CaptureOptions = { channels };
    node = new AudioWorkletNode(context, pcmCaptureProcessor, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [channels],
      channelCount: channels,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions,
    });
    context.createMediaStreamSource(stream).connect(node);
    // The node writes silence; joined to the output, the graph pulls it.
    node.connect(context.destination);
    // A context made outside a user's gesture may start suspended.
    if (context.state !== 'running') await context.resume();
  } catch (error) {
    release();
    throw error;
  }

  const chunks: Int16Array[] = [];
  let samples = 0;
  let flushed: (() => void) | null = null;
  let live: (() => void) | null = null;
  const sounding = new Promise<void>((resolve) => (live = resolve));
  node.port.onmessage = (event: MessageEvent<CaptureMessage>) => {
    if (event.data.type === 'pcm') {
      chunks.push(event.data.samples);
      samples += event.data.samples.length;
    } else if (event.data.type === 'live') {
      live?.();
    } else if (event.data.type === 'flushed') {
      flushed?.();
    }
  };
  // The take begins with the microphone's first sound: a recording shown
  // as running is recording.
  const begin = setTimeout(() => node.port.postMessage({ type: 'begin' }), kFirstSound_ms);
  await sounding;
  clearTimeout(begin);
  let over = false;
  const finish = () => {
    over = true;
    node.port.onmessage = null;
    node.disconnect();
    release();
  };

  return {
    sampleRate: context.sampleRate,
    channels,
    frames: () => samples / channels,
    async stop() {
      if (over) throw new Error('wav recording: already stopped');
      try {
        await new Promise<void>((resolve, reject) => {
          const timer = setTimeout(
            () => reject(new Error('audio worklet: no answer to the stop')),
            kFlushWait_ms,
          );
          flushed = () => {
            clearTimeout(timer);
            resolve();
          };
          node.port.postMessage({ type: 'flush' });
        });
      } finally {
        finish();
      }
      const format = { sampleRate: context.sampleRate, channels };
      return { bytes: encodeWav(format, chunks), ...format, frames: samples / channels };
    },
    cancel() {
      if (!over) finish();
      chunks.length = 0;
    },
  };
}
