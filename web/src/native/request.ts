import {
  emitCommand,
  type BridgeKind,
  type EventHandler,
  type HeaderInit,
  type InvokeArgs,
  type NativeBridge,
  type Unlisten,
} from './types';

// fetch refuses header values with bytes outside tab and 0x20-0x7E; such a
// header is left out instead of failing the whole call.
const sendableValue = /^[\t\x20-\x7e]*$/;

export function sendableHeaders(init: HeaderInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!init) return out;
  const pairs: Iterable<[string, string]> =
    init instanceof Headers ? init.entries() : Array.isArray(init) ? init : Object.entries(init);
  for (const [name, value] of pairs) {
    const text = String(value);
    if (sendableValue.test(text)) out[name.toLowerCase()] = text;
  }
  return out;
}

export type EncodedBody =
  | { kind: 'json'; contentType: 'application/json'; text: string; args: unknown }
  | { kind: 'bytes'; contentType: 'application/octet-stream'; bytes: ArrayBuffer };

function copyOf(view: ArrayBufferView): ArrayBuffer {
  const copy = new Uint8Array(view.byteLength);
  copy.set(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
  return copy.buffer;
}

// Raw bytes travel as an ArrayBuffer: a Blob body stalls the shell's reading
// of the request, so it is read here first.
export async function encodeBody(args: InvokeArgs): Promise<EncodedBody> {
  if (args instanceof ArrayBuffer) {
    return { kind: 'bytes', contentType: 'application/octet-stream', bytes: args };
  }
  if (ArrayBuffer.isView(args)) {
    return { kind: 'bytes', contentType: 'application/octet-stream', bytes: copyOf(args) };
  }
  if (typeof Blob !== 'undefined' && args instanceof Blob) {
    return {
      kind: 'bytes',
      contentType: 'application/octet-stream',
      bytes: await args.arrayBuffer(),
    };
  }
  const value = args ?? {};
  return {
    kind: 'json',
    contentType: 'application/json',
    text: JSON.stringify(value),
    args: value,
  };
}

// The text a failed call rejects with.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The event half of a bridge that reaches the native side by `invoke` and
// hears it through `subscribe`: events to every window or to one label travel
// as the emit command.
export function bridgeOver(
  kind: BridgeKind,
  host: { label: string; subscribe(fn: (event: string, payload: unknown) => void): () => void },
  invoke: NativeBridge['invoke'],
): NativeBridge {
  function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const unsubscribe = host.subscribe((name, payload) => {
      if (name === event) handler({ event: name, payload: payload as T });
    });
    return Promise.resolve(unsubscribe);
  }

  return {
    kind,
    label: host.label,
    invoke,
    listen,
    emit: async (event, payload) => {
      await invoke(emitCommand, { event, payload: payload ?? null, target: null });
    },
    emitTo: async (target, event, payload) => {
      await invoke(emitCommand, { event, payload: payload ?? null, target });
    },
  };
}
