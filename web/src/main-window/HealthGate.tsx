// Covers the whole window while the backend cannot be reached, and keeps
// checking until it can.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { readableFailure } from '../api/failureText';
import { lifecycleBreadcrumb } from '../telemetry/report';
import { Logo } from '../theme/Logo';
import { healthPoller, type HealthPoller, type HealthState } from './health';

// The page's poller of the backend, running while the component that made
// it is mounted.
export function useHealthPoller(origin: string): HealthPoller {
  const [poller] = useState(() => healthPoller(origin));
  useEffect(() => {
    poller.start();
    return () => poller.stop();
  }, [poller]);
  return poller;
}

export function useHealthState(poller: HealthPoller): HealthState {
  return useSyncExternalStore(poller.subscribe, poller.state);
}

// A gate with a poller of its own, for a page that shares none.
function OwnPollerGate({ origin, children }: { origin: string; children: ReactNode }) {
  const poller = useHealthPoller(origin);
  return (
    <HealthGate origin={origin} poller={poller}>
      {children}
    </HealthGate>
  );
}

export function HealthGate({
  origin,
  poller,
  children,
}: {
  origin: string;
  // The page's poller, which others (the recording upload) also follow.
  poller?: HealthPoller;
  children: ReactNode;
}) {
  if (!poller) return <OwnPollerGate origin={origin}>{children}</OwnPollerGate>;
  return (
    <SharedPollerGate origin={origin} poller={poller}>
      {children}
    </SharedPollerGate>
  );
}

function SharedPollerGate({
  origin,
  poller,
  children,
}: {
  origin: string;
  poller: HealthPoller;
  children: ReactNode;
}) {
  const state = useHealthState(poller);
  const down = state.status === 'unavailable';
  const since = useRef<number | null>(null);
  const lastError = useRef<string | null>(null);
  useEffect(() => {
    lastError.current = state.lastError;
  }, [state.lastError]);
  useEffect(() => {
    if (!down) return;
    since.current = Date.now();
    lifecycleBreadcrumb('server_unavailable:started', { lastError: lastError.current });
    return () => {
      lifecycleBreadcrumb('server_unavailable:recovered', {
        lastError: lastError.current,
        durationMs: Date.now() - (since.current ?? 0),
      });
    };
  }, [down]);
  if (down) return <OfflineScreen origin={origin} state={state} onRetry={poller.checkNow} />;
  return <>{children}</>;
}

function hostOf(origin: string): string {
  try {
    return new URL(origin).hostname;
  } catch {
    return origin;
  }
}

export function OfflineScreen({
  origin,
  state,
  onRetry,
}: {
  origin: string;
  state: HealthState;
  onRetry: () => void;
}) {
  const seconds = Math.max(1, Math.round(state.nextDelay_ms / 1000));
  return (
    <div className="zuvor-screen-scroll">
      <div
        role="alert"
        className="zuvor-offline"
        style={{
          minHeight: '100vh',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          padding: 24,
          boxSizing: 'border-box',
          background: 'var(--bg)',
          color: 'var(--text)',
        }}
      >
        <div
          style={{
            maxWidth: 460,
            width: '100%',
            background: 'var(--panel)',
            border: '1px solid var(--border)',
            borderRadius: 12,
            padding: 28,
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
          }}
        >
          <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
            <Logo variant="wordmark" size={32} alt="Zuvor" />
            <span
              style={{
                fontSize: 'var(--text-xs)',
                fontWeight: 600,
                padding: '2px 8px',
                borderRadius: 999,
                background: 'var(--warn)',
                color: '#111',
              }}
            >
              Offline
            </span>
          </div>
          <h1 style={{ margin: 0, fontSize: 'var(--text-xl)' }}>Can't reach Zuvor</h1>
          <p style={{ margin: 0, color: 'var(--text-soft)', lineHeight: 1.5 }}>
            Your network can't connect to {hostOf(origin)} right now. This is usually a VPN, captive
            portal, or DNS issue, not a problem with Zuvor itself.
          </p>
          <p style={{ margin: 0, color: 'var(--text-soft)', lineHeight: 1.5 }}>
            We'll keep checking every {seconds}s and recover automatically as soon as we're back
            online.
          </p>
          {state.lastCheckedAt !== null && (
            <div style={{ fontSize: 'var(--text-sm)', color: 'var(--muted)' }}>
              <div>Last checked at {new Date(state.lastCheckedAt).toLocaleTimeString()}</div>
              {state.lastError && <div>Last error: {readableFailure(state.lastError)}</div>}
            </div>
          )}
          <div>
            <button type="button" className="zuvor-button zuvor-button--primary" onClick={onRetry}>
              Retry now
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
