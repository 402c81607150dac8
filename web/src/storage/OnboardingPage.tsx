// "/onboarding": where a new account connects its storage before anything
// else, and may add an OpenAI key.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { api, ApiError, invalidateCaches, invalidateCurrentUser } from '../api';
import { readableFailure } from '../api/failureText';
import { onboardingCompleteEvent } from '../main-window/StorageGate';
import { useSession } from '../main-window/session';
import { useSignedInUser } from '../main-window/signedInUser';
import { openUrl } from '../native/opener';
import { currentWindow } from '../native/window';
import { errorMessage } from '../telemetry/report';
import { Logo } from '../theme/Logo';
import { poller, type Poller } from './poll';
import type { S3Request } from './s3';
import { S3Form } from './S3Form';

// The user is in the browser finishing the sign-in; a check every 1.5 s
// marks the row done soon after they come back.
const kStoragePoll_ms = 1500;

export const keyInvalidText = 'Key invalid. Check it and try again';

// The backend looked at the key and said no; anything else is not the key's fault.
function isKeyRejection(error: unknown): boolean {
  return error instanceof ApiError && error.status >= 400 && error.status <= 499;
}

function Row({
  done,
  title,
  note,
  description,
  children,
}: {
  done: boolean;
  title: string;
  note: string;
  description: string;
  children?: React.ReactNode;
}) {
  return (
    <div style={{ display: 'flex', gap: 12, padding: '14px 16px', alignItems: 'flex-start' }}>
      <span
        aria-label={done ? 'done' : 'not done'}
        style={{
          color: done ? '#4a7' : 'var(--text-soft)',
          fontSize: 18,
          lineHeight: 1.2,
          width: 18,
        }}
      >
        {done ? '✓' : '○'}
      </span>
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 4 }}>
        <div style={{ fontWeight: 600 }}>
          {title} <span style={{ fontWeight: 400, color: 'var(--muted)' }}>{note}</span>
        </div>
        <div style={{ color: 'var(--text-soft)', lineHeight: 1.5 }}>{description}</div>
        {children}
      </div>
    </div>
  );
}

export default function OnboardingPage() {
  const session = useSession();
  const { tokens } = session;
  const user = useSignedInUser();
  const navigate = useNavigate();
  const [storage, setStorage] = useState(false);
  const [keyPresent, setKeyPresent] = useState(false);
  const [editing, setEditing] = useState(false);
  const [key, setKey] = useState('');
  const [keyBusy, setKeyBusy] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [connectError, setConnectError] = useState<string | null>(null);
  const [s3FormOpen, setS3FormOpen] = useState(false);
  const polling = useRef<Poller | null>(null);
  const live = useRef(true);

  // One look at the backend; true once storage is there.
  const check = useCallback(async () => {
    const me = await api.getMe(tokens);
    if (!live.current || !me?.hasStorageConnection) return false;
    polling.current?.stop();
    setStorage(true);
    invalidateCurrentUser();
    return true;
  }, [tokens]);

  useEffect(() => {
    live.current = true;
    const p = poller(kStoragePoll_ms, check);
    polling.current = p;
    api.getMe(tokens).then(
      (me) => {
        if (!live.current) return;
        setStorage(Boolean(me?.hasStorageConnection));
        setKeyPresent(Boolean(me?.hasOpenAiKey));
      },
      () => {},
    );
    return () => {
      live.current = false;
      p.stop();
    };
  }, [tokens, check]);

  // Coming back from the browser: look at once rather than at the next tick.
  useEffect(() => {
    if (storage) return;
    const again = () => void check().catch(() => {});
    const visible = () => document.visibilityState === 'visible' && again();
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', visible);
    window.addEventListener('zuvor:oauth-complete', again);
    const stopFocus = currentWindow().onFocusChanged((focused) => focused && again());
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', visible);
      window.removeEventListener('zuvor:oauth-complete', again);
      void stopFocus.then((stop) => stop()).catch(() => {});
    };
  }, [storage, check]);

  const connect = async () => {
    setConnectError(null);
    try {
      const { url } = await api.startGoogleOAuth(tokens);
      await openUrl(url);
    } catch (error) {
      // Said out loud: otherwise the button seems to do nothing.
      setConnectError(`Couldn't open the Google sign-in: ${readableFailure(errorMessage(error))}`);
      return;
    }
    if (!polling.current?.running()) polling.current?.start(false);
  };

  // The backend checked the bucket before it answered: look at once, and
  // keep looking should the user record lag behind.
  const connectS3 = async (request: S3Request) => {
    await api.connectS3(tokens, { ...request });
    setConnectError(null);
    polling.current?.start(true);
  };

  const saveKey = async () => {
    setKeyBusy(true);
    setKeyError(null);
    try {
      await api.setOpenAiKey(tokens, key.trim());
      setKeyPresent(true);
      setEditing(false);
      setKey('');
      invalidateCaches(['me', 'settings']);
    } catch (error) {
      setKeyError(
        isKeyRejection(error)
          ? keyInvalidText
          : `Couldn't save the key: ${readableFailure(errorMessage(error))}`,
      );
    } finally {
      setKeyBusy(false);
    }
  };

  return (
    <div
      style={{
        maxWidth: 520,
        margin: '3rem auto 2rem',
        padding: '0 20px',
        display: 'flex',
        flexDirection: 'column',
        gap: 16,
      }}
    >
      <Logo variant="icon" size={40} alt="Zuvor" />
      <h1 style={{ margin: 0, fontSize: 'var(--text-2xl)' }}>Get started</h1>
      <p style={{ margin: 0, color: 'var(--muted)', lineHeight: 1.5 }}>
        Connect storage before using Zuvor. Capture files save in storage you control, not on
        Zuvor's servers.
      </p>
      <p style={{ margin: 0, color: 'var(--text-soft)' }}>
        {user?.email ? (
          <>
            Signed in as <b>{user.email}</b>.
          </>
        ) : (
          'Signed in.'
        )}{' '}
        Wrong account?{' '}
        <button
          type="button"
          className="zuvor-link-button"
          onClick={() => void session.signOutActive()}
        >
          Sign out
        </button>
      </p>
      <div
        style={{ background: 'var(--panel)', border: '1px solid var(--border)', borderRadius: 10 }}
      >
        <Row
          done={storage}
          title="Connect storage"
          note="(required)"
          description="Zuvor needs this before Continue so screenshots, recordings, and files have a private folder to upload into."
        >
          {!storage && (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
              <button
                type="button"
                className="zuvor-button zuvor-button--primary"
                onClick={() => void connect()}
              >
                Connect Google Drive
              </button>
              <button type="button" className="zuvor-button" onClick={() => setS3FormOpen(true)}>
                Connect S3 bucket
              </button>
            </div>
          )}
          {!storage && connectError && (
            <div role="alert" style={{ color: '#f88' }}>
              {connectError}
            </div>
          )}
        </Row>
        <div style={{ height: 1, background: 'var(--border)' }} />
        <Row
          done={keyPresent}
          title="Add OpenAI API key "
          note="(optional)"
          description="Enables voice and video transcription. You can skip and add it later in Settings."
        >
          {!keyPresent && !editing && (
            <div>
              <button type="button" className="zuvor-button" onClick={() => setEditing(true)}>
                Add key
              </button>
            </div>
          )}
          {editing && (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
              <input
                className="zuvor-input"
                type="password"
                aria-label="OpenAI API key"
                placeholder="sk-proj-…"
                autoFocus
                value={key}
                disabled={keyBusy}
                onChange={(e) => setKey(e.target.value)}
              />
              {keyError && (
                <div role="alert" style={{ color: '#f88' }}>
                  {keyError}
                </div>
              )}
              <div style={{ display: 'flex', gap: 8 }}>
                <button
                  type="button"
                  className="zuvor-button zuvor-button--primary"
                  disabled={keyBusy || key.trim() === ''}
                  onClick={() => void saveKey()}
                >
                  {keyBusy ? 'Validating…' : 'Save'}
                </button>
                <button
                  type="button"
                  className="zuvor-button"
                  disabled={keyBusy}
                  onClick={() => {
                    setEditing(false);
                    setKey('');
                    setKeyError(null);
                  }}
                >
                  Cancel
                </button>
              </div>
            </div>
          )}
        </Row>
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
        <button
          type="button"
          className="zuvor-button zuvor-button--primary"
          disabled={!storage}
          onClick={() => {
            window.dispatchEvent(new Event(onboardingCompleteEvent));
            navigate('/', { replace: true });
          }}
        >
          Continue →
        </button>
      </div>
      {s3FormOpen && <S3Form onClose={() => setS3FormOpen(false)} onSubmit={connectS3} />}
    </div>
  );
}
