// The still-image and import captures of the main page: screenshots and
// files picked from disk go to the upload pipeline; the creation context
// reaches them through its flows.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { CaptureFlows, CreatedZuvo, ScreenshotSource } from '../capture/creationTypes';
import type { WindowInfo } from '../native/capture';
import { Toast, type ToastMessage } from '../components/Toast';
import { invoke } from '../telemetry/invoke';
import { isSupportedMediaType, mediaFamily, normalizeMediaType } from '../records/mediaTypes';
import { useSession } from '../main-window/session';
import { readableFailure } from '../api/failureText';
import { errorMessage } from '../telemetry/report';
import { imageSizeFromBytes } from '../helpers/imageSize';
import { isWebp } from '../previews/ladder';
import { ImportDialog, type ImportItem, type ImportReview } from '../review-dialogs/ImportDialog';
import { ScreenshotDialog, type ScreenshotReview } from '../review-dialogs/ScreenshotDialog';
import {
  fileNameOf,
  uploadFilePathShare,
  uploadFileShare,
  uploadImageShare,
  type UploadDeps,
} from '../upload';
import { clipboardStamp, importKind, pastedFile, readClipboardFile } from './clipboard';
import { PhotoDialog, type Photo } from './PhotoDialog';
import { screenshotRecord } from './screenshots';
import './still-captures.css';

// Long enough to read a short line, short enough not to sit over the next one.
const kToast_ms = 3000;
export const unsupportedImport = "Zuvor can't import that file type yet.";
export const nothingOnClipboard = 'Clipboard does not contain an image or text Zuvor can upload.';
export const blockedClipboard =
  'Clipboard access was blocked. Press Paste while Zuvor is focused, or try again from the desktop app.';
export const unimportableClipboard = 'Clipboard contains a file type Zuvor cannot import.';

// The type an image's bytes really are: an editor asked for WebP may have
// made something else.
export function sniffImageType(bytes: Uint8Array, fallback: string): string {
  if (isWebp(bytes)) return 'image/webp';
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return 'image/png';
  }
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
  return fallback;
}

export function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return Boolean(el.closest('input, textarea, [contenteditable]')) || el.isContentEditable;
}

// Whether a paste carries anything worth looking at, decided at once so the
// default action can still be cancelled.
function mayHoldImport(data: DataTransfer): boolean {
  if (data.files.length > 0) return true;
  if ([...(data.items ?? [])].some((item) => item.kind === 'file')) return true;
  return (data.getData('text/markdown') || data.getData('text/plain')).trim() !== '';
}

async function importItemOf(file: File, now = new Date()): Promise<ImportItem> {
  const mime = normalizeMediaType(file.type, file.name);
  const kind = importKind(mime);
  if (!kind) throw new Error(unimportableClipboard);
  return {
    bytes: new Uint8Array(await file.arrayBuffer()),
    mime,
    kind,
    filename: file.name || `Clipboard ${clipboardStamp(now)}`,
  };
}

export function kilobytes(bytes: number): string {
  return `${Math.round(bytes / 1024)} KB`;
}

interface StillToast extends ToastMessage {
  kind: 'ok' | 'error';
}

export interface StillCaptures {
  flows: CaptureFlows;
  // The dialogs and messages of these flows, mounted beside the children.
  overlay: ReactNode;
}

// `refusal`: why no capture can start now (then a paste says so instead of
// importing), or null.
export function useStillCaptures(refusal: string | null = null): StillCaptures {
  const session = useSession();
  const refusalRef = useRef(refusal);
  useEffect(() => {
    refusalRef.current = refusal;
  }, [refusal]);
  const tokens = session.tokens;
  const deps = useMemo<UploadDeps>(() => ({ tokens }), [tokens]);
  const [toast, setToast] = useState<StillToast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback((text: string, kind: StillToast['kind']) => {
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
    })().catch((error: unknown) =>
      show(readableFailure(errorMessage(error)) || 'Import failed', 'error'),
    );
  }, [deps, show]);

  // Imports waiting for review; the first one is shown.
  const [queue, setQueue] = useState<ImportItem[]>([]);
  const [recording, setRecording] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [photo, setPhoto] = useState(false);
  const blocked = useRef(false);
  useEffect(() => {
    blocked.current = queue.length > 0 || recording || uploading || photo;
  }, [queue, recording, uploading, photo]);
  useEffect(() => {
    const started = () => setRecording(true);
    const ended = () => setRecording(false);
    window.addEventListener('zuvor:recorder-session-started', started);
    window.addEventListener('zuvor:recorder-session-ended', ended);
    return () => {
      window.removeEventListener('zuvor:recorder-session-started', started);
      window.removeEventListener('zuvor:recorder-session-ended', ended);
    };
  }, []);

  const enqueue = useCallback(
    (file: File) =>
      importItemOf(file).then(
        (item) => setQueue((old) => [...old, item]),
        (error: unknown) => show(errorMessage(error) || 'Clipboard import failed', 'error'),
      ),
    [show],
  );
  // A small file dropped onto the library joins the queue as a paste does.
  useEffect(() => {
    const dropped = (event: Event) => {
      const file = (event as CustomEvent<{ file?: unknown }>).detail?.file;
      if (file instanceof File) void enqueue(file);
    };
    window.addEventListener('zuvor:import-dropped-file', dropped);
    return () => window.removeEventListener('zuvor:import-dropped-file', dropped);
  }, [enqueue]);
  const readFailure = useCallback(
    (error: unknown) => {
      const name = error instanceof Error ? error.name : '';
      if (
        name === 'NotAllowedError' ||
        name === 'SecurityError' ||
        /not allowed|permission|denied/i.test(errorMessage(error))
      ) {
        show(blockedClipboard, 'error');
      } else show(errorMessage(error) || 'Clipboard read failed.', 'error');
    },
    [show],
  );

  const createFromClipboard = useCallback(() => {
    readClipboardFile().then((read) => {
      if (read.kind === 'none') show(nothingOnClipboard, 'error');
      else void enqueue(read.file);
    }, readFailure);
  }, [enqueue, readFailure, show]);

  useEffect(() => {
    const onPaste = (event: ClipboardEvent) => {
      if (isEditable(event.target) || blocked.current || !event.clipboardData) return;
      const data = event.clipboardData;
      if (!mayHoldImport(data)) return;
      event.preventDefault();
      if (refusalRef.current) return show(refusalRef.current, 'error');
      pastedFile(data).then((file) => {
        if (file) void enqueue(file);
      }, readFailure);
    };
    window.addEventListener('paste', onPaste);
    return () => window.removeEventListener('paste', onPaste);
  }, [enqueue, readFailure, show]);

  const drop = () => setQueue((old) => old.slice(1));
  const uploaded = async (run: () => Promise<{ sizeBytes: number }>, fromQueue = true) => {
    if (fromQueue) drop();
    setUploading(true);
    try {
      const result = await run();
      show(`Uploaded • ${kilobytes(result.sizeBytes)}`, 'ok');
    } catch (error) {
      show(readableFailure(errorMessage(error)) || 'Upload failed', 'error');
    } finally {
      setUploading(false);
    }
  };
  const confirmImage = (item: ImportItem, review: ScreenshotReview) =>
    uploaded(() => {
      const mimeType = sniffImageType(review.imageBytes, item.mime);
      const size = imageSizeFromBytes(review.imageBytes, mimeType);
      return uploadImageShare(
        deps,
        {
          bytes: review.imageBytes,
          mimeType,
          width: size?.width ?? 0,
          height: size?.height ?? 0,
          scope: 'region',
          titleHint: item.filename,
        },
        { title: review.title, description: review.description, voice: review.voice },
      );
    });
  const confirmImport = (review: ImportReview) =>
    uploaded(() =>
      uploadFileShare(
        deps,
        new File([review.bytes as BlobPart], review.filename, { type: review.mime }),
        { title: review.title, description: review.description },
      ),
    );

  const openPhotoDialog = useCallback(() => setPhoto(true), []);
  const photoTaken = (taken: Photo | null) => {
    setPhoto(false);
    if (!taken) return;
    void uploaded(() => uploadImageShare(deps, taken.record, { title: 'Camera photo' }), false);
  };

  const flows = useMemo<CaptureFlows>(
    () => ({ uploadImage, importFile, createFromClipboard, openPhotoDialog }),
    [uploadImage, importFile, createFromClipboard, openPhotoDialog],
  );
  const first = queue[0];
  const dialog = !first ? null : first.kind === 'image' ? (
    <ScreenshotDialog
      key={first.filename}
      tokens={tokens}
      bytes={first.bytes}
      type={first.mime}
      onConfirm={(review) => confirmImage(first, review)}
      onCancel={drop}
    />
  ) : (
    <ImportDialog
      key={first.filename}
      tokens={tokens}
      item={first}
      onConfirm={confirmImport}
      onCancel={drop}
    />
  );

  const message = toast ? <Toast part="still-capture-toast" toast={toast} /> : null;
  return {
    flows,
    overlay: (
      <>
        {dialog}
        {photo && <PhotoDialog onDone={photoTaken} />}
        {message}
      </>
    ),
  };
}
