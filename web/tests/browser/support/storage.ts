// The program's upload commands as the native side carries them out, for
// the browser tests: temporary files kept in memory, and each storage
// upload a real PUT (from the test process) to the URL the page gives,
// with exactly the headers it gives, progress events sent into the page
// before and after the body. A gate holds chosen PUTs until the test lets
// them go, so a test can look at the page mid-upload.
import { readFileSync, statSync } from 'node:fs';
import type { MockCall } from '../../../src/native/types';
import type { Answerer, OpenPage } from './rig';

export interface StoragePut {
  url: string;
  headers: Record<string, string>;
  bytes: Buffer;
  tempId: string | null;
  status: number;
}

export interface MockStorage {
  answers: Record<string, Answerer>;
  puts: StoragePut[];
  tempFiles: Map<string, Buffer>;
  deleted: string[];
  // The page that gets the progress events.
  attach(page: OpenPage): void;
  // Holds the next PUT after its first progress event until `release`.
  holdNextPut(): { reached: Promise<void>; release: () => void };
  // The path `pick_import_file` answers next (null: the user cancelled).
  pick(path: string | null): void;
}

export function mockStorage(): MockStorage {
  let page: OpenPage | null = null;
  let picked: string | null = null;
  let counter = 0;
  let hold: { reach: () => void; gate: Promise<void> } | null = null;
  const storage: MockStorage = {
    puts: [],
    tempFiles: new Map(),
    deleted: [],
    attach: (open) => {
      page = open;
    },
    holdNextPut() {
      let reach!: () => void;
      let release!: () => void;
      const reached = new Promise<void>((resolve) => (reach = resolve));
      const gate = new Promise<void>((resolve) => (release = resolve));
      hold = { reach, gate };
      return { reached, release };
    },
    pick: (path) => {
      picked = path;
    },
    answers: {
      write_upload_temp_file: (call: MockCall) => {
        const ext = call.headers['x-zuvor-extension'] ?? 'bin';
        const path = `/tmp/zuvor-upload-${++counter}.${ext}`;
        storage.tempFiles.set(path, Buffer.from(call.bytes ?? []));
        return { json: path };
      },
      delete_upload_temp_file: (call: MockCall) => {
        const { filePath } = call.args as { filePath: string };
        storage.deleted.push(filePath);
        storage.tempFiles.delete(filePath);
        return { json: null };
      },
      file_metadata: (call: MockCall) => {
        const { path } = call.args as { path: string };
        try {
          return { json: { size_bytes: statSync(path).size } };
        } catch {
          return { error: `stat ${path}: No such file or directory` };
        }
      },
      pick_import_file: () => ({ json: picked }),
      tray_record_zuvo: { json: null },
      cancel_upload: { json: null },
      upload_file_to_storage: async (call: MockCall) => {
        const { url, filePath, headers, tempId } = call.args as {
          url: string;
          filePath: string;
          headers: Record<string, string>;
          tempId?: string;
        };
        const bytes = storage.tempFiles.get(filePath) ?? readFileSync(filePath);
        const total = bytes.length;
        const progress = (uploaded: number) =>
          page?.fire('zuvor:upload-progress', { uploaded, total, temp_id: tempId ?? null });
        await progress(Math.floor(total / 2));
        const held = hold;
        hold = null;
        if (held) {
          held.reach();
          await held.gate;
        }
        const response = await fetch(url, { method: 'PUT', headers, body: new Uint8Array(bytes) });
        const body = await response.text();
        storage.puts.push({
          url,
          headers,
          bytes,
          tempId: tempId ?? null,
          status: response.status,
        });
        if (response.ok) await progress(total);
        return { json: { status: response.status, body } };
      },
    },
  };
  return storage;
}
