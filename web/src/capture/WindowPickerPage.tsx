// The window picker page: the open windows grouped by display, each with a
// thumbnail; a click picks one. When the desktop refuses to list windows it
// shows the permission panel instead.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  captureWindowThumbnail,
  listMonitors,
  listWindows,
  type MonitorInfo,
  type WindowInfo,
} from '../native/capture';
import { errorMessage } from '../telemetry/report';
import { PermissionPanel } from './PermissionPanel';
import { createGate, groupWindows, meetingScore, type PickerPurpose } from './windowPickerModel';

export type { PickerPurpose };

// Thumbnails are drawn at most this large on their longer side: sharp in a
// 120x72 box on a display scaled up to 2.5.
export const kThumbnailMaxDim_px = 320;
// Each thumbnail is a window grab on the program's side; more at once only
// slows the first ones down.
export const kThumbnailsInFlight = 4;

const thumbnailGate = createGate(kThumbnailsInFlight);

export interface WindowPickerPageProps {
  purpose: PickerPurpose;
  onPick: (window: WindowInfo) => void;
  onCancel: () => void;
}

type Listing =
  | { state: 'loading' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; windows: WindowInfo[]; monitors: MonitorInfo[] };

function Thumbnail({ windowId }: { windowId: number }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    thumbnailGate(() =>
      live ? captureWindowThumbnail(windowId, kThumbnailMaxDim_px) : Promise.resolve(null),
    )
      .then((bytes) => {
        if (!live || !bytes) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/webp' }));
        setUrl(made);
      })
      .catch(() => {});
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [windowId]);
  return (
    <div
      style={{
        width: 120,
        height: 72,
        flex: '0 0 auto',
        borderRadius: 6,
        overflow: 'hidden',
        background: 'var(--panel-2)',
        border: '1px solid var(--border)',
        display: 'grid',
        placeItems: 'center',
      }}
    >
      {url && (
        <img
          src={url}
          alt=""
          style={{ maxWidth: '100%', maxHeight: '100%', objectFit: 'contain', display: 'block' }}
        />
      )}
    </div>
  );
}

const tag = (text: string, color: string) => (
  <span
    style={{
      marginLeft: 8,
      fontSize: 11,
      fontWeight: 600,
      padding: '1px 6px',
      borderRadius: 999,
      color,
      border: `1px solid ${color}`,
    }}
  >
    {text}
  </span>
);

function Row({
  window,
  purpose,
  onPick,
}: {
  window: WindowInfo;
  purpose: PickerPurpose;
  onPick: (window: WindowInfo) => void;
}) {
  return (
    <button
      type="button"
      data-zuvor-window={window.id}
      onClick={() => onPick(window)}
      style={{
        display: 'flex',
        gap: 12,
        alignItems: 'center',
        width: '100%',
        padding: 8,
        border: '1px solid transparent',
        borderRadius: 8,
        background: 'transparent',
        color: 'var(--text)',
        textAlign: 'left',
        cursor: 'pointer',
        font: 'inherit',
      }}
      onMouseEnter={(e) => (e.currentTarget.style.background = 'var(--panel-2)')}
      onMouseLeave={(e) => (e.currentTarget.style.background = 'transparent')}
    >
      <Thumbnail windowId={window.id} />
      <div style={{ minWidth: 0 }}>
        <div style={{ fontWeight: 600, display: 'flex', alignItems: 'center' }}>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {window.app_name || 'Unknown app'}
          </span>
          {purpose === 'meeting' && meetingScore(window) > 0 && tag('Meeting', 'var(--accent)')}
          {!window.is_on_screen && tag('Other Space', 'var(--text-soft)')}
        </div>
        <div
          style={{
            color: 'var(--text-soft)',
            fontSize: 12,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {window.title || '<untitled>'} • {window.width}×{window.height}
        </div>
      </div>
    </button>
  );
}

export function WindowPickerPage({ purpose, onPick, onCancel }: WindowPickerPageProps) {
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [retries, setRetries] = useState(0);
  const [showOther, setShowOther] = useState(false);

  const load = useCallback(() => {
    let live = true;
    Promise.all([listWindows(), listMonitors().catch(() => [] as MonitorInfo[])])
      .then(([windows, monitors]) => {
        if (live) setListing({ state: 'ready', windows, monitors });
      })
      .catch((error: unknown) => {
        if (live) setListing({ state: 'failed', message: errorMessage(error) });
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => load(), [load, retries]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  const offScreen =
    listing.state === 'ready' ? listing.windows.filter((w) => !w.is_on_screen).length : 0;
  const groups = useMemo(() => {
    if (listing.state !== 'ready') return [];
    const shown = showOther ? listing.windows : listing.windows.filter((w) => w.is_on_screen);
    return groupWindows(shown, listing.monitors, purpose);
  }, [listing, showOther, purpose]);

  let body: ReactNode;
  if (listing.state === 'failed' && listing.message.startsWith('permission_denied:')) {
    return (
      <Frame purpose={purpose} onCancel={onCancel}>
        <PermissionPanel
          retries={retries}
          onRetry={() => {
            setListing({ state: 'loading' });
            setRetries((n) => n + 1);
          }}
          onCancel={onCancel}
        />
      </Frame>
    );
  } else if (listing.state === 'loading') {
    body = <div style={{ color: 'var(--text-soft)' }}>Loading windows…</div>;
  } else if (listing.state === 'failed') {
    body = <div style={{ color: '#e5484d' }}>{listing.message}</div>;
  } else if (listing.windows.length === 0) {
    body = <div style={{ color: 'var(--text-soft)' }}>No windows visible.</div>;
  } else if (groups.length === 0) {
    body = (
      <div style={{ color: 'var(--text-soft)' }}>
        No windows in this Space. Enable Other Spaces to show windows from desktops that may not
        preview here.
      </div>
    );
  } else {
    body = groups.map((group) => (
      <section key={group.displayId} data-zuvor-group={group.displayId}>
        {groups.length > 1 && (
          <h3
            style={{
              margin: '12px 8px 4px',
              fontSize: 11,
              textTransform: 'uppercase',
              letterSpacing: 0.6,
              color: 'var(--text-soft)',
            }}
          >
            {group.label}
          </h3>
        )}
        {group.windows.map((w) => (
          <Row key={w.id} window={w} purpose={purpose} onPick={onPick} />
        ))}
      </section>
    ));
  }

  return (
    <Frame purpose={purpose} onCancel={onCancel}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 8 }}>
        <h2 style={{ margin: 0, fontSize: 17, flex: 1 }}>
          {purpose === 'meeting' ? 'Choose meeting source' : 'Pick a window'}
        </h2>
        {offScreen > 0 && (
          <label style={{ fontSize: 12, color: 'var(--text-soft)', display: 'flex', gap: 6 }}>
            <input
              type="checkbox"
              checked={showOther}
              onChange={(e) => setShowOther(e.target.checked)}
            />
            Other Spaces ({offScreen})
          </label>
        )}
        <button
          type="button"
          onClick={onCancel}
          style={{
            font: '600 13px var(--font-sans)',
            padding: '6px 12px',
            borderRadius: 8,
            border: '1px solid var(--border)',
            background: 'var(--panel-2)',
            color: 'var(--text)',
            cursor: 'pointer',
          }}
        >
          Cancel
        </button>
      </div>
      <div style={{ overflow: 'auto', flex: 1, margin: '0 -8px' }}>{body}</div>
    </Frame>
  );
}

// The window is transparent; the panel sits inside it with a margin, and a
// click on that margin cancels.
function Frame({
  children,
  purpose,
  onCancel,
}: {
  children: ReactNode;
  purpose: PickerPurpose;
  onCancel: () => void;
}) {
  return (
    <div
      data-zuvor-page="window-picker"
      data-purpose={purpose}
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        padding: 12,
        boxSizing: 'border-box',
        display: 'flex',
        fontFamily: 'var(--font-sans)',
      }}
    >
      <div
        data-zuvor-part="panel"
        data-window-shape
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          minHeight: 0,
          padding: 16,
          borderRadius: 14,
          background: 'var(--panel)',
          color: 'var(--text)',
          border: '1px solid var(--border)',
          boxShadow: '0 12px 40px rgba(0,0,0,0.35)',
        }}
      >
        {children}
      </div>
    </div>
  );
}
