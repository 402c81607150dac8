// The card of a capture still on its way: what the upload pipeline is doing
// with it, how far the bytes are, and what the user can do about it (cancel
// a running upload; retry or discard a failed one).
import { useState } from 'react';
import { Icon } from '../components/Icon';
import type { PendingCapture } from '../pending-captures/store';
import { readableFailure } from '../api/failureText';
import { kindInfo, kindOf } from './rules';

// Byte counts older than this say nothing about the current rate.
const kRateWindow_ms = 4000;

interface PhaseLook {
  label: string;
  bar: boolean;
  spinner: boolean;
}

export function phaseLook(entry: PendingCapture): PhaseLook {
  const spin = (label: string) => ({ label, bar: false, spinner: true });
  switch (entry.phase) {
    case 'preparing':
      return spin('Saving recording…');
    case 'creating':
      return spin('Preparing upload…');
    case 'uploading':
      return { label: 'Uploading…', bar: true, spinner: false };
    case 'finalizing':
      return spin('Finishing upload…');
    case 'processing': {
      const phase = entry.processingPhase;
      if (phase === 'saving_segments') return spin('Saving recording segments...');
      if (phase === 'transcribing') return spin('Transcribing audio…');
      if (phase === 'describing') return spin('Generating title & summary…');
      if (phase === 'thumbnailing') return spin('Generating thumbnail…');
      return spin(kindOf(entry.contentType) === 'documents' ? 'Almost ready…' : 'Processing…');
    }
    case 'ready':
      return { label: 'Ready', bar: false, spinner: false };
    case 'failed':
      return { label: entry.errorMessage || 'Upload failed', bar: false, spinner: false };
    default:
      return spin('Processing…');
  }
}

export function percentOf(entry: PendingCapture): number {
  const total = entry.totalBytes ?? 0;
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round(((entry.uploadedBytes ?? 0) / total) * 100));
}

// 512 B, 12 KB, 3.4 MB, 120 MB.
export function pendingSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${Math.round(kb)} KB`;
  const mb = kb / 1024;
  return mb < 100 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

export function timeLeftLabel(seconds: number): string {
  const s = Math.max(1, Math.round(seconds));
  if (s < 60) return `~${s}s left`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const rest = s % 60;
    return rest > 0 ? `~${m}m ${rest}s left` : `~${m}m left`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m > 0 ? `~${h}h ${m}m left` : `~${h}h left`;
}

export interface ByteSample {
  at: number;
  bytes: number;
}

// Seconds left from the samples of the last few seconds (null while there
// are too few, or they do not rise).
export function secondsLeft(
  samples: readonly ByteSample[],
  total: number,
  uploaded: number,
): number | null {
  if (samples.length < 2) return null;
  const first = samples[0]!;
  const last = samples[samples.length - 1]!;
  const gained = last.bytes - first.bytes;
  if (gained <= 0) return null;
  const rate = (gained / Math.max(1, last.at - first.at)) * 1000;
  return (total - uploaded) / rate;
}

export interface PendingCardProps {
  entry: PendingCapture;
  canRetry: boolean;
  // The action running on the card ("Retrying…", "Discarding…"), if any.
  busy: string | null;
  onRetry: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}

export function PendingCard({
  entry,
  canRetry,
  busy,
  onRetry,
  onDiscard,
  onCancel,
}: PendingCardProps) {
  const look = phaseLook(entry);
  const failed = entry.phase === 'failed';
  const kind = kindOf(entry.contentType);
  const info = kindInfo(kind);
  const percent = percentOf(entry);
  const total = entry.totalBytes ?? 0;
  const uploaded = entry.uploadedBytes ?? 0;

  // The byte counts seen while this card is shown, for the time left.
  const [samples, setSamples] = useState<ByteSample[]>([]);
  if (entry.phase === 'uploading' && samples.at(-1)?.bytes !== uploaded) {
    const at = entry.updatedAt ?? samples.at(-1)?.at ?? 0;
    setSamples([...samples.filter((s) => at - s.at <= kRateWindow_ms), { at, bytes: uploaded }]);
  }
  const left =
    entry.phase === 'uploading' && total > 0 ? secondsLeft(samples, total, uploaded) : null;

  const meta = failed
    ? readableFailure(entry.errorMessage || '') || "Couldn't upload"
    : entry.phase === 'uploading' && total > 0
      ? `${pendingSize(uploaded)} of ${pendingSize(total)}${left !== null ? ` · ${timeLeftLabel(left)}` : ''}`
      : look.label;
  const picture =
    entry.localPreviewUri && (kind === 'videos' || kind === 'images' || kind === 'audio')
      ? entry.localPreviewUri
      : null;

  return (
    <article
      className={`zuvo-card zuvor-pending-card${failed ? ' is-failed' : ''}`}
      data-zuvor-part="library-pending-card"
      data-pending-phase={entry.phase}
      data-pending-tab={kind}
      data-local-id={entry.localId}
    >
      <div className="zuvo-card__thumb">
        {picture ? (
          <img className="zuvo-card__image" src={picture} alt="" draggable={false} />
        ) : (
          <div className="zuvo-card__placeholder zuvor-pending-card__reveal">
            {kind !== 'images' && <Icon name={info.icon} size={44} style={{ color: info.color }} />}
          </div>
        )}
        {failed && (
          <div className="zuvor-pending-card__banner" role="alert">
            <span aria-hidden>⚠</span> Upload failed
          </div>
        )}
        {look.bar && (
          <div
            className="zuvor-pending-card__bar"
            role="progressbar"
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <div style={{ width: `${percent}%` }} />
          </div>
        )}
      </div>
      <div className="zuvo-card__body">
        <div className="zuvo-card__title" title={entry.title ?? ''}>
          {entry.title || info.label}
        </div>
        <div className="zuvor-pending-card__status">
          {look.spinner && <span className="zuvo-spinner" aria-hidden />}
          <span className="zuvor-pending-card__label">{failed ? 'Upload failed' : look.label}</span>
          {look.bar && <span className="zuvor-pending-card__percent">{percent}%</span>}
        </div>
        <div className="zuvo-card__meta zuvor-pending-card__meta" title={meta}>
          {meta}
        </div>
        <div className="zuvor-pending-card__actions">
          {failed ? (
            <>
              {canRetry && (
                <button
                  type="button"
                  className="zuvor-button"
                  disabled={busy !== null}
                  onClick={onRetry}
                >
                  {busy === 'retry' ? 'Retrying…' : 'Retry'}
                </button>
              )}
              <button
                type="button"
                className="zuvor-button"
                aria-label="Discard this failed upload"
                disabled={busy !== null}
                onClick={onDiscard}
              >
                {busy === 'discard' ? 'Discarding…' : 'Discard'}
              </button>
            </>
          ) : (
            entry.phase !== 'ready' && (
              <button
                type="button"
                className="zuvor-button"
                aria-label="Cancel this upload"
                disabled={busy !== null}
                onClick={onCancel}
              >
                Cancel
              </button>
            )
          )}
        </div>
      </div>
    </article>
  );
}
