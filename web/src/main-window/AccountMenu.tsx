// The avatar at the top right: who is signed in, the other stored accounts,
// adding one, the maker's pages and signing out.
import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useEscapeLayer } from '../components/modal';
import { env } from '../env';
import { openUrl } from '../native/opener';
import { AccountNeedsReauthError, accountLabel, useSession, type SessionAccount } from './session';

function Avatar({
  account,
  size,
}: {
  account: Pick<SessionAccount, 'email' | 'displayName' | 'avatarUrl'>;
  size: number;
}) {
  const name = account.displayName || account.email || 'Account';
  return (
    <span className="zuvor-avatar" style={{ width: size, height: size, fontSize: size * 0.45 }}>
      {account.avatarUrl ? <img src={account.avatarUrl} alt="" /> : name.charAt(0).toUpperCase()}
    </span>
  );
}

export function signOutMessage(email: string | null, others: number): string {
  if (others > 0) {
    const who = email ?? 'this account';
    const stay = others === 1 ? 'account stays' : `${others} accounts stay`;
    return `Sign out of ${who}? Your other ${stay} signed in.`;
  }
  return email
    ? `You'll need to sign back in as ${email} (or another account) to continue.`
    : "You'll need to sign back in to continue.";
}

export function AccountMenu({
  email,
  avatarUrl,
}: {
  email: string | null;
  avatarUrl: string | null;
}) {
  const session = useSession();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const others = session.accounts.filter((a) => a.id !== session.activeId);

  useEffect(() => {
    if (!open) return;
    const press = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', press);
    return () => document.removeEventListener('mousedown', press);
  }, [open]);
  useEscapeLayer(open, () => setOpen(false));

  const addAccount = async () => {
    setOpen(false);
    await session.signOutService().catch(() => {});
    session.setAdding(true);
  };
  const choose = async (account: SessionAccount) => {
    setOpen(false);
    if (account.needsReauth) return addAccount();
    try {
      await session.switchAccount(account.id);
    } catch (error) {
      if (error instanceof AccountNeedsReauthError) await addAccount();
    }
  };
  const signOut = async () => {
    const wasLast = others.length === 0;
    await session.signOutActive();
    setConfirming(false);
    if (wasLast) await session.signOutService().catch(() => {});
  };
  const maker = (path: string) => {
    setOpen(false);
    void openUrl(`${env.backendOrigin}${path}`).catch(() => {});
  };

  return (
    <div ref={box} style={{ position: 'relative' }}>
      <button
        type="button"
        className="zuvor-account-trigger"
        aria-label={email ?? 'Account'}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Avatar account={{ email, displayName: null, avatarUrl }} size={30} />
      </button>
      {open && (
        <div className="zuvor-menu" role="menu">
          {email && (
            <div className="zuvor-menu-header">
              <Avatar account={{ email, displayName: null, avatarUrl }} size={28} />
              <div style={{ minWidth: 0 }}>
                <div style={{ fontSize: 'var(--text-xs)', color: 'var(--muted)' }}>
                  Signed in as
                </div>
                <div style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{email}</div>
              </div>
            </div>
          )}
          {others.length > 0 && (
            <>
              <div className="zuvor-menu-rule" />
              <div className="zuvor-menu-section">Switch to</div>
              {others.map((account) => (
                <div key={account.id} style={{ display: 'flex', alignItems: 'center' }}>
                  <button
                    type="button"
                    role="menuitem"
                    className="zuvor-menu-item"
                    style={account.needsReauth ? { opacity: 0.55 } : undefined}
                    onClick={() => void choose(account)}
                  >
                    <Avatar account={account} size={24} />
                    <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>
                      {accountLabel(account)}
                    </span>
                    {account.needsReauth && (
                      <span style={{ fontSize: 'var(--text-xs)', color: 'var(--muted)' }}>
                        Sign in again
                      </span>
                    )}
                  </button>
                  <button
                    type="button"
                    className="zuvor-nav-button"
                    aria-label={`Remove ${accountLabel(account)}`}
                    onClick={() => void session.removeAccount(account.id).catch(() => {})}
                  >
                    ×
                  </button>
                </div>
              ))}
            </>
          )}
          <div className="zuvor-menu-rule" />
          <button
            type="button"
            role="menuitem"
            className="zuvor-menu-item"
            onClick={() => void addAccount()}
          >
            + Add another account…
          </button>
          <div className="zuvor-menu-rule" />
          {(
            [
              ['Terms', '/terms'],
              ['Privacy', '/privacy'],
              ['Brand', '/brand'],
            ] as const
          ).map(([label, path]) => (
            <button
              key={path}
              type="button"
              role="menuitem"
              className="zuvor-menu-item"
              onClick={() => maker(path)}
            >
              {label}
            </button>
          ))}
          <div className="zuvor-menu-rule" />
          <button
            type="button"
            role="menuitem"
            className="zuvor-menu-item zuvor-menu-item--danger"
            onClick={() => {
              setOpen(false);
              setConfirming(true);
            }}
          >
            {email ? `Sign out of ${email}` : 'Sign out'}
          </button>
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          title="Sign out of Zuvor?"
          message={signOutMessage(email, others.length)}
          confirmLabel="Sign out"
          tone="danger"
          onConfirm={signOut}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}
