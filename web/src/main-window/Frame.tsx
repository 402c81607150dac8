// The frame of every signed-in page: header with the wordmark, version
// pill, navigation and account menu, and the scrolling main area.
import { useEffect, useRef, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { NewZuvoButton, newZuvoTooltip, useOptionalZuvoCreation } from '../capture';
import { Icon } from '../components/Icon';
import { Tooltip as SharedTooltip } from '../components/Tooltip';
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
  // The New Zuvo button wherever captures can be started from this page.
  const creation = useOptionalZuvoCreation();
  useEffect(() => {
    main.current?.scrollTo?.({ top: 0 });
  }, [pathname]);
  return (
    <div className="zuvor-shell">
      <header className="zuvor-shell-header">
        <Tooltip text="Go home" delay_ms={kHomeTooltipDelay_ms} placement="below">
          <Link to={homePath} className="zuvor-shell-home" aria-label="Zuvor home">
            <Logo variant="wordmark" size={30} alt="" />
          </Link>
        </Tooltip>
        {left}
        <div className="zuvor-shell-right">
          {extraNav}
          {right}
          {creation && (
            <Tooltip text={newZuvoTooltip(creation.accelerators)} hidden={creation.menuOpen}>
              <NewZuvoButton />
            </Tooltip>
          )}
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

// The header's names: the shared tooltip, by its text. "Go home" comes
// sooner and below (it is the first thing a new user points at). `hidden`:
// not shown for now (the menu its target opened lies there).
export function Tooltip({
  text,
  children,
  delay_ms,
  placement,
  hidden = false,
}: {
  text: string;
  children: ReactNode;
  delay_ms?: number;
  placement?: 'above' | 'below';
  hidden?: boolean;
}) {
  return (
    <SharedTooltip content={text} delay_ms={delay_ms} placement={placement} hidden={hidden}>
      {children}
    </SharedTooltip>
  );
}

// The wait before "Go home" shows.
const kHomeTooltipDelay_ms = 250;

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

const kNavIcon_px = 18;
const icons = {
  library: <Icon name="home" size={kNavIcon_px} />,
  admin: <Icon name="admin" size={kNavIcon_px} />,
  settings: <Icon name="settings" size={kNavIcon_px} />,
  // Not one of the shared names: a warning sign, only here.
  report: (
    <svg
      width={kNavIcon_px}
      height={kNavIcon_px}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 8v5M12 16.5v.5M10.3 3.9L2.6 17a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    </svg>
  ),
  bell: <Icon name="notifications" size={kNavIcon_px} />,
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
