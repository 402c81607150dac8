// All native access of the pages goes through this module.
import { mockBridge } from './mock';
import { noBridge } from './none';
import { shellBridge } from './shell';
import type {
  EventHandler,
  InvokeArgs,
  InvokeOptions,
  MockHost,
  NativeBridge,
  ShellHost,
  Unlisten,
} from './types';

export type * from './types';

declare global {
  interface Window {
    __zuvorNative?: ShellHost;
    __zuvorMock?: MockHost;
  }
}

// The shell's host object wins; a mock host is used only outside the shell.
export function detectBridge(win: Window = window): NativeBridge {
  if (win.__zuvorNative) return shellBridge(win.__zuvorNative);
  if (win.__zuvorMock) return mockBridge(win.__zuvorMock);
  return noBridge();
}

let current: NativeBridge | null = null;

// Chosen on first use, so a host installed before the page's scripts counts.
export function bridge(): NativeBridge {
  current ??= detectBridge();
  return current;
}

export function invoke<T = unknown>(
  command: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  return bridge().invoke<T>(command, args, options);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emitTo(target, event, payload);
}

export function windowLabel(): string | null {
  return bridge().label;
}
