// The capture side of the in-page audio recorder, on the audio thread: the
// node's input becomes 16-bit interleaved PCM in blocks of about a tenth of
// a second, posted (transferred) to the page. Until the microphone's
// sound arrives the web view feeds the node exact zeros; those are not
// part of the take, which begins with the first sound (or when the page
// says "begin") and is announced with {type: 'live'}. The page's "flush"
// posts what is buffered and then {type: 'flushed'}, after which the node
// takes no more.
//
// Built as a module of its own (wavRecorder.ts loads it through the
// program's scheme); only what the audio worklet scope offers is used.
import {
  pcmCaptureProcessor,
  type CaptureMessage,
  type CaptureOptions,
  type ControlMessage,
} from './captureProtocol';
import { interleavePcm16 } from './wav';

// The audio worklet scope is not in the DOM typings.
declare const sampleRate: number;
declare function registerProcessor(
  name: string,
  processor: new (options: { processorOptions?: unknown }) => object,
): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

// A tenth of a second per message: the page hears of progress often enough,
// and the audio thread posts ten times a second instead of 375.
const kBlock_s = 0.1;

class PcmCapture extends AudioWorkletProcessor {
  private readonly channels: number;
  private block: Int16Array;
  private filled = 0;
  private live = false;
  private done = false;

  constructor(options: { processorOptions?: unknown }) {
    super();
    const asked = (options.processorOptions as Partial<CaptureOptions> | undefined)?.channels;
    this.channels = asked === 2 ? 2 : 1;
    this.block = this.freshBlock();
    this.port.onmessage = (event: MessageEvent<Partial<ControlMessage>>) => {
      if (this.done) return;
      if (event.data?.type === 'begin') this.goLive();
      if (event.data?.type !== 'flush') return;
      this.post();
      this.done = true;
      this.port.postMessage({ type: 'flushed' } satisfies CaptureMessage);
    };
  }

  private freshBlock(): Int16Array {
    return new Int16Array(Math.ceil(sampleRate * kBlock_s) * this.channels);
  }

  private goLive(): void {
    if (this.live) return;
    this.live = true;
    this.port.postMessage({ type: 'live' } satisfies CaptureMessage);
  }

  private post(): void {
    if (this.filled === 0) return;
    const samples =
      this.filled === this.block.length ? this.block : this.block.slice(0, this.filled);
    this.port.postMessage({ type: 'pcm', samples } satisfies CaptureMessage, [samples.buffer]);
    this.block = this.freshBlock();
    this.filled = 0;
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.done) return false;
    const input = inputs[0];
    // No channels yet: the source has delivered nothing (not silence).
    if (!input || input.length === 0) return true;
    // The node's channel count is explicit, so the graph has mixed the
    // input to it; a mono input is taken for every channel anyway.
    const planes = Array.from({ length: this.channels }, (_, c) => input[c] ?? input[0]!);
    if (!this.live) {
      if (!planes.some((plane) => plane.some((sample) => sample !== 0))) return true;
      this.goLive();
    }
    let frames = planes[0]!.length;
    let from = 0;
    while (frames > 0) {
      const room = (this.block.length - this.filled) / this.channels;
      const take = Math.min(room, frames);
      this.filled += interleavePcm16(
        planes.map((p) => p.subarray(from, from + take)),
        this.block,
        this.filled,
      );
      from += take;
      frames -= take;
      if (this.filled === this.block.length) this.post();
    }
    return true;
  }
}

registerProcessor(pcmCaptureProcessor, PcmCapture);
