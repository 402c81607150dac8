// The banner at the top of the main window that offers back a recording
// Zuvor closed before it could upload, or tells of one it could not
// rebuild. Looked for when the page starts; the page mounts a new banner
// for each signed-in user.
import { useEffect, useState } from 'react';
import type { TokenProvider } from '../api';
import { readableFailure } from '../api/failureText';
import { errorMessage } from '../telemetry/report';
import type { RecoveredRecording } from './pendingReview';
import {
  discardRecovered,
  findRecovery,
  findUnrecoverableNotice,
  sizeText,
  timeText,
  uploadRecovered,
  type UnrecoverableNotice,
} from './recovery';

// The success line stays long enough to read before the banner goes.
const kSuccess_ms = 4000;

type Message = { text: string; kind: 'ok' | 'error' } | null;

const frame: React.CSSProperties = {
  position: 'fixed',
  top: 12,
  left: '50%',
  transform: 'translateX(-50%)',
  zIndex: 1100,
  maxWidth: 520,
  width: 'calc(100% - 32px)',
  padding: '14px 16px',
  borderRadius: 12,
  background: 'var(--panel)',
  color: 'var(--text)',
  border: '1px solid var(--border)',
  boxShadow: '0 12px 32px rgba(0,0,0,0.25)',
  fontSize: 13,
  lineHeight: 1.45,
};

const button = (primary: boolean): React.CSSProperties => ({
  padding: '6px 12px',
  borderRadius: 8,
  border: primary ? 'none' : '1px solid var(--border)',
  background: primary ? 'var(--accent, #F03F1C)' : 'transparent',
  color: primary ? '#fff' : 'var(--text)',
  fontSize: 13,
  cursor: 'pointer',
});

export function RecoveryBanner({
  tokens,
  userId,
}: {
  tokens: TokenProvider;
  userId: string | null;
}) {
  const [recording, setRecording] = useState<RecoveredRecording | null>(null);
  const [notice, setNotice] = useState<UnrecoverableNotice | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(null);

  useEffect(() => {
    let live = true;
    if (!userId) return;
    void (async () => {
      const found = await findRecovery(userId);
      if (!live) return;
      if (found) return setRecording(found);
      const gone = await findUnrecoverableNotice(tokens);
      if (live) setNotice(gone);
    })();
    return () => {
      live = false;
    };
    // The lookup belongs to the user, not to each new token provider.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId]);

  useEffect(() => {
    if (message?.kind !== 'ok') return;
    const timer = setTimeout(() => setMessage(null), kSuccess_ms);
    return () => clearTimeout(timer);
  }, [message]);

  if (recording) {
    const upload = async () => {
      if (busy) return;
      setBusy(true);
      setMessage(null);
      try {
        await uploadRecovered(tokens, userId, recording);
        setRecording(null);
        setMessage({
          text: `Recovered recording uploaded (${sizeText(recording.size_bytes)})`,
          kind: 'ok',
        });
      } catch (error) {
        setMessage({ text: readableFailure(errorMessage(error)), kind: 'error' });
      } finally {
        setBusy(false);
      }
    };
    const discard = async () => {
      if (busy) return;
      setBusy(true);
      await discardRecovered(userId, recording);
      setBusy(false);
      setRecording(null);
    };
    return (
      <div
        role="dialog"
        aria-labelledby="zuvor-recovery-title"
        data-zuvor-part="recovery-banner"
        style={frame}
      >
        <div id="zuvor-recovery-title" style={{ fontWeight: 600, marginBottom: 4 }}>
          Recover previous recording
        </div>
        <div>Unfinished recording from {timeText(recording.started_at_ms)}</div>
        <div style={{ color: 'var(--text-muted, inherit)' }}>
          {sizeText(recording.size_bytes)} on disk. Zuvor closed before it could upload.
        </div>
        {message && (
          <div role="alert" style={{ color: '#e5484d', marginTop: 6 }}>
            {message.text}
          </div>
        )}
        <div style={{ display: 'flex', gap: 8, marginTop: 10, justifyContent: 'flex-end' }}>
          <button type="button" style={button(false)} disabled={busy} onClick={discard}>
            Discard
          </button>
          <button type="button" style={button(true)} disabled={busy} onClick={upload}>
            {busy ? 'Uploading…' : 'Upload'}
          </button>
        </div>
      </div>
    );
  }
  if (message?.kind === 'ok') {
    return (
      <div role="status" data-zuvor-part="recovery-banner" style={{ ...frame, color: '#3bae7a' }}>
        {message.text}
      </div>
    );
  }
  if (notice) {
    return (
      <div role="alert" data-zuvor-part="recovery-notice" style={frame}>
        <div>
          Your recording from {timeText(notice.started_at_ms)} could not be recovered automatically.
        </div>
        <div>It is saved at {notice.path}; contact support.</div>
        <div style={{ display: 'flex', justifyContent: 'flex-end', marginTop: 10 }}>
          <button type="button" style={button(false)} onClick={() => setNotice(null)}>
            Dismiss
          </button>
        </div>
      </div>
    );
  }
  return null;
}
