// The main window's root over a session the test controls: stored
// accounts with their backend tokens, and a log of what the page asked the
// session to do. A switch of account remounts the root, as the reload of
// the real switch does.
import { useEffect, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router';
import { invalidateCurrentUser } from '../../../src/api';
import { RootFrame, SignedInTree } from '../../../src/main-window/AppRoot';
import {
  AccountNeedsReauthError,
  SessionContext,
  type Session,
  type SessionAccount,
  useSession,
} from '../../../src/main-window/session';
import { ErrorScreen } from '../../../src/components/ErrorScreen';
import { CrashBoundary } from '../../../src/telemetry/CrashBoundary';
import { ThemeProvider } from '../../../src/theme/ThemeProvider';

export interface HarnessAccount extends SessionAccount {
  token: string;
}

export interface ShellOptions {
  accounts: HarnessAccount[];
  activeId: string | null;
  status?: Session['status'];
}

const log: Array<[string, ...unknown[]]> = [];

function HarnessSession({ start }: { start: ShellOptions }) {
  const [accounts, setAccounts] = useState(start.accounts);
  const [activeId, setActiveId] = useState(start.activeId);
  const [adding, setAdding] = useState(false);
  const [generation, setGeneration] = useState(0);
  const status: Session['status'] = start.status ?? (activeId === null ? 'anon' : 'authed');
  const session = useMemo<Session>(() => {
    const token = accounts.find((a) => a.id === activeId)?.token ?? null;
    return {
      status,
      adding,
      activeId,
      accounts,
      tokens: async () => token,
      setAdding: (on) => {
        log.push(['setAdding', on]);
        setAdding(on);
      },
      switchAccount: async (id) => {
        log.push(['switchAccount', id]);
        if (accounts.find((a) => a.id === id)?.needsReauth)
          throw new AccountNeedsReauthError(id, null);
        setActiveId(id);
        setGeneration((g) => g + 1);
      },
      removeAccount: async (id) => {
        log.push(['removeAccount', id]);
        setAccounts((list) => list.filter((a) => a.id !== id));
      },
      signOutActive: async () => {
        log.push(['signOutActive', activeId]);
        const rest = accounts.filter((a) => a.id !== activeId);
        setAccounts(rest);
        setActiveId(rest[0]?.id ?? null);
        setGeneration((g) => g + 1);
      },
      signOutService: async () => {
        log.push(['signOutService']);
      },
      syncActiveProfile: async () => {
        log.push(['syncActiveProfile']);
      },
    };
  }, [accounts, activeId, adding, status]);
  // After the old root is gone, as a reload would leave nothing of it.
  useEffect(() => {
    if (generation > 0) invalidateCurrentUser();
  }, [generation]);
  return (
    <SessionContext.Provider value={session}>
      <HashRouter>
        <RootFrame key={generation}>
          <SessionSwitch />
        </RootFrame>
      </HashRouter>
    </SessionContext.Provider>
  );
}

// The root's switch over the harness's session; signed out (or adding an
// account) is a marked stand-in, the sign-in screen being another suite's.
function SessionSwitch() {
  const session = useSession();
  if (session.status === 'checking') return <div data-zuvor-screen="checking" />;
  if (session.status === 'anon' || session.adding)
    return <div data-zuvor-screen="sign-in">Sign in</div>;
  return <SignedInTree />;
}

function Broken(): never {
  throw new Error('library state missing');
}

export const shellHarness = {
  showShell(options: ShellOptions) {
    document.documentElement.dataset.zuvorSurface = 'main';
    createRoot(document.getElementById('root')!).render(
      <ThemeProvider>
        <HarnessSession start={options} />
      </ThemeProvider>,
    );
  },
  sessionLog: () => log.map((entry) => [...entry]),
  // The main window's error screen as a render failure brings it up.
  showCrash() {
    document.documentElement.dataset.zuvorSurface = 'main';
    createRoot(document.getElementById('root')!).render(
      <CrashBoundary kind="main" screen={ErrorScreen}>
        <ThemeProvider>
          <Broken />
        </ThemeProvider>
      </CrashBoundary>,
    );
  },
};
