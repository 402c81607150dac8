// Files dropped onto the main window: each is checked by its name's media
// type, then handed on by path when it is large (it is sent from where it
// lies and never read into the page) or as bytes when it is small (the
// import review of the still captures finishes it). One rule for every
// drop, so a file is never uploaded twice.
import { invoke } from '../native';
import { currentWindow } from '../native/window';
import { isSupportedMediaType, mediaFamily, normalizeMediaType } from '../records/mediaTypes';

// Above this a dropped file goes by path.
export const kDropByPath_bytes = 26_214_400;

export type DroppedFile =
  | { kind: 'path'; path: string; name: string; type: string; size: number }
  | { kind: 'bytes'; bytes: Uint8Array; name: string; type: string };

export const dropFileName = (path: string) => path.split(/[\\/]/).pop() || path;

export async function readDrop(
  paths: readonly string[],
): Promise<{ files: DroppedFile[]; rejected: string[] }> {
  const files: DroppedFile[] = [];
  const rejected: string[] = [];
  for (const path of paths) {
    const name = dropFileName(path);
    const type = normalizeMediaType('', name);
    if (!isSupportedMediaType(type) || mediaFamily(type) === null) {
      rejected.push(name);
      continue;
    }
    try {
      const meta = await invoke<{ size_bytes?: unknown }>('file_metadata', { path });
      const size = Number(meta?.size_bytes);
      if (!(size > 0)) throw new Error('empty');
      if (size > kDropByPath_bytes) {
        files.push({ kind: 'path', path, name, type, size });
      } else {
        const bytes = new Uint8Array(await invoke<ArrayBuffer>('fs_read_bytes', { path }));
        files.push({ kind: 'bytes', bytes, name, type });
      }
    } catch {
      rejected.push(name);
    }
  }
  return { files, rejected };
}

// Follows the window's drag and drop; answers the function that stops.
export function registerDragDrop(
  onFiles: (drop: { files: DroppedFile[]; rejected: string[] }) => void,
  onDragging: (dragging: boolean) => void,
): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  currentWindow()
    .onDragDropEvent((event) => {
      if (event.type === 'enter' || event.type === 'over') onDragging(true);
      else if (event.type === 'leave') onDragging(false);
      else {
        onDragging(false);
        void readDrop(event.paths).then((drop) => !stopped && onFiles(drop));
      }
    })
    .then(
      (unlisten) => {
        if (stopped) unlisten();
        else stop = unlisten;
      },
      () => {},
    );
  return () => {
    stopped = true;
    stop?.();
  };
}
