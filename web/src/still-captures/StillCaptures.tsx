// The still-image and import captures of the main page: screenshots and
// files picked from disk go to the upload pipeline; the creation context
// reaches them through its flows.
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import type { CaptureFlows, CreatedZuvo, ScreenshotSource } from '../capture/creationTypes';
import type { WindowInfo } from '../native/capture';
import { invoke } from '../telemetry/invoke';
import { isSupportedMediaType, mediaFamily, normalizeMediaType } from '../records/mediaTypes';
import { useSession } from '../main-window/session';
import { errorMessage } from '../telemetry/report';
import { fileNameOf, uploadFilePathShare, uploadImageShare, type UploadDeps } from '../upload';
import { screenshotRecord } from './screenshots';
import './still-captures.css';

// Long enough to read a short line, short enough not to sit over the next one.
const kToast_ms = 3000;
export const unsupportedImport = "Zuvor can't import that file type yet.";

export function kilobytes(bytes: number): string {
  return `${Math.round(bytes / 1024)} KB`;
}

interface Toast {
  text: string;
  kind: 'ok' | 'error';
}

export interface StillCaptures {
  flows: CaptureFlows;
  // The dialogs and messages of these flows, mounted beside the children.
  overlay: ReactNode;
}

export function useStillCaptures(): StillCaptures {
  const session = useSession();
  const tokens = session.tokens;
  const deps = useMemo<UploadDeps>(() => ({ tokens }), [tokens]);
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback((text: string, kind: Toast['kind']) => {
    clearTimeout(timer.current);
    setToast({ text, kind });
    timer.current = setTimeout(() => setToast(null), kToast_ms);
  }, []);

  const uploadImage = useCallback(
    async (
      bytes: Uint8Array,
      source: ScreenshotSource,
      window?: WindowInfo,
    ): Promise<CreatedZuvo> => {
      const record = screenshotRecord(bytes, source, window);
      const result = await uploadImageShare(deps, record);
      return { shareId: result.shareId };
    },
    [deps],
  );

  const importFile = useCallback(() => {
    void (async () => {
      const path = await invoke<string | null>('pick_import_file');
      if (path === null || path === undefined) return;
      const type = normalizeMediaType('', fileNameOf(path));
      if (!isSupportedMediaType(type) || mediaFamily(type) === null)
        throw new Error(unsupportedImport);
      const result = await uploadFilePathShare(deps, path);
      show(`Uploaded • ${kilobytes(result.sizeBytes)}`, 'ok');
    })().catch((error: unknown) => show(errorMessage(error) || 'Import failed', 'error'));
  }, [deps, show]);

  const flows = useMemo<CaptureFlows>(
    () => ({ uploadImage, importFile }),
    [uploadImage, importFile],
  );

  const overlay = toast ? (
    <div
      role="status"
      data-zuvor-part="still-capture-toast"
      className={`zuvor-still-toast zuvor-still-toast--${toast.kind}`}
    >
      {toast.text}
    </div>
  ) : null;
  return { flows, overlay };
}
