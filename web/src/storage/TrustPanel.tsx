// "Why is this safe?": what Zuvor can and cannot see in the user's storage.
import { useState } from 'react';
import { env } from '../env';

export function TrustPanel({
  openExternal,
  embedded = false,
}: {
  openExternal?: (url: string) => void;
  embedded?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const details = `${env.backendOrigin}/storage`;
  const shareHost = new URL(env.backendOrigin).host;
  const box = embedded
    ? { borderTop: '1px solid var(--border)', paddingTop: 14, marginTop: 10 }
    : {
        background: 'var(--panel-2)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        padding: '12px 16px',
      };
  const bullets: Array<[string, React.ReactNode]> = [
    [
      'Most-restrictive scope.',
      <>
        Zuvor requests Google's <code>drive.file</code> permission. It can only see files it created
        itself. Your other folders, docs, and Gmail are off-limits.
      </>,
    ],
    [
      'Your Drive folder stays private.',
      'No "anyone with the link" sharing is ever applied. Files in the Zuvor folder are visible only to your Google account.',
    ],
    [
      'Sharing goes through Zuvor, not Drive.',
      <>
        When you share a zuvo, the link is <code>{shareHost}/v/&lt;id&gt;</code>. Zuvor enforces who
        can view, then streams the file from your Drive. The viewer never sees a Drive URL.
      </>,
    ],
    [
      'Zuvor keeps the working data.',
      "Metadata, transcripts, topics, comments, and AI/search indexes live in Zuvor's database so links, search, and viewers work. You can export or delete that data from Settings.",
    ],
    [
      'Disconnect anytime.',
      "Revoking Zuvor's access in Google leaves your files untouched in your Drive. You own them.",
    ],
  ];
  return (
    <div className="zuvor-trust-panel" style={box}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{
          font: 'inherit',
          width: '100%',
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          background: 'none',
          border: 'none',
          padding: 0,
          color: 'var(--text)',
          cursor: 'pointer',
          textAlign: 'left',
        }}
      >
        <span
          aria-hidden="true"
          style={{
            display: 'inline-block',
            transition: 'transform 0.15s',
            transform: open ? 'rotate(90deg)' : 'none',
          }}
        >
          ›
        </span>
        Why is this safe? How does Zuvor access my Drive?
      </button>
      {open && (
        <div
          style={{
            fontSize: 'var(--text-sm)',
            color: 'var(--text-soft)',
            lineHeight: 1.55,
            marginTop: 10,
          }}
        >
          <p style={{ margin: 0 }}>
            <b>The short version:</b> Zuvor creates one folder in <em>your</em> Drive and uploads
            captures there. Your other files are completely invisible to Zuvor.
          </p>
          <ul style={{ paddingLeft: 18, margin: '8px 0' }}>
            {bullets.map(([lead, text]) => (
              <li key={lead}>
                <b>{lead}</b> {text}
              </li>
            ))}
          </ul>
          <a
            href={details}
            target="_blank"
            rel="noreferrer"
            style={{ color: 'var(--accent)' }}
            onClick={(e) => {
              if (!openExternal) return;
              e.preventDefault();
              openExternal(details);
            }}
          >
            Read the full storage details →
          </a>
        </div>
      )}
    </div>
  );
}
