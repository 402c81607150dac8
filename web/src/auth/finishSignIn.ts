// The end of every sign-in through the service: make its session active,
// wait for the session token, and trade it for the backend's tokens.
import { setAddingAccount } from './hooks';
import { accounts } from './pageAccounts';
import type { SignInClient } from './signInClient';

// The service makes the token of a new session available a moment after
// it is made active; 20 tries 100 ms apart give it two seconds.
export const sessionTokenTries = 20;
export const sessionTokenPause_ms = 100;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitForSessionToken(client: SignInClient): Promise<string> {
  for (let attempt = 0; attempt < sessionTokenTries; attempt++) {
    const token = await client.getSessionToken().catch(() => null);
    if (token) return token;
    await pause(sessionTokenPause_ms);
  }
  throw new Error('No Clerk session token after sign-in');
}

export async function finishSignIn(client: SignInClient, sessionId: string | null): Promise<void> {
  if (!sessionId) throw new Error('Sign-in completed without a session id');
  if (!client.canSetActive()) throw new Error('Sign-in service not ready');
  await client.setActive(sessionId);
  const token = await waitForSessionToken(client);
  await accounts.signInWithSessionToken(token);
  setAddingAccount(false);
}
