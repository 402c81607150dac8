// The main window's error screen. Its full form (feedback box, report id)
// comes with the report-a-problem work; this one names the error and
// offers a reload.
export interface ErrorScreenProps {
  error: unknown;
  eventId: string | null;
  onReload: () => void;
}

export function ErrorScreen({ error, onReload }: ErrorScreenProps) {
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div
      role="alert"
      style={{
        minHeight: '100vh',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
        padding: 24,
        boxSizing: 'border-box',
        background: 'var(--bg)',
        color: 'var(--text)',
      }}
    >
      <div style={{ fontSize: 'var(--text-xl)', fontWeight: 600 }}>Something went wrong</div>
      <div style={{ color: 'var(--text-soft)', maxWidth: 520, textAlign: 'center' }}>{message}</div>
      <button type="button" onClick={onReload}>
        Reload
      </button>
    </div>
  );
}
