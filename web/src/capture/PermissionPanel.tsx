// Shown by the window picker when the desktop refuses to let Zuvor list or
// capture windows. A new grant takes effect only after a restart, so after
// a retry that still fails it offers to quit and reopen.
import { useState, type ReactNode } from 'react';
import { errorMessage } from '../telemetry/report';
import { isVideoRecording } from '../native/capture';
import { relaunch } from '../native/process';

export interface PermissionPanelProps {
  retries: number;
  onRetry: () => void;
  onCancel: () => void;
}

const kRecordingRefusal = 'Stop your recording before updating.';

// Restarts the program, which refuses while a recording runs.
async function quitAndReopen(): Promise<void> {
  if (await isVideoRecording().catch(() => false)) throw new Error(kRecordingRefusal);
  await relaunch();
}

const B = ({ children }: { children: ReactNode }) => <strong>{children}</strong>;

const button = {
  font: '600 13px var(--font-sans)',
  padding: '8px 14px',
  borderRadius: 8,
  border: '1px solid var(--border)',
  background: 'var(--panel-2)',
  color: 'var(--text)',
  cursor: 'pointer',
} as const;

export function PermissionPanel({ retries, onRetry, onCancel }: PermissionPanelProps) {
  const [relaunchError, setRelaunchError] = useState<string | null>(null);
  const header = (title: string) => (
    <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
      <h2 style={{ margin: 0, fontSize: 17 }}>{title}</h2>
      <button type="button" style={button} onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
  const retry = (
    <button
      type="button"
      style={{
        ...button,
        background: 'var(--accent)',
        color: '#fff',
        borderColor: 'var(--accent)',
      }}
      onClick={onRetry}
    >
      Retry
    </button>
  );

  if (retries === 0) {
    return (
      <div data-zuvor-part="permission-panel" data-view="first" style={{ lineHeight: 1.5 }}>
        {header('Screen Recording permission needed')}
        <p>Zuvor needs Screen Recording access to list and capture your windows.</p>
        <ol>
          <li>
            Open your desktop’s <B>Settings</B> from its system menu.
          </li>
          <li>
            Under <B>Privacy → Screen Sharing</B>, allow <B>Zuvor</B>.
          </li>
          <li>
            Come back and click <B>Retry</B>.
          </li>
        </ol>
        <p style={{ fontSize: 12, color: 'var(--text-soft)' }}>
          Already see Zuvor allowed there? Click <B>Retry</B>. If it’s still blocked, we’ll walk you
          through fixing the stale permission entry.
        </p>
        <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>{retry}</div>
      </div>
    );
  }

  return (
    <div data-zuvor-part="permission-panel" data-view="retried" style={{ lineHeight: 1.5 }}>
      {header('Still blocked after enabling?')}
      <p>
        Your desktop still isn’t granting Screen Recording access. Two things cause this. Try them
        in order:
      </p>
      <p>
        <B>1. If you just allowed Zuvor:</B> the grant only takes effect after a restart. Click{' '}
        <B>Quit &amp; Reopen Zuvor</B>.
      </p>
      <p>
        <B>2. If Zuvor already appears allowed:</B> the permission entry is stale after an app
        update and has to be re-created. Toggling it off/on won’t fix it:
      </p>
      <ol>
        <li>Open your desktop’s Settings.</li>
        <li>
          Under <B>Screen Sharing</B>, select <B>Zuvor</B> and click <B>Remove</B> to remove it.
        </li>
        <li>
          Start a capture again and choose <B>Allow</B> when your desktop asks about <B>Zuvor</B>.
        </li>
        <li>Quit &amp; Reopen Zuvor.</li>
      </ol>
      {relaunchError && (
        <p role="alert" style={{ color: '#e5484d' }}>
          {relaunchError}
        </p>
      )}
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button
          type="button"
          style={button}
          onClick={() => {
            setRelaunchError(null);
            quitAndReopen().catch((error: unknown) => setRelaunchError(errorMessage(error)));
          }}
        >
          Quit &amp; Reopen Zuvor
        </button>
        {retry}
      </div>
    </div>
  );
}
