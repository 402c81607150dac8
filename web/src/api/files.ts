// Files the pages save through the native side, shown in their folder
// afterwards.
import { errorMessage } from '../telemetry/report';
import { invoke as nativeInvoke } from '../native';
import { saveFileToDownloads } from '../native/downloads';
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

// A file the page holds, saved in Downloads beside a file of the same name,
// never over it, then shown in its folder.
export async function saveToDownloads(blob: Blob, filename: string): Promise<string> {
  let path: string;
  try {
    path = await saveFileToDownloads(new Uint8Array(await blob.arrayBuffer()), filename);
  } catch (error) {
    throw nativeFailure(error, 'Save failed');
  }
  await revealSaved(path);
  return path;
}
