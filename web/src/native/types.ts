// The one way the pages reach the native side: commands and window events.

// A command's arguments: a JSON object, or raw bytes.
export type InvokeArgs =
  Record<string, unknown> | ArrayBuffer | ArrayBufferView | Blob | null | undefined;

export type HeaderInit = Headers | Record<string, string> | Array<[string, string]>;

export interface InvokeOptions {
  // Request headers; the native side passes those named "x-zuvor-*" on.
  headers?: HeaderInit;
  // A raw answer then resolves as a RawAnswer: its bytes with the
  // "x-zuvor-*" headers the command sent beside them.
  answerHeaders?: boolean;
  // A raw answer whose body breaks off after its headers resolves with no
  // bytes (its headers stand) instead of failing the call.
  emptyOnBodyFailure?: boolean;
}

export interface RawAnswer {
  bytes: ArrayBuffer;
  // Names in lower case.
  headers: Record<string, string>;
}

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type Unlisten = () => void;

export type BridgeKind = 'shell' | 'mock' | 'none';

export interface NativeBridge {
  readonly kind: BridgeKind;
  // This window's label ("main", "recorder-controls", ...); null without a shell.
  readonly label: string | null;
  // Resolves with the command's JSON value, or an ArrayBuffer for a raw
  // answer (a RawAnswer when asked for its headers); rejects with the
  // command's error text.
  invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  // To every window.
  emit(event: string, payload?: unknown): Promise<void>;
  // To the window with this label.
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
}

// What the shell injects at document start.
export interface ShellHost {
  label: string;
  subscribe(fn: (event: string, payload: unknown) => void): () => void;
  deliver(event: string, payload: unknown): void;
}

// One call as the mock records it and hands it to its host.
export interface MockCall {
  command: string;
  // Exactly one of args (a JSON body) and bytes (a raw body) is present.
  args?: unknown;
  bytes?: number[];
  headers: Record<string, string>;
}

export type MockAnswer =
  { json: unknown } | { bytes: number[]; headers?: Record<string, string> } | { error: string };

// What a test (or a plain browser session) installs before the page loads.
export interface MockHost {
  label: string;
  // Every call, in order.
  calls: MockCall[];
  answer(call: MockCall): MockAnswer | Promise<MockAnswer>;
  subscribe(fn: (event: string, payload: unknown) => void): () => void;
}

// The command that carries an event to other windows.
export const emitCommand = '__event_emit';
