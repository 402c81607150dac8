// The in-page audio recorder driven directly: a take of the microphone
// through the worklet and the worker, and the worker's own protocol.
import type { FromWorker, ToWorker } from '../../../src/media/recordingProtocol';
import workerUrl from '../../../src/media/recordingWorker.ts?worker&url';
import { startWavRecording } from '../../../src/media/wavRecorder';

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000)
    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

// What the worker answers, in order, with the bytes as lengths and the
// WAV files as base64.
type Answer = Record<string, unknown>;
function summary(message: FromWorker): Answer {
  if (message.kind === 'chunk') {
    const { bytes, ...rest } = message.chunk;
    return { kind: 'chunk', ...rest, wav: base64(bytes) };
  }
  if (message.kind === 'final-audio') {
    const { bytes, ...rest } = message;
    return { ...rest, wav: base64(bytes) };
  }
  return { ...message };
}

// Sends the messages (a `{sine: seconds}` entry stands for a "frames"
// message of a 440 Hz tone at the configured rate, in blocks of 128) and
// answers everything the worker said until `until` or an error.
function talkToWorker(
  messages: Array<ToWorker | { sine: number; rate: number; wallMs: number }>,
  until: FromWorker['kind'],
): Promise<Answer[]> {
  const worker = new Worker(workerUrl, { type: 'module' });
  const heard: Answer[] = [];
  return new Promise<Answer[]>((resolve) => {
    worker.onmessage = (event: MessageEvent<FromWorker>) => {
      heard.push(summary(event.data));
      if (event.data.kind === until || event.data.kind === 'error') {
        worker.terminate();
        resolve(heard);
      }
    };
    let offset = 0;
    for (const message of messages) {
      if ('sine' in message) {
        const count = Math.round(message.sine * message.rate);
        for (let at = 0; at < count; at += 128) {
          const pcm = Float32Array.from(
            { length: Math.min(128, count - at) },
            (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * (offset + i)) / message.rate),
          );
          const wallMs = message.wallMs + (offset / message.rate) * 1000;
          const length = pcm.length; // the buffer goes with the message
          worker.postMessage({ kind: 'frames', pcm, sampleOffset: offset, wallMs }, [pcm.buffer]);
          offset += length;
        }
      } else worker.postMessage(message);
    }
  });
}

export const audioHarness = {
  talkToWorker,
  // A take of the default (Chromium's fake) microphone of `ms` of sound.
  async recordWav(ms: number) {
    const recording = await startWavRecording({ audio: true });
    const wanted = (recording.sampleRate * ms) / 1000;
    await new Promise<void>((resolve) => {
      const check = () => (recording.frames() >= wanted ? resolve() : setTimeout(check, 20));
      check();
    });
    const inputFrames = recording.frames();
    const take = await recording.stop();
    return {
      contextRate: recording.sampleRate,
      inputFrames,
      mime: take.mime,
      sampleRate: take.sampleRate,
      durationMs: take.durationMs,
      frames: take.frames,
      wav: base64(take.bytes),
      // The context is closed with the stop.
      contextState: recording.context.state,
    };
  },
};
