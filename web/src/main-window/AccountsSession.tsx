// The main window's session from the page's accounts: the auth state, the
// stored accounts and their actions, as the frame and the shell read them.
import { useEffect, useMemo, type ReactNode } from 'react';
import {
  accounts,
  getAccessToken,
  setAddingAccount,
  useAccounts,
  useAddingAccount,
  useAuthState,
} from '../auth';
import { useSignIn } from '../auth/signInContext';
import { markStartupPhase } from '../telemetry/crashReporting';
import { SessionContext, type Session, type SessionAccount } from './session';

export function AccountsSession({ children }: { children: ReactNode }) {
  const status = useAuthState();
  const [adding] = useAddingAccount();
  const snapshot = useAccounts();
  const { client } = useSignIn();

  useEffect(() => {
    markStartupPhase(`auth-${status}`);
  }, [status]);
  // Adding an account ends when no account is left to return to.
  useEffect(() => {
    if (status === 'anon' && adding) setAddingAccount(false);
  }, [status, adding]);

  const session = useMemo<Session>(() => {
    const list: SessionAccount[] = snapshot.accounts.map((a) => ({
      id: a.userId,
      email: a.email,
      displayName: a.displayName,
      avatarUrl: a.avatarUrl,
      needsReauth: a.needsReauth === true,
    }));
    return {
      status,
      adding,
      activeId: snapshot.active?.userId ?? null,
      accounts: list,
      tokens: getAccessToken,
      setAdding: (on) => setAddingAccount(on),
      switchAccount: (id) => accounts.switchAccount(id),
      removeAccount: (id) => accounts.removeAccount(id),
      signOutActive: () => accounts.signOutActive(),
      signOutService: async () => {
        await client?.signOut();
      },
      syncActiveProfile: () => accounts.syncActiveProfile(),
    };
  }, [status, adding, snapshot, client]);

  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}
