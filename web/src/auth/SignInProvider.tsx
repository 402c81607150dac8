// The hosted sign-in service for the main window. Its client library is
// loaded after the page has painted and started in the background; the
// pages read whether it is ready from the context.
import { useEffect, useState, type ReactNode } from 'react';
import { env } from '../env';
import { bridge } from '../native';
import { reportFailure } from '../telemetry/report';
import { SignInContext, type SignInState } from './signInContext';
import type { SignInClient } from './signInClient';
import { startSignInClient } from './startClient';

async function makeClient(): Promise<SignInClient | null> {
  // A test's client counts only outside the program, as the tests' mock bridge does.
  if (bridge().kind !== 'shell' && window.__zuvorSignInClient) return window.__zuvorSignInClient();
  // A build without the service's key (a development or test build) has no
  // sign-in service; the landing screen says so when it is used.
  if (!env.signInPublishableKey) {
    console.info('[clerk] this build has no sign-in key; sign-in is unavailable');
    return null;
  }
  const { createClerkClient } = await import('./clerkClient');
  return createClerkClient(env.signInPublishableKey, env.signInProxyUrl);
}

export default function SignInProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<SignInState>({ client: null, loaded: false });
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const client = await makeClient();
        if (!live || !client) return;
        setState({ client, loaded: false });
        await startSignInClient(client);
        if (live) setState({ client, loaded: true });
      } catch (error) {
        reportFailure(error, 'sign_in_service_start');
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  return <SignInContext.Provider value={state}>{children}</SignInContext.Provider>;
}
