// The main window's application root: the health gate over everything,
// then what the auth state calls for.
import { useEffect } from 'react';
import { Route, Routes } from 'react-router';
import { env } from '../env';
import { Placeholder } from '../components/Placeholder';
import { LoadingScreen } from '../components/LoadingScreen';
import { suppressNativeContextMenu } from '../helpers/contextMenu';
import { startInputHardening } from '../helpers/inputHardening';
import { invoke } from '../native';
import { markStartupPhase } from '../telemetry/crashReporting';
import { HealthGate } from './HealthGate';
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

function SignedOut() {
  return (
    <div className="zuvor-screen-scroll">
      <Routes>
        <Route
          path="/sso-callback"
          element={<Placeholder page="sso-callback" title="Signing in…" />}
        />
        <Route path="*" element={<Placeholder page="sign-in" title="Sign in to Zuvor" />} />
      </Routes>
    </div>
  );
}

export function AppRoot() {
  const session = useSession();
  useRootSetup();
  useEffect(() => {
    markStartupPhase(`auth-${session.status}`);
    if (session.status === 'anon' && session.adding) session.setAdding(false);
  }, [session]);

  let content;
  if (session.status === 'checking') {
    content = (
      <div className="zuvor-screen-scroll">
        <LoadingScreen label="Connecting to Zuvor…" />
      </div>
    );
  } else if (session.status === 'anon' || session.adding) {
    content = <SignedOut />;
  } else {
    content = <SignedInShell />;
  }
  return (
    <div className="zuvor-app-root" data-zuvor-page="app-root">
      <HealthGate origin={env.backendOrigin}>{content}</HealthGate>
    </div>
  );
}
