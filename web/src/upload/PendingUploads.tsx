// The uploads' window events carried into the pending-captures store, and
// the cards that show the uploads in flight with their retry and cancel.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  usePendingCaptures,
  type PendingCapture,
  type PendingCaptures,
} from '../pending-captures/store';
import { errorMessage } from '../telemetry/report';
import { uploadEvents } from './events';
import './pending-uploads.css';
import { cancelUpload, canRetryUpload, retryUpload } from './retry';

// A finished entry lingers this long so the user sees it arrive.
const kReadyLinger_ms = 5000;

type Detail = Record<string, unknown> & { tempId?: unknown };

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
const number = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

function defined<T extends object>(fields: T): Partial<T> {
  return Object.fromEntries(
    Object.entries(fields).filter(([, value]) => value !== undefined),
  ) as Partial<T>;
}

export function applyUploadEvent(store: PendingCaptures, name: string, detail: Detail): void {
  const tempId = text(detail.tempId);
  if (!tempId) return;
  switch (name) {
    case uploadEvents.starting:
      store.add({
        localId: tempId,
        contentType: text(detail.contentType) ?? 'application/octet-stream',
        phase: 'preparing',
        title: text(detail.title) || 'Uploading…',
        ...defined({
          durationMs: number(detail.durationMs),
          totalBytes: number(detail.sizeBytes),
          localPreviewUri: text(detail.localPreviewUri),
        }),
      });
      return;
    case uploadEvents.meta:
      store.update(
        tempId,
        defined({
          title: text(detail.title),
          totalBytes: number(detail.sizeBytes),
          localPreviewUri: text(detail.localPreviewUri),
        }),
      );
      return;
    case uploadEvents.phase:
      if (text(detail.phase))
        store.update(tempId, { phase: text(detail.phase)!, errorMessage: undefined });
      return;
    case uploadEvents.progress: {
      const total = number(detail.total) ?? 0;
      store.update(tempId, {
        phase: 'uploading',
        uploadedBytes: number(detail.uploaded) ?? 0,
        ...(total > 0 ? { totalBytes: total } : {}),
      });
      return;
    }
    case uploadEvents.zuvoCreated:
    case uploadEvents.shareCreated:
      if (text(detail.shareId)) store.update(tempId, { shareId: text(detail.shareId)! });
      return;
    case uploadEvents.failed:
      store.update(tempId, {
        phase: 'failed',
        errorMessage: text(detail.error) ?? 'Upload failed',
      });
      return;
  }
}

// Entries marked ready by the library are dropped once they have been seen.
export function staleReady(pending: PendingCapture[], now: number): PendingCapture[] {
  return pending.filter((e) => e.phase === 'ready' && now - (e.updatedAt ?? 0) > kReadyLinger_ms);
}

export function UploadEventBridge() {
  const store = usePendingCaptures();
  const latest = useRef(store);
  useLayoutEffect(() => {
    latest.current = store;
  });
  useEffect(() => {
    const names = [
      uploadEvents.starting,
      uploadEvents.meta,
      uploadEvents.phase,
      uploadEvents.progress,
      uploadEvents.zuvoCreated,
      uploadEvents.shareCreated,
      uploadEvents.failed,
    ];
    // Each change an upload makes also sweeps out what the library has
    // marked ready and the user has had time to see.
    const listener = (event: Event) => {
      const store = latest.current;
      for (const entry of staleReady(store.pending, Date.now())) store.remove(entry.localId);
      applyUploadEvent(store, event.type, ((event as CustomEvent).detail ?? {}) as Detail);
    };
    for (const name of names) window.addEventListener(name, listener);
    return () => {
      for (const name of names) window.removeEventListener(name, listener);
    };
  }, [latest]);
  return null;
}

const phaseLabels: Record<string, string> = {
  preparing: 'Preparing…',
  creating: 'Creating…',
  uploading: 'Uploading…',
  finalizing: 'Finalizing…',
  processing: 'Processing…',
  ready: 'Ready',
  failed: 'Failed',
};

function PendingCard({ entry }: { entry: PendingCapture }) {
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);
  const total = entry.totalBytes ?? 0;
  const fraction = total > 0 ? Math.min(1, (entry.uploadedBytes ?? 0) / total) : 0;
  const failed = entry.phase === 'failed';
  const retry = () => {
    setRetrying(true);
    setRetryError(null);
    retryUpload(entry.localId)
      .catch((error: unknown) => setRetryError(errorMessage(error)))
      .finally(() => setRetrying(false));
  };
  return (
    <li
      className="zuvor-pending-upload"
      data-zuvor-part="pending-upload"
      data-phase={entry.phase}
      data-temp-id={entry.localId}
    >
      {entry.localPreviewUri ? (
        <img className="zuvor-pending-upload__preview" src={entry.localPreviewUri} alt="" />
      ) : (
        <div className="zuvor-pending-upload__preview" aria-hidden />
      )}
      <div className="zuvor-pending-upload__body">
        <div className="zuvor-pending-upload__title">{entry.title ?? 'Uploading…'}</div>
        <div className="zuvor-pending-upload__status">
          {phaseLabels[entry.phase] ?? entry.phase}
          {entry.phase === 'uploading' && total > 0 ? ` ${Math.round(fraction * 100)}%` : ''}
        </div>
        {entry.phase === 'uploading' && (
          <div
            className="zuvor-pending-upload__bar"
            role="progressbar"
            aria-valuenow={Math.round(fraction * 100)}
          >
            <div style={{ width: `${fraction * 100}%` }} />
          </div>
        )}
        {failed && (
          <div className="zuvor-pending-upload__error">{retryError ?? entry.errorMessage}</div>
        )}
      </div>
      {failed && canRetryUpload(entry.localId) && (
        <button type="button" onClick={retry} disabled={retrying}>
          {retrying ? 'Retrying…' : 'Retry'}
        </button>
      )}
      {entry.phase === 'uploading' && (
        <button type="button" onClick={() => void cancelUpload(entry.localId)}>
          Cancel
        </button>
      )}
    </li>
  );
}

export function PendingUploads() {
  const { pending } = usePendingCaptures();
  if (pending.length === 0) return null;
  return (
    <section
      className="zuvor-pending-uploads"
      aria-label="Uploads"
      data-zuvor-part="pending-uploads"
    >
      <ul>
        {pending.map((entry) => (
          <PendingCard key={entry.localId} entry={entry} />
        ))}
      </ul>
    </section>
  );
}
