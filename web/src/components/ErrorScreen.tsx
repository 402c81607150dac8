// Stands in for the main window's content when rendering failed: the crash
// was reported already, and the user may add what they were doing to it.
import { useState } from 'react';
import { readableFailure } from '../api/failureText';

export const kFeedbackMax_chars = 4000;

export interface ErrorScreenProps {
  error: unknown;
  eventId: string | null;
  onReload: () => void;
  // Attaches the text to the crash report with that event id.
  sendFeedback?: (text: string, eventId: string) => Promise<void>;
  secondary?: { label: string; action: () => void };
}

export function ErrorScreen({
  error,
  eventId,
  onReload,
  sendFeedback,
  secondary,
}: ErrorScreenProps) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [failed, setFailed] = useState(false);
  const canSend = sendFeedback !== undefined && eventId !== null;
  // The crash report keeps the whole text; the screen shows it as read.
  const details = readableFailure(String(error));

  const send = async () => {
    if (!canSend) return;
    setSending(true);
    setFailed(false);
    try {
      await sendFeedback(text.trim(), eventId);
      setSent(true);
    } catch {
      setFailed(true);
    } finally {
      setSending(false);
    }
  };

  return (
    <div
      role="alert"
      className="zuvor-error-screen"
      style={{
        minHeight: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 24,
        boxSizing: 'border-box',
        background: 'var(--bg, #0d0d0d)',
        color: 'var(--text, #eee)',
        fontFamily: 'var(--font-sans)',
      }}
    >
      <div
        style={{ maxWidth: 520, width: '100%', display: 'flex', flexDirection: 'column', gap: 14 }}
      >
        <h1 style={{ margin: 0, fontSize: 'var(--text-2xl, 24px)' }}>Zuvor hit a problem</h1>
        <p style={{ margin: 0, color: 'var(--text-soft, #aaa)', lineHeight: 1.5 }}>
          This error was reported to us automatically.
          {canSend && " If you tell us what you were doing, we'll attach it to the same report."}
        </p>
        {canSend && !sent && (
          <>
            <textarea
              aria-label="What were you doing?"
              placeholder="What were you doing when this happened?"
              rows={4}
              maxLength={kFeedbackMax_chars}
              disabled={sending}
              value={text}
              onChange={(e) => setText(e.target.value)}
              style={{
                font: 'inherit',
                padding: 8,
                borderRadius: 8,
                border: '1px solid var(--border, #333)',
                background: 'var(--panel, #1a1a1a)',
                color: 'inherit',
              }}
            />
            {failed && (
              <p style={{ margin: 0, color: 'var(--danger, #f66)' }}>
                That didn't send. Check your connection and try again.
              </p>
            )}
          </>
        )}
        {sent && <p style={{ margin: 0 }}>Thanks, that's attached to the report.</p>}
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
          {canSend && !sent && (
            <button
              type="button"
              className="zuvor-button zuvor-button--primary"
              disabled={sending || text.trim() === ''}
              onClick={() => void send()}
            >
              {sending ? 'Sending…' : 'Send'}
            </button>
          )}
          <button type="button" className="zuvor-button" onClick={onReload}>
            Reload Zuvor
          </button>
          {secondary && (
            <button type="button" className="zuvor-button" onClick={secondary.action}>
              {secondary.label}
            </button>
          )}
        </div>
        <details>
          <summary style={{ cursor: 'pointer', color: 'var(--text-soft, #aaa)' }}>
            Technical details
          </summary>
          <pre
            style={{
              whiteSpace: 'pre-wrap',
              fontSize: 'var(--text-sm, 12px)',
              color: 'var(--text-soft, #aaa)',
            }}
          >
            {details}
            {eventId !== null && `\nReference: ${eventId}`}
          </pre>
        </details>
      </div>
    </div>
  );
}
