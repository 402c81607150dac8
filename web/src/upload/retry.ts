// The uploads that can run again: a function per temporary id that repeats
// the upload with the state it remembered (above all the share it already
// created, so that a retry never makes a second one).
import { invoke } from '../native';

export const nothingToRetry = 'Nothing to retry. The original recording is no longer available.';

export interface UploadResult {
  shareId: string;
  viewerUrl: string;
  sizeBytes: number;
}

type Retry = () => Promise<UploadResult>;

const registry = new Map<string, Retry>();

export function registerRetry(tempId: string, retry: Retry): void {
  registry.set(tempId, retry);
}

export function forgetRetry(tempId: string): void {
  registry.delete(tempId);
}

export function canRetryUpload(tempId: string): boolean {
  return registry.has(tempId);
}

export function retryUpload(tempId: string): Promise<UploadResult> {
  const retry = registry.get(tempId);
  if (!retry) return Promise.reject(new Error(nothingToRetry));
  return retry();
}

// The native side ends the transfer; the upload then fails as cancelled.
export async function cancelUpload(tempId: string): Promise<void> {
  await invoke('cancel_upload', { tempId }).catch(() => {});
}
