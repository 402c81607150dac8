// The recording worker of the in-page audio recorder (a module worker):
// the page sends it the capture worklet's samples, it answers WAV files
// (recordingChunker.ts), off the page's thread.
import { RecordingChunker } from './recordingChunker';
import type { FromWorker, ToWorker } from './recordingProtocol';

// The worker scope, as far as it is used (the DOM typings are the page's).
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
};

let chunker: RecordingChunker | null = null;

function configured(): RecordingChunker {
  if (!chunker) throw new Error('recording worker: not configured');
  return chunker;
}

function handle(message: ToWorker): void {
  switch (message.kind) {
    case 'configure':
      chunker = new RecordingChunker(
        message.sampleRate,
        message.chunkDurationMs,
        message.liveChunksEnabled,
      );
      scope.postMessage({ kind: 'ready' });
      return;
    case 'frames':
      for (const chunk of configured().append(message.pcm, message.wallMs))
        scope.postMessage({ kind: 'chunk', chunk }, [chunk.bytes.buffer]);
      return;
    case 'flush': {
      const { chunk, audio } = configured().flush();
      if (chunk) scope.postMessage({ kind: 'chunk', chunk }, [chunk.bytes.buffer]);
      scope.postMessage({ kind: 'final-audio', ...audio }, [audio.bytes.buffer]);
      scope.postMessage({ kind: 'stopped' });
      return;
    }
    case 'discard':
      chunker = null;
      scope.postMessage({ kind: 'stopped' });
      return;
    default:
      throw new Error(
        `recording worker: unknown message ${JSON.stringify((message as { kind?: unknown }).kind)}`,
      );
  }
}

scope.onmessage = (event) => {
  try {
    handle(event.data);
  } catch (error) {
    scope.postMessage({
      kind: 'error',
      message: error instanceof Error ? error.message : String(error),
      fatal: true,
    });
  }
};
