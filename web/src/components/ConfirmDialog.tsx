// The pages' one question before an action that cannot be taken back: a
// title, a message, the action's button and "Cancel". While the action runs
// its button reads "Working…" and the dialog stays; a failure is said in the
// dialog, which stays open for another try.
import { useRef, useState } from 'react';
import { readableFailure } from '../api/failureText';
import { errorMessage } from '../telemetry/report';
import { useFocusTrap, useModal } from './modal';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  tone?: 'danger' | 'normal';
  // The action; the dialog closes itself only through `onCancel` or the
  // caller once the action is done (an action that throws keeps it open).
  onConfirm: () => Promise<void> | void;
  onCancel: () => void;
  // Told of a failure besides the dialog's own line (a page toast).
  onError?: (message: string) => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  tone = 'danger',
  onConfirm,
  onCancel,
  onError,
}: ConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const dismiss = busy ? undefined : onCancel;
  useModal(true, dismiss);
  useFocusTrap(box, true, cancel);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
    } catch (thrown) {
      const text = readableFailure(errorMessage(thrown)) || 'Action failed';
      setError(text);
      onError?.(text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      className="zuvor-backdrop"
      data-zuvor-part="confirm-dialog"
      onMouseDown={(e) => e.target === e.currentTarget && dismiss?.()}
    >
      <div
        ref={box}
        className="zuvor-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-label={title}
        aria-busy={busy || undefined}
      >
        <h2>{title}</h2>
        <p style={{ margin: 0, color: 'var(--text-soft)', lineHeight: 1.5 }}>{message}</p>
        {error !== null && (
          <p role="alert" style={{ margin: 0, color: 'var(--danger)' }}>
            {error}
          </p>
        )}
        <div className="zuvor-dialog-actions">
          <button
            ref={cancel}
            type="button"
            className="zuvor-button"
            disabled={busy}
            onClick={onCancel}
          >
            Cancel
          </button>
          <button
            type="button"
            className={`zuvor-button ${tone === 'danger' ? 'zuvor-button--danger' : 'zuvor-button--primary'}`}
            disabled={busy}
            onClick={() => void confirm()}
          >
            {busy ? 'Working…' : confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
