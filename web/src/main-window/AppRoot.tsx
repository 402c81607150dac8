// The main window's application root: the page-wide machinery (recording,
// capture dispatch, uploads, deep links), then the health gate over what
// the auth state calls for.
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { env } from '../env';
import { AuthGate } from '../auth';
import { AuthReporters } from '../auth/AuthReporters';
import { DeepLinkHandler } from '../auth/DeepLinkHandler';
import { PageGround } from '../components/PageGround';
import { suppressNativeContextMenu } from '../helpers/contextMenu';
import { startInputHardening } from '../helpers/inputHardening';
import { invoke } from '../native';
import { openUrl } from '../native/opener';
import { markStartupPhase } from '../telemetry/crashReporting';
import { HealthGate, useHealthPoller } from './HealthGate';
import { AccountsSession } from './AccountsSession';
import { PageMachinery } from './PageMachinery';
import { SignedInShell } from './SignedInShell';
import './shell.css';

function isDevtoolsShortcut(e: KeyboardEvent): boolean {
  const isI = e.key.toLowerCase() === 'i' || e.code === 'KeyI';
  return isI && ((e.metaKey && e.altKey) || (e.ctrlKey && e.shiftKey));
}

function useRootSetup() {
  useEffect(() => {
    markStartupPhase('react-mounted');
    const stopHardening = startInputHardening();
    const stopMenu = suppressNativeContextMenu();
    const devtools = (e: KeyboardEvent) => {
      if (!isDevtoolsShortcut(e)) return;
      e.preventDefault();
      void invoke('open_webview_devtools').catch(() => {});
    };
    window.addEventListener('keydown', devtools);
    return () => {
      stopHardening();
      stopMenu();
      window.removeEventListener('keydown', devtools);
    };
  }, []);
  useEffect(() => {
    void invoke('cleanup_legacy_device_token').catch(() => {});
  }, []);
}

// The root's frame under the session: its set-up, what lives for the whole
// page (`above` and the machinery), and the health gate over the screens
// it holds. The gate's offline screen covers them; the machinery stays.
export function RootFrame({ above, children }: { above?: ReactNode; children: ReactNode }) {
  useRootSetup();
  const health = useHealthPoller(env.backendOrigin);
  const offline = useSyncExternalStore(
    health.subscribe,
    () => health.state().status === 'unavailable',
  );
  return (
    <div className="zuvor-app-root" data-zuvor-page="app-root">
      <PageGround openExternal={openUrl}>
        {above}
        <PageMachinery health={health} offline={offline}>
          <HealthGate origin={env.backendOrigin} poller={health}>
            {children}
          </HealthGate>
        </PageMachinery>
      </PageGround>
    </div>
  );
}

// What a signed-in user sees: the shell with its frame and routes.
export function SignedInTree() {
  return (
    <div data-zuvor-page="signed-in" style={{ display: 'contents' }}>
      <SignedInShell />
    </div>
  );
}

export function AppRoot() {
  return (
    <AccountsSession>
      <RootFrame
        above={
          <>
            <AuthReporters />
            <DeepLinkHandler />
          </>
        }
      >
        <AuthGate signedIn={<SignedInTree />} />
      </RootFrame>
    </AccountsSession>
  );
}
