// Files the pages save through the native side, shown in their folder
// afterwards.
import { errorMessage } from '../telemetry/report';
import { invoke as nativeInvoke } from '../native';
import { invoke } from '../telemetry/invoke';

// The native error as an error: its text, or a fixed one when it has none.
function nativeFailure(error: unknown, fallback: string): Error {
  if (error instanceof Error) return error;
  const text = typeof error === 'string' ? error : errorMessage(error);
  return new Error(text && text !== 'undefined' && text !== 'null' ? text : fallback);
}

export async function saveZuvoDownload(url: string, filename: string): Promise<string> {
  try {
    return await invoke<string>('save_zuvo_download', { url, filename });
  } catch (error) {
    throw nativeFailure(error, 'Download failed');
  }
}

export async function saveAccountExport(json: string, filename: string): Promise<string> {
  try {
    return await invoke<string>('save_account_export', { json, filename });
  } catch (error) {
    throw nativeFailure(error, 'Export failed');
  }
}

// Showing the file is a courtesy: the file is saved whatever happens here.
export async function revealSaved(path: string): Promise<void> {
  await nativeInvoke('plugin:opener|reveal_item_in_dir', { path }).catch(() => {});
}

// A file the browser itself saves (its download folder, its own prompt).
export function saveBrowserDownload(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
