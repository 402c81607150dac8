// "/connect": the first storage connection, Google Drive through the system
// browser or an S3-compatible bucket in place.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { api, ApiError } from '../api';
import { readableFailure } from '../api/failureText';
import { PageFrame } from '../components/PageFrame';
import { useSession } from '../main-window/session';
import { openUrl } from '../native/opener';
import { poller, type Poller } from './poll';
import { S3Form } from './S3Form';
import { TrustPanel } from './TrustPanel';

// The browser sign-in takes a while; every two seconds notices its end soon
// enough without loading the backend.
const kConnectionPoll_ms = 2000;

type Drive = { state: 'idle' } | { state: 'waiting' } | { state: 'error'; text: string };

function failureText(error: unknown): string {
  if (error instanceof ApiError) return error.reason;
  if (error instanceof Error) return readableFailure(error.message);
  return readableFailure(String(error));
}

function Card({
  icon,
  title,
  text,
  children,
}: {
  icon: string;
  title: string;
  text: string;
  children: React.ReactNode;
}) {
  return (
    <div
      style={{
        background: 'var(--panel)',
        border: '1px solid var(--border)',
        borderRadius: 10,
        padding: 18,
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
      }}
    >
      <div style={{ fontSize: 28 }} aria-hidden="true">
        {icon}
      </div>
      <div style={{ fontWeight: 600, fontSize: 'var(--text-lg)' }}>{title}</div>
      <div style={{ color: 'var(--text-soft)', lineHeight: 1.5 }}>{text}</div>
      <div
        style={{
          marginTop: 'auto',
          display: 'flex',
          flexDirection: 'column',
          gap: 8,
          alignItems: 'flex-start',
        }}
      >
        {children}
      </div>
    </div>
  );
}

export default function ConnectPage() {
  const { tokens } = useSession();
  const navigate = useNavigate();
  const [drive, setDrive] = useState<Drive>({ state: 'idle' });
  const [formOpen, setFormOpen] = useState(false);
  const [s3Connected, setS3Connected] = useState(false);
  const polling = useRef<Poller | null>(null);

  useEffect(() => {
    const p = poller(kConnectionPoll_ms, async () => {
      const list = await api.listConnections(tokens);
      if (!(list ?? []).some((c) => c.revoked === false)) return false;
      navigate('/', { replace: true });
      return true;
    });
    polling.current = p;
    return () => p.stop();
  }, [tokens, navigate]);

  const connectDrive = async () => {
    setDrive({ state: 'waiting' });
    try {
      const { url } = await api.startGoogleOAuth(tokens);
      await openUrl(url);
      polling.current?.start(true);
    } catch (error) {
      setDrive({ state: 'error', text: failureText(error) });
    }
  };

  return (
    <PageFrame
      title="Connect storage"
      subtitle="Your zuvos are uploaded to storage you own. Zuvor never stores your files."
    >
      <TrustPanel openExternal={(url) => void openUrl(url).catch(() => {})} />
      <div
        style={{
          display: 'grid',
          gridTemplateColumns: 'repeat(auto-fit, minmax(260px, 1fr))',
          gap: 16,
        }}
      >
        <Card
          icon="📁"
          title="Google Drive"
          text="Upload to a folder in your Google Drive. Quickest to set up."
        >
          {drive.state === 'idle' && (
            <button
              type="button"
              className="zuvor-button zuvor-button--primary"
              onClick={() => void connectDrive()}
            >
              Connect Google Drive
            </button>
          )}
          {drive.state === 'waiting' && (
            <>
              <div>Browser opened for sign-in. Come back once you're signed in.</div>
              <div style={{ color: 'var(--muted)', fontSize: 'var(--text-sm)' }}>
                Checking for connection every 2s…
              </div>
              <button
                type="button"
                className="zuvor-button"
                onClick={() => {
                  polling.current?.stop();
                  setDrive({ state: 'idle' });
                }}
              >
                Cancel
              </button>
            </>
          )}
          {drive.state === 'error' && (
            <>
              <div style={{ color: 'var(--danger)' }}>Failed: {drive.text}</div>
              <button type="button" className="zuvor-button" onClick={() => void connectDrive()}>
                Try again
              </button>
            </>
          )}
        </Card>
        <Card
          icon="🪣"
          title="S3-compatible bucket"
          text="AWS S3, Cloudflare R2, Backblaze B2, Wasabi, MinIO, and others."
        >
          {s3Connected ? (
            <div>Connected, redirecting…</div>
          ) : (
            <button
              type="button"
              className="zuvor-button zuvor-button--primary"
              onClick={() => setFormOpen(true)}
            >
              Connect S3 bucket
            </button>
          )}
        </Card>
      </div>
      {formOpen && (
        <S3Form
          onClose={() => setFormOpen(false)}
          onSubmit={async (request) => {
            await api.connectS3(tokens, { ...request });
            setS3Connected(true);
            polling.current?.start(true);
          }}
        />
      )}
    </PageFrame>
  );
}
