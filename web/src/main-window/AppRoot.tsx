// The main window's application root: the health gate over everything,
// then what the auth state calls for.
import { useEffect } from 'react';
import { Route, Routes } from 'react-router';
import { env } from '../env';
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

// The sign-in screen and its callback page come with the accounts work;
// until then the routes hold their names. They are screens inside the
// root's page, not pages of their own.
function SignedOutScreen({ screen, title }: { screen: string; title: string }) {
  return (
    <div data-zuvor-screen={screen} style={{ padding: 16, color: 'var(--text-soft)' }}>
      {title}
    </div>
  );
}

function SignedOut() {
  return (
    <div className="zuvor-screen-scroll">
      <Routes>
        <Route
          path="/sso-callback"
          element={<SignedOutScreen screen="sso-callback" title="Signing in…" />}
        />
        <Route path="*" element={<SignedOutScreen screen="sign-in" title="Sign in to Zuvor" />} />
      </Routes>
    </div>
  );
}

export function AppRoot() {
  const session = useSession();
  useRootSetup();
  const { status, adding, setAdding } = session;
  useEffect(() => {
    markStartupPhase(`auth-${status}`);
  }, [status]);
  useEffect(() => {
    if (status === 'anon' && adding) setAdding(false);
  }, [status, adding, setAdding]);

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
