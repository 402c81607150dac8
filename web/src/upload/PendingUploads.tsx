// The uploads' window events carried into the pending-captures store, and
// the floating cards that show the uploads in flight with their retry and
// cancel wherever no page shows them itself.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  usePendingCaptures,
  usePendingEntriesShownByPage,
  type PendingCapture,
  type PendingCaptures,
} from '../pending-captures/store';
import { readableFailure } from '../api/failureText';
import { errorMessage } from '../telemetry/report';
import { uploadEvents } from './events';
import './pending-uploads.css';
import { cancelUpload, canRetryUpload, retryUpload } from './retry';

// A finished entry lingers this long so the user sees it arrive.
const kReadyLinger_ms = 5000;
// Cards shown at once; the rest are counted in one line below them, so that
// a run of captures never stacks up over the page.
const kShownCards = 3;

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
          <div
            className="zuvor-pending-upload__error"
            title={readableFailure(retryError ?? entry.errorMessage ?? '')}
          >
            {readableFailure(retryError ?? entry.errorMessage ?? '')}
          </div>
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

// Which cards come first: those that ask something of the user (a failed
// upload's Retry, a running upload's Cancel), then those still on their way,
// then the ones only waiting for the backend; newest first within each.
function urgency(entry: PendingCapture): number {
  if (entry.phase === 'failed') return 0;
  if (entry.phase === 'uploading') return 1;
  if (entry.phase === 'processing' || entry.phase === 'ready') return 3;
  return 2;
}

export function shownCards(pending: readonly PendingCapture[]): {
  shown: PendingCapture[];
  more: number;
} {
  // The list holds the entries in the order they came.
  const ordered = pending
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => urgency(a.entry) - urgency(b.entry) || b.index - a.index)
    .map(({ entry }) => entry);
  return { shown: ordered.slice(0, kShownCards), more: Math.max(0, ordered.length - kShownCards) };
}

// The uploads that no page shows on its own: on the library's home page its
// grid has cards for most of them, and those are left out here.
export function PendingUploads() {
  const { pending } = usePendingCaptures();
  const shownByPage = usePendingEntriesShownByPage();
  const left = pending.filter((entry) => !shownByPage.has(entry.localId));
  if (left.length === 0) return null;
  const { shown, more } = shownCards(left);
  return (
    <section
      className="zuvor-pending-uploads"
      aria-label="Uploads"
      data-zuvor-part="pending-uploads"
    >
      <ul>
        {shown.map((entry) => (
          <PendingCard key={entry.localId} entry={entry} />
        ))}
      </ul>
      {more > 0 && (
        <div className="zuvor-pending-uploads__more" data-zuvor-part="pending-uploads-more">
          {more === 1 ? '1 more upload' : `${more} more uploads`}
        </div>
      )}
    </section>
  );
}
