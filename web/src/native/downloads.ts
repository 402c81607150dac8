// Files a page saves go into the user's Downloads folder through the native
// side, which never writes over a file: a taken name becomes "name (1).ext"
// and so on. The page never lets the web view download by itself (it
// would replace a file of the same name without asking).
import { invoke } from './index';
import { revealItemInDir } from './opener';

// Saves `bytes` as `filename` (or its first free numbered form) and answers
// the saved file's path. The name travels percent-encoded: request
// headers hold printable ASCII only.
export async function saveFileToDownloads(bytes: Uint8Array, filename: string): Promise<string> {
  return invoke<string>('save_file_to_downloads', bytes, {
    headers: { 'x-zuvor-filename': encodeURIComponent(filename) },
  });
}

// Saves, then shows the file in its folder; the file is saved whether or
// not the file manager opens.
export async function saveAndReveal(bytes: Uint8Array, filename: string): Promise<string> {
  const path = await saveFileToDownloads(bytes, filename);
  await revealItemInDir(path).catch(() => {});
  return path;
}
