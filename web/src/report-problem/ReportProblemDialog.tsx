// "Report a problem": a bug or an idea, sent to the backend with a client
// request id that stays the same across retries of one report.
import { useEffect, useRef, useState } from 'react';
import { readableFailure } from '../api/failureText';
import { useModal } from '../components/modal';
import { errorMessage } from '../telemetry/report';

export type ReportKind = 'bug' | 'feedback';

export interface ProblemReport {
  kind: ReportKind;
  description: string;
  expected: string | null;
  clientRequestId: string;
}

export const kDescriptionMax_chars = 8000;
export const kExpectedMax_chars = 4000;

export function buildReport(
  kind: ReportKind,
  description: string,
  expected: string,
  clientRequestId: string,
): ProblemReport {
  const wanted = kind === 'bug' ? expected.trim().slice(0, kExpectedMax_chars) : '';
  return {
    kind,
    description: description.trim().slice(0, kDescriptionMax_chars),
    expected: wanted === '' ? null : wanted,
    clientRequestId,
  };
}

export function ReportProblemDialog({
  open,
  onClose,
  onSubmit,
  onSubmitError,
}: {
  open: boolean;
  onClose: () => void;
  onSubmit: (report: ProblemReport) => Promise<{ requestId: string }>;
  onSubmitError?: (error: unknown) => void;
}) {
  const [kind, setKind] = useState<ReportKind>('bug');
  const [description, setDescription] = useState('');
  const [expected, setExpected] = useState('');
  const [requestId, setRequestId] = useState(() => crypto.randomUUID());
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (open) area.current?.focus();
  }, [open, kind]);

  const close = () => {
    if (result !== null) {
      setKind('bug');
      setDescription('');
      setExpected('');
      setError(null);
      setResult(null);
      setRequestId(crypto.randomUUID());
    }
    onClose();
  };
  // While it is shown the page behind holds still, and Escape closes it
  // (not while the report is on its way).
  useModal(open, sending ? undefined : close);

  if (!open) return null;

  const send = async () => {
    setSending(true);
    setError(null);
    try {
      const answer = await onSubmit(buildReport(kind, description, expected, requestId));
      setResult(answer.requestId);
    } catch (thrown) {
      onSubmitError?.(thrown);
      const text =
        thrown instanceof Error || typeof thrown === 'string'
          ? readableFailure(errorMessage(thrown))
          : '';
      setError(text || 'Your report could not be sent. Please try again.');
    } finally {
      setSending(false);
    }
  };

  return (
    <div
      className="zuvor-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && !sending && close()}
    >
      <div className="zuvor-dialog" role="dialog" aria-modal="true" aria-label="Report a problem">
        <h2>Report a problem</h2>
        {result !== null ? (
          <>
            <p style={{ margin: 0, lineHeight: 1.5 }}>
              Thanks, it's logged as {result}. We read every report.
            </p>
            <div className="zuvor-dialog-actions">
              <button type="button" className="zuvor-button zuvor-button--primary" onClick={close}>
                Done
              </button>
            </div>
          </>
        ) : (
          <>
            <div role="radiogroup" aria-label="Report type" style={{ display: 'flex', gap: 16 }}>
              {(
                [
                  ['bug', "Something's broken"],
                  ['feedback', 'Idea or feedback'],
                ] as const
              ).map(([value, label]) => (
                <label key={value} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                  <input
                    type="radio"
                    name="report-kind"
                    checked={kind === value}
                    onChange={() => setKind(value)}
                  />
                  {label}
                </label>
              ))}
            </div>
            <label className="zuvor-field">
              {kind === 'bug' ? 'What happened?' : "What's on your mind?"}
              <textarea
                ref={area}
                rows={5}
                maxLength={kDescriptionMax_chars}
                value={description}
                onChange={(e) => setDescription(e.target.value)}
              />
            </label>
            {kind === 'bug' && (
              <label className="zuvor-field">
                <span>
                  What did you expect instead?{' '}
                  <span style={{ color: 'var(--muted)' }}>(optional)</span>
                </span>
                <textarea
                  rows={2}
                  maxLength={kExpectedMax_chars}
                  value={expected}
                  onChange={(e) => setExpected(e.target.value)}
                />
              </label>
            )}
            <p style={{ margin: 0, fontSize: 'var(--text-sm)', color: 'var(--muted)' }}>
              Your app version, platform, current screen and the ID of the last error are attached
              so we can find what went wrong.
            </p>
            {error && (
              <p role="alert" style={{ margin: 0, color: 'var(--danger)' }}>
                {error}
              </p>
            )}
            <div className="zuvor-dialog-actions">
              <button type="button" className="zuvor-button" onClick={close}>
                Cancel
              </button>
              <button
                type="button"
                className="zuvor-button zuvor-button--primary"
                disabled={sending || description.trim() === ''}
                onClick={() => void send()}
              >
                {sending ? 'Sending…' : 'Send'}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
