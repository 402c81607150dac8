// The main window's answer to a request to open a Zuvo (the post-capture
// panel's "Open", a Zuvo link): an image opens at once in the annotation
// editor over the window, and "Save" keeps the annotated picture as the
// Zuvo's new file; the other kinds have no detail view here yet, so their
// request is answered at once with that, and the panel says it instead of
// waiting for an answer that never comes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, type TokenProvider } from '../api';
import { readableFailure } from '../api/failureText';
import { imageSizeFromBytes } from '../helpers/imageSize';
import { AnnotationEditor, type EditorHandle } from '../image-editor/AnnotationEditor';
import { invoke } from '../native';
import { isWebp } from '../previews/ladder';
import { mediaFamily } from '../records/mediaTypes';
import { uploadTargetSchema, type ShareRecord } from '../records/schemas';
import { errorMessage, lifecycleBreadcrumb, reportFailure } from '../telemetry/report';
import { deleteTempFile, storageRefOf, writeTempFile } from '../upload';
import { contentUrl } from '../upload/followUp';
import { openShareDetailEvent, pendingOpenShareKey, type OpenShareRequest } from './openShare';
import './open-share.css';

export const openedEvent = 'zuvor:open-share-detail-opened';
export const detailViewMissing = "This zuvo's details can't be opened here yet.";
export const openFailed = "Couldn't open this zuvo.";
export const imageLoadFailed = "Couldn't load image for annotation";
export const unsupportedAnnotation = "This image format can't be annotated yet.";

// Before each try to read the share: a Zuvo just completed may not be
// readable at once.
const kFetchWaits_ms = [0, 250, 500, 1000, 1500, 2000];
// A request left in session storage is for this window's last few minutes.
const kPendingMaxAge_ms = 300_000;
// Long enough to read a short line.
const kToast_ms = 3500;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The request left for the library: the window global first, else the
// session entry while it is recent. Both are cleared.
export function takePendingOpenShare(now: number, win: Window = window): OpenShareRequest | null {
  const held = win.__zuvorPendingOpenShareDetail;
  delete win.__zuvorPendingOpenShareDetail;
  let stored: string | null = null;
  try {
    stored = win.sessionStorage.getItem(pendingOpenShareKey);
    win.sessionStorage.removeItem(pendingOpenShareKey);
  } catch {
    // Without session storage only the global carries it.
  }
  if (held && typeof held.shareId === 'string' && held.shareId !== '') return held;
  try {
    const parsed = stored ? (JSON.parse(stored) as Partial<OpenShareRequest>) : null;
    if (!parsed || typeof parsed.shareId !== 'string' || parsed.shareId === '') return null;
    if (typeof parsed.createdAt !== 'number' || now - parsed.createdAt > kPendingMaxAge_ms) {
      return null;
    }
    return {
      shareId: parsed.shareId,
      action: parsed.action === 'annotate' ? 'annotate' : 'detail',
      createdAt: parsed.createdAt,
      ...(typeof parsed.requestId === 'string' ? { requestId: parsed.requestId } : {}),
    };
  } catch {
    return null;
  }
}

// The share, tried again while it may still appear (not found, or a
// server failure); any other refusal ends the tries at once.
async function fetchShare(tokens: TokenProvider, shareId: string): Promise<ShareRecord> {
  let last: unknown = null;
  for (const wait_ms of kFetchWaits_ms) {
    if (wait_ms > 0) await sleep(wait_ms);
    try {
      const share = await api.getShare(tokens, shareId);
      if (share) return share;
    } catch (error) {
      last = error;
      const status = (error as { status?: unknown }).status;
      if (typeof status === 'number' && status !== 404 && status < 500) break;
    }
  }
  throw last instanceof Error ? last : new Error(openFailed);
}

function dataUrlBytes(url: string): Uint8Array | null {
  const match = /^data:image\/[\w.+-]+;base64,(.*)$/s.exec(url);
  if (!match) return null;
  try {
    return Uint8Array.from(atob(match[1] ?? ''), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

// The picture to annotate: the panel's own copy when it sent one, else the
// stored file, read with the owner's token.
async function imageBytes(share: ShareRecord, previewUrl: string | undefined): Promise<Uint8Array> {
  const local = previewUrl ? dataUrlBytes(previewUrl) : null;
  if (local && local.byteLength > 0) return local;
  const response = await api.fetchShareContent(contentUrl(share.viewerUrl, share.ownerToken));
  if (response.status === 401 || response.status === 403) {
    reportFailure(new Error(`content ${response.status}`), 'owner_token_gate_fallthrough', {
      status: response.status,
      shareId: share.id,
    });
  }
  if (!response.ok) throw new Error(`content: HTTP ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.byteLength === 0) throw new Error('content: empty file');
  return bytes;
}

// What the bytes are: an editor asked for one type may have made another
// (this web view encodes PNG where WebP is asked for).
function imageTypeOf(bytes: Uint8Array, fallback: string): string {
  if (isWebp(bytes)) return 'image/webp';
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return 'image/png';
  }
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
  return fallback;
}

const annotatedExtensions: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
};

export function annotatableType(contentType: string): string | null {
  const type = contentType.split(';')[0]!.trim().toLowerCase();
  return type in annotatedExtensions ? type : null;
}

// The annotated picture becomes the Zuvo's file; the one it replaces is
// kept as a prior version.
async function replaceWithAnnotated(
  tokens: TokenProvider,
  share: ShareRecord,
  bytes: Uint8Array,
  contentType: string,
): Promise<void> {
  const note = 'Annotated screenshot';
  const size = imageSizeFromBytes(bytes, contentType);
  const known = size ? { width: size.width, height: size.height } : {};
  const answer = (await api.startReplace(tokens, share.id, {
    contentType,
    sizeBytes: bytes.byteLength,
    ...known,
    note,
  })) as { upload?: unknown } | null;
  const parsed = uploadTargetSchema.safeParse(answer?.upload);
  if (!parsed.success) throw new Error('replace: no upload target');
  const target = parsed.data;
  const path = await writeTempFile(bytes, annotatedExtensions[contentType] ?? 'bin');
  try {
    const resumable = target.kind === 'resumable';
    const stored = await invoke<{ status: number; body: string }>('upload_file_to_storage', {
      url: resumable ? target.sessionUri : target.url,
      filePath: path,
      headers: resumable ? { 'content-type': contentType } : target.headers,
      tempId: null,
      resumable,
    });
    if (stored.status < 200 || stored.status > 299) {
      throw new Error(
        `Storage upload ${stored.status}: ${String(stored.body ?? '').slice(0, 200)}`,
      );
    }
    const storageRef = storageRefOf(target, stored);
    await api.completeReplace(tokens, share.id, { storageRef, note, ...known });
  } finally {
    void deleteTempFile(path);
  }
}

interface Annotating {
  share: ShareRecord;
  bytes: Uint8Array;
  type: string;
}

function AnnotateShare({
  tokens,
  open,
  onClose,
  onSaved,
}: {
  tokens: TokenProvider;
  open: Annotating;
  onClose: () => void;
  onSaved: () => void;
}) {
  const src = useMemo(
    () => URL.createObjectURL(new Blob([open.bytes as BlobPart], { type: open.type })),
    [open],
  );
  useEffect(() => () => URL.revokeObjectURL(src), [src]);
  const editor = useRef<EditorHandle | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const title = open.share.title?.trim() || 'Screenshot';

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !saving) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, saving]);

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      const wanted = annotatableType(open.share.contentType);
      if (!wanted) throw new Error(unsupportedAnnotation);
      const rendered = (await editor.current?.renderBytes()) ?? open.bytes;
      await replaceWithAnnotated(tokens, open.share, rendered, imageTypeOf(rendered, wanted));
      onSaved();
    } catch (failure) {
      reportFailure(failure, 'annotation_save', { shareId: open.share.id });
      setError(readableFailure(errorMessage(failure)) || "Couldn't save annotation");
      setSaving(false);
    }
  };

  return (
    <div
      className="zuvor-annotate-share"
      role="dialog"
      aria-modal="true"
      aria-label="Annotate screenshot"
      data-zuvor-part="annotate-share"
    >
      <div className="zuvor-annotate-share__bar">
        <strong>Annotate screenshot</strong>
        <span className="zuvor-annotate-share__title" title={title}>
          {title}
        </span>
        {error && (
          <span className="zuvor-annotate-share__error" role="alert" title={error}>
            {error}
          </span>
        )}
        <button type="button" onClick={onClose} disabled={saving}>
          Cancel
        </button>
        <button
          type="button"
          className="zuvor-annotate-share__save"
          onClick={() => void save()}
          disabled={saving}
        >
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
      <div className="zuvor-annotate-share__editor">
        <AnnotationEditor
          src={src}
          alt={title}
          bytes={open.bytes}
          outputType={annotatableType(open.share.contentType) ?? 'image/webp'}
          editorRef={editor}
          onError={(message) => {
            reportFailure(new Error(message), 'annotator_load');
            setError(`Annotation tool failed: ${message}`);
          }}
        />
      </div>
    </div>
  );
}

// Mounted once in the signed-in shell.
export function OpenShareAnswer({ tokens }: { tokens: TokenProvider }) {
  const [open, setOpen] = useState<Annotating | null>(null);
  const [toast, setToast] = useState<{ text: string; ok: boolean } | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const say = useCallback((text: string, ok: boolean) => {
    clearTimeout(toastTimer.current);
    setToast({ text, ok });
    toastTimer.current = setTimeout(() => setToast(null), kToast_ms);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const answer = useCallback(
    async (request: OpenShareRequest) => {
      const action = request.action === 'annotate' ? 'annotate' : 'detail';
      const { shareId } = request;
      const requestId = request.requestId ?? null;
      lifecycleBreadcrumb('open_share_detail_intent', {
        shareId,
        action,
        requestId,
        hasPreviewUrl: request.previewUrl !== undefined,
      });
      const reply = (ok: boolean, error?: string) =>
        window.dispatchEvent(
          new CustomEvent(openedEvent, {
            detail: { shareId, action, requestId, ok, ...(error ? { error } : {}) },
          }),
        );
      try {
        if (action === 'detail') throw new Error(detailViewMissing);
        const share = await fetchShare(tokens, shareId);
        const type = annotatableType(share.contentType);
        if (mediaFamily(share.contentType) !== 'image' || !type) {
          throw new Error(type ? detailViewMissing : unsupportedAnnotation);
        }
        let bytes: Uint8Array;
        try {
          bytes = await imageBytes(share, request.previewUrl);
        } catch (failure) {
          reportFailure(failure, 'open_share_annotation_bytes', { shareId });
          throw new Error(imageLoadFailed, { cause: failure });
        }
        setOpen({ share, bytes, type: imageTypeOf(bytes, type) });
        reply(true);
      } catch (failure) {
        const error = errorMessage(failure) || openFailed;
        lifecycleBreadcrumb('open_share_detail_failed', { shareId, action, requestId, error });
        say(readableFailure(error) || openFailed, false);
        reply(false, readableFailure(error) || openFailed);
      }
    },
    [tokens, say],
  );

  useEffect(() => {
    const onRequest = (event: Event) => {
      const request = (event as CustomEvent<OpenShareRequest | null>).detail;
      if (!request || typeof request.shareId !== 'string' || request.shareId === '') return;
      // Heard here, it is no longer left for a page that mounts later.
      takePendingOpenShare(Date.now());
      void answer(request);
    };
    window.addEventListener(openShareDetailEvent, onRequest);
    // A request left before this was mounted (the page was loading, or
    // reloaded), taken on the next turn.
    const left = setTimeout(() => {
      const pending = takePendingOpenShare(Date.now());
      if (pending) void answer(pending);
    }, 0);
    return () => {
      clearTimeout(left);
      window.removeEventListener(openShareDetailEvent, onRequest);
    };
  }, [answer]);

  return (
    <>
      {open && (
        <AnnotateShare
          key={open.share.id}
          tokens={tokens}
          open={open}
          onClose={() => setOpen(null)}
          onSaved={() => {
            setOpen(null);
            say('Annotation saved', true);
          }}
        />
      )}
      {toast && (
        <div
          className="zuvor-open-share-toast"
          data-ok={toast.ok}
          role="status"
          data-zuvor-part="open-share-toast"
        >
          {toast.text}
        </div>
      )}
    </>
  );
}
