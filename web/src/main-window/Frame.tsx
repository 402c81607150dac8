// The frame of every signed-in page: header with the wordmark, version
// pill, navigation and account menu, and the scrolling main area.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { Logo } from '../theme/Logo';

export interface FrameProps {
  homePath: string;
  extraNav?: ReactNode;
  left?: ReactNode;
  right?: ReactNode;
  user?: ReactNode;
  bottom?: ReactNode;
  children: ReactNode;
}

export function Frame({ homePath, extraNav, left, right, user, bottom, children }: FrameProps) {
  const { pathname } = useLocation();
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    main.current?.scrollTo?.({ top: 0 });
  }, [pathname]);
  return (
    <div className="zuvor-shell">
      <header className="zuvor-shell-header">
        <Tooltip text="Go home">
          <Link to={homePath} className="zuvor-shell-home" aria-label="Zuvor home">
            <Logo variant="wordmark" size={30} alt="" />
          </Link>
        </Tooltip>
        {left}
        <div className="zuvor-shell-right">
          {extraNav}
          {right}
          {user && <div className="zuvor-shell-user">{user}</div>}
        </div>
      </header>
      <main ref={main} className="zuvor-shell-main">
        {children}
      </main>
      {bottom}
    </div>
  );
}

// A name shown under its target when the pointer rests on it; a short wait
// keeps a pointer passing over the header from flashing labels.
const kTooltipDelay_ms = 250;

export function Tooltip({ text, children }: { text: string; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const enter = () => {
    timer.current = setTimeout(() => setShown(true), kTooltipDelay_ms);
  };
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    setShown(false);
  };
  useEffect(() => leave, []);
  return (
    <span
      style={{ position: 'relative', display: 'inline-flex' }}
      onMouseEnter={enter}
      onMouseLeave={leave}
    >
      {children}
      {shown && (
        <span
          role="tooltip"
          style={{
            position: 'absolute',
            top: 'calc(100% + 6px)',
            left: '50%',
            transform: 'translateX(-50%)',
            whiteSpace: 'nowrap',
            background: 'var(--text)',
            color: 'var(--bg)',
            fontSize: 'var(--text-xs)',
            padding: '3px 7px',
            borderRadius: 5,
            pointerEvents: 'none',
            zIndex: 60,
          }}
        >
          {text}
        </span>
      )}
    </span>
  );
}

export function unseenBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export function versionPillName(
  version: string | null,
  unseen: number,
  updateVersion: string | null,
): string {
  let name = `Zuvor v${version ?? '…'}. Release Notes`;
  if (unseen > 0)
    name += `. ${unseen} unrevealed release notes ${unseen === 1 ? 'update' : 'updates'}`;
  if (updateVersion) name += `. Update to v${updateVersion} available`;
  return name;
}

export function VersionPill({
  version,
  unseen,
  updateVersion,
  active,
  onOpen,
}: {
  version: string | null;
  unseen: number;
  updateVersion: string | null;
  active: boolean;
  onOpen: () => void;
}) {
  return (
    <Tooltip text="Release Notes">
      <button
        type="button"
        className="zuvor-version-pill"
        aria-label={versionPillName(version, unseen, updateVersion)}
        aria-current={active ? 'page' : undefined}
        onClick={onOpen}
      >
        v{version ?? '…'}
        {unseen > 0 && <span className="zuvor-badge">{unseenBadge(unseen)}</span>}
      </button>
    </Tooltip>
  );
}

const icon = (d: string) => (
  <svg
    width="18"
    height="18"
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.8"
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d={d} />
  </svg>
);
const icons = {
  library: icon('M3 11l9-7 9 7v9a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z'),
  admin: icon('M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z'),
  settings: icon(
    'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12a7 7 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7 7 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z',
  ),
  report: icon(
    'M12 8v5M12 16.5v.5M10.3 3.9L2.6 17a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z',
  ),
  bell: icon('M6 8a6 6 0 1 1 12 0c0 7 3 9 3 9H3s3-2 3-9M10.3 21a1.9 1.9 0 0 0 3.4 0'),
};

const isUnder = (pathname: string, path: string) =>
  path === '/' ? pathname === '/' : pathname === path || pathname.startsWith(`${path}/`);

export function NavButtons({
  libraryPath,
  settingsPath,
  adminPath,
  onReport,
  unread,
  onToggleInbox,
}: {
  libraryPath: string;
  settingsPath: string;
  adminPath?: string;
  onReport?: () => void;
  unread: number;
  onToggleInbox: () => void;
}) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const go = (name: string, path: string, glyph: ReactNode) => (
    <Tooltip text={name}>
      <button
        type="button"
        className="zuvor-nav-button"
        aria-label={name}
        aria-current={isUnder(pathname, path) ? 'page' : undefined}
        onClick={() => navigate(path)}
      >
        {glyph}
      </button>
    </Tooltip>
  );
  return (
    <nav style={{ display: 'flex', gap: 2 }} aria-label="Main">
      {go('Library', libraryPath, icons.library)}
      {adminPath && go('Admin', adminPath, icons.admin)}
      {go('Settings', settingsPath, icons.settings)}
      {onReport && (
        <Tooltip text="Report a problem">
          <button
            type="button"
            className="zuvor-nav-button"
            aria-label="Report a problem"
            onClick={onReport}
          >
            {icons.report}
          </button>
        </Tooltip>
      )}
      <Tooltip text="Notifications">
        <button
          type="button"
          className="zuvor-nav-button"
          aria-label="Notifications"
          onClick={onToggleInbox}
        >
          {icons.bell}
          {unread > 0 && <span className="zuvor-badge">{unread > 9 ? '9+' : unread}</span>}
        </button>
      </Tooltip>
    </nav>
  );
}
