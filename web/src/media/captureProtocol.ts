// What the page and the capture worklet (pcmCapture.worklet.ts) say to each
// other over the node's port.

// The processor's registered name.
export const pcmCaptureProcessor = 'zuvor-pcm-capture';

export interface CaptureOptions {
  // 1 or 2; the graph mixes the microphone to this many channels.
  channels: number;
}

// Page to worklet: "begin" takes the input from now on even if it has been
// nothing but zeros so far; "flush" posts what is buffered and stops
// taking input.
export interface ControlMessage {
  type: 'begin' | 'flush';
}

// Worklet to page: "live" once the input carries sound (or the page said
// "begin"), interleaved 16-bit frames from then on, and the end after a
// flush.
export type CaptureMessage =
  { type: 'live' } | { type: 'pcm'; samples: Int16Array } | { type: 'flushed' };
