// What passes between the debugger window and the main window's page.
import type { CacheDump } from '../api/cacheRegistry';
import type { ClickRecord } from './clickRecorder';

export const snapshotRequestEvent = 'zuvor:debugger:snapshot-request';
export const snapshotResponseEvent = 'zuvor:debugger:snapshot-response';
export const debuggerLabel = 'debugger';
export const mainLabel = 'main';

export interface SnapshotRequest {
  requestId?: string;
}

export interface DebugSnapshot {
  requestId: string;
  generatedAt: number;
  cache: CacheDump;
  clicks: ClickRecord[];
}
