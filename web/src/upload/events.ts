// The page-wide window events of the uploads, which the library's pending
// list follows, and the temporary ids that name one upload in all of them.

export const uploadEvents = {
  starting: 'zuvor:upload-starting',
  meta: 'zuvor:upload-meta',
  phase: 'zuvor:upload-phase',
  progress: 'zuvor:upload-progress-tagged',
  zuvoCreated: 'zuvor:zuvo-created',
  shareCreated: 'zuvor:share-created',
  failed: 'zuvor:upload-failed',
  captureComplete: 'zuvor:capture-complete',
} as const;

// What the native side sends while it sends a file to storage.
export const nativeProgressEvent = 'zuvor:upload-progress';

export type UploadPhase = 'creating' | 'uploading' | 'finalizing' | 'processing';

export interface UploadStartingDetail {
  tempId: string;
  contentType: string;
  title?: string;
  durationMs?: number;
  sizeBytes?: number;
  localPreviewUri?: string;
}

export interface UploadMetaDetail {
  tempId: string;
  title?: string;
  sizeBytes?: number;
  localPreviewUri?: string;
}

export interface UploadProgressDetail {
  tempId: string;
  uploaded: number;
  total: number;
}

export function fire(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

let counter = 0;

// "pending-upload-<epoch ms>-<counter>": unique in the page even for two
// uploads started in the same millisecond.
export function newTempId(now = Date.now()): string {
  counter += 1;
  return `pending-upload-${now}-${counter}`;
}
