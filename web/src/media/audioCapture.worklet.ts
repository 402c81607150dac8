// The capture side of the in-page audio recorder, on the audio thread:
// every render quantum of the node's input, mixed to mono (the mean of its
// channels), is posted (transferred) to the page with the running sample
// offset and the wall clock. The page's "stop" ends it.
//
// Built as a module of its own (wavRecorder.ts loads it through the
// program's scheme); only what the audio worklet scope offers is used.
import {
  audioCaptureProcessor,
  type FramesMessage,
  type WorkletStopMessage,
} from './recordingProtocol';
import { mixToMono } from './wav';

// The audio worklet scope is not in the DOM typings.
declare function registerProcessor(
  name: string,
  processor: new (options: { processorOptions?: unknown }) => object,
): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

class AudioCaptureProcessor extends AudioWorkletProcessor {
  private sampleOffset = 0;
  private stopped = false;

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent<Partial<WorkletStopMessage>>) => {
      if (event.data?.kind === 'stop') this.stopped = true;
    };
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.stopped) return false;
    const input = inputs[0];
    // No channels: the source has delivered nothing yet (not silence).
    if (!input || input.length === 0) return true;
    const pcm = mixToMono(input);
    const message: FramesMessage = {
      kind: 'frames',
      pcm,
      sampleOffset: this.sampleOffset,
      wallMs: Date.now(),
    };
    // The samples' buffer goes with the message: counted first.
    this.sampleOffset += pcm.length;
    this.port.postMessage(message, [pcm.buffer]);
    return true;
  }
}

registerProcessor(audioCaptureProcessor, AudioCaptureProcessor);
