// The short notice at the bottom right of the main window, shared by the
// capture and recording flows; each names its own part for the tests.
export type ToastKind = 'ok' | 'error' | 'info';

export interface ToastMessage {
  text: string;
  kind: ToastKind;
}

const borderOf = (kind: ToastKind) =>
  kind === 'ok' ? '#3bae7a' : kind === 'error' ? '#e5484d' : 'var(--border)';

export function Toast({ part, toast }: { part: string; toast: ToastMessage }) {
  return (
    <div
      role="status"
      data-zuvor-part={part}
      data-kind={toast.kind}
      style={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        zIndex: 1000,
        padding: '10px 14px',
        borderRadius: 10,
        background: 'var(--panel)',
        color: 'var(--text)',
        border: `1px solid ${borderOf(toast.kind)}`,
        boxShadow: '0 8px 24px rgba(0,0,0,0.2)',
        fontSize: 13,
      }}
    >
      {toast.text}
    </div>
  );
}
