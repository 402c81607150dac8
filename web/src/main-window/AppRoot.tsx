// The main window's application root: the health gate over everything,
// then what the auth state calls for.
import { useEffect, type ReactNode } from 'react';
import { env } from '../env';
import { AuthGate } from '../auth';
import { CaptureCreationProvider } from '../capture';
import { useStillCaptures } from '../still-captures/StillCaptures';
import { suppressNativeContextMenu } from '../helpers/contextMenu';
import { startInputHardening } from '../helpers/inputHardening';
import { invoke } from '../native';
import { RecordingFlow } from '../recording';
import { markStartupPhase } from '../telemetry/crashReporting';
import { HealthGate } from './HealthGate';
import { AccountsSession } from './AccountsSession';
import { useSession } from './session';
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

// The root's frame: its set-up, and the health gate over whatever it holds.
export function RootFrame({ children }: { children: ReactNode }) {
  useRootSetup();
  return (
    <div className="zuvor-app-root" data-zuvor-page="app-root">
      <HealthGate origin={env.backendOrigin}>{children}</HealthGate>
    </div>
  );
}

// What a signed-in user gets: the shell, with the capture dispatch that
// hotkeys, the tray, the launcher and the New menu reach, and the screen
// recording flow behind it.
export function SignedInTree() {
  const { tokens, activeId } = useSession();
  const still = useStillCaptures();
  return (
    <div data-zuvor-page="signed-in" style={{ display: 'contents' }}>
      <RecordingFlow tokens={tokens} userId={activeId}>
        {(flows) => (
          <CaptureCreationProvider flows={{ ...still.flows, ...flows }}>
            <SignedInShell />
            {still.overlay}
          </CaptureCreationProvider>
        )}
      </RecordingFlow>
    </div>
  );
}

export function AppRoot() {
  return (
    <RootFrame>
      <AccountsSession>
        <AuthGate signedIn={<SignedInTree />} />
      </AccountsSession>
    </RootFrame>
  );
}
