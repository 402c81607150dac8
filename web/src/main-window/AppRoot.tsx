// The main window's application root: the health gate over everything,
// then what the auth state calls for.
import { useEffect } from 'react';
import { env } from '../env';
import { AuthGate } from '../auth';
import { CaptureCreationProvider } from '../capture';
import { suppressNativeContextMenu } from '../helpers/contextMenu';
import { startInputHardening } from '../helpers/inputHardening';
import { invoke } from '../native';
import { markStartupPhase } from '../telemetry/crashReporting';
import { HealthGate } from './HealthGate';
import { AccountsSession } from './AccountsSession';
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

export function AppRoot() {
  useRootSetup();
  return (
    <div className="zuvor-app-root" data-zuvor-page="app-root">
      <HealthGate origin={env.backendOrigin}>
        <AccountsSession>
          <AuthGate
            signedIn={
              <CaptureCreationProvider>
                <SignedInShell />
              </CaptureCreationProvider>
            }
          />
        </AccountsSession>
      </HealthGate>
    </div>
  );
}
