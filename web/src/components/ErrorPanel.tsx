// What a page shows where its content could not be loaded: a badge, a title,
// a message and, when the page can try again, a button that does.
export interface ErrorPanelProps {
  title?: string;
  message?: string;
  onRetry?: () => void;
  retryLabel?: string;
  compact?: boolean;
}

// The badge's side: large in a page, small in a card or a pane.
const kBadge_px = 48;
const kCompactBadge_px = 32;
// A message longer than this wraps instead of running across a wide page.
const kMessageWidth_px = 360;

export function ErrorPanel({
  title = 'Something went wrong',
  message = "We couldn't load this right now. Please try again.",
  onRetry,
  retryLabel = 'Try again',
  compact = false,
}: ErrorPanelProps) {
  const badge = compact ? kCompactBadge_px : kBadge_px;
  return (
    <div
      role="alert"
      data-zuvor-part="error-panel"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        textAlign: 'center',
        gap: compact ? 8 : 12,
        padding: compact ? 16 : 32,
      }}
    >
      <span
        aria-hidden="true"
        style={{
          width: badge,
          height: badge,
          borderRadius: '50%',
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: 'var(--accent)',
          color: '#fff',
          fontWeight: 700,
          fontSize: badge * 0.5,
        }}
      >
        !
      </span>
      <div style={{ fontWeight: 600, fontSize: compact ? 'var(--text-md)' : 'var(--text-lg)' }}>
        {title}
      </div>
      <p
        style={{
          margin: 0,
          maxWidth: kMessageWidth_px,
          color: 'var(--text-soft)',
          lineHeight: 1.5,
        }}
      >
        {message}
      </p>
      {onRetry && (
        <button type="button" className="zuvor-button zuvor-button--primary" onClick={onRetry}>
          {retryLabel}
        </button>
      )}
    </div>
  );
}
