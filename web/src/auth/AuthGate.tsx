// The main window's switch between signed out and signed in: the loading
// screen while the stored account is checked, the landing screen (and the
// sign-in callback page) while signed out or adding an account, the
// signed-in tree otherwise. The auth reporters and the sign-in link handler
// live above it, for every auth state.
import type { ReactNode } from 'react';
import { Route, Routes } from 'react-router';
import { LoadingScreen } from '../components/LoadingScreen';
import { useReloadOnAccountChange } from './AuthReporters';
import { useAddingAccount, useAuthState } from './hooks';
import { LandingScreen } from './LandingScreen';
import { SsoCallbackPage } from './SsoCallbackPage';

function SignedOutRoutes() {
  return (
    <Routes>
      <Route path="/sso-callback" element={<SsoCallbackPage />} />
      <Route path="*" element={<LandingScreen />} />
    </Routes>
  );
}

export function AuthGate({ signedIn }: { signedIn: ReactNode }) {
  const state = useAuthState();
  const [adding] = useAddingAccount();
  useReloadOnAccountChange(state === 'authed');
  let body: ReactNode;
  if (state === 'checking') {
    body = (
      <div className="zuvor-screen-scroll">
        <LoadingScreen label="Connecting to Zuvor…" />
      </div>
    );
  } else if (state === 'anon' || adding) {
    body = <SignedOutRoutes />;
  } else {
    // A browser sign-in that ends while signed in (a re-sign-in of the
    // same user) still finishes on the callback page.
    body = (
      <Routes>
        <Route path="/sso-callback" element={<SsoCallbackPage />} />
        <Route path="*" element={signedIn} />
      </Routes>
    );
  }
  return body;
}
