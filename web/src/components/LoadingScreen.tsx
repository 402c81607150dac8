import { Logo } from '../theme/Logo';

const defaultIconPx = 56;

// Fills the window: the product icon above a one-line label.
export function LoadingScreen({
  label,
  iconSize = defaultIconPx,
}: {
  label: string;
  iconSize?: number;
}) {
  return (
    <div
      className="zuvor-loading-screen"
      role="status"
      style={{
        minHeight: '100vh',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
        background: 'var(--bg)',
        boxSizing: 'border-box',
      }}
    >
      <Logo variant="icon" size={iconSize} alt="" />
      <div style={{ color: 'var(--text-soft)', fontSize: 'var(--text-md)', whiteSpace: 'nowrap' }}>
        {label}
      </div>
    </div>
  );
}
