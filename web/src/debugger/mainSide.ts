// The main window's side of the debugger: the click recorder, the storage
// instrumentation, the rows of the backend's own caches, the answer to the
// debugger's snapshot requests and the shortcut that opens the debugger.
import { cacheRegistry } from '../api/cacheRegistry';
import { emitTo, listen } from '../native';
import { invoke } from '../telemetry/invoke';
import { createClickRecorder } from './clickRecorder';
import {
  debuggerLabel,
  snapshotRequestEvent,
  snapshotResponseEvent,
  type DebugSnapshot,
  type SnapshotRequest,
} from './protocol';

export const clickRecorder = createClickRecorder();

// Caches the backend keeps; named here so that a stale-state report shows
// where else a value can come from.
const backendCaches = [
  { name: 'backend-edge-cache', key: 'share-pages', layer: 'edge' },
  { name: 'backend-memory-cache', key: 'api-responses', layer: 'memory' },
  { name: 'backend-token-cache', key: 'owner-tokens', layer: 'db-token' },
];

export function snapshotFor(request: SnapshotRequest | null | undefined): DebugSnapshot {
  const requestId =
    typeof request?.requestId === 'string' && request.requestId
      ? request.requestId
      : crypto.randomUUID();
  return {
    requestId,
    generatedAt: Date.now(),
    cache: cacheRegistry().dump(),
    clicks: clickRecorder.read(),
  };
}

export function isDebuggerShortcut(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && event.shiftKey && event.code === 'KeyD';
}

let installed = false;

export function installDebuggerHooks(win: Window = window): void {
  if (installed) return;
  installed = true;
  clickRecorder.install();
  cacheRegistry().watchStorage();
  cacheRegistry().registerSource('backend-caches', () =>
    backendCaches.map((cache) => ({
      ...cache,
      status: 'uncached',
      note: 'kept by the backend; the desktop cannot read it',
    })),
  );
  void listen<SnapshotRequest | null>(snapshotRequestEvent, ({ payload }) => {
    void emitTo(debuggerLabel, snapshotResponseEvent, snapshotFor(payload)).catch(() => {});
  }).catch(() => {});
  win.addEventListener('keydown', (event) => {
    if (!isDebuggerShortcut(event)) return;
    event.preventDefault();
    void invoke('show_debugger_window').catch(() => {});
  });
}
