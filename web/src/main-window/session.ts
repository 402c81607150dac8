// What the main window needs to know about sign-in: the auth state, the
// stored accounts and the actions on them. `AccountsSession` provides it
// from the page's accounts; without a provider the window is signed out.
import { createContext, useContext } from 'react';
import type { TokenProvider } from '../api';

export type AuthState = 'checking' | 'authed' | 'anon';

export interface SessionAccount {
  id: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
  // Its stored sign-in no longer works: choosing it signs in again.
  needsReauth: boolean;
}

export interface Session {
  status: AuthState;
  // The sign-in screen is shown for another account while the current ones
  // stay stored.
  adding: boolean;
  activeId: string | null;
  accounts: SessionAccount[];
  tokens: TokenProvider;
  setAdding(on: boolean): void;
  switchAccount(id: string): Promise<void>;
  removeAccount(id: string): Promise<void>;
  signOutActive(): Promise<void>;
  // Ends the hosted sign-in service's own session.
  signOutService(): Promise<void>;
  syncActiveProfile(): Promise<void>;
}

// Thrown by `switchAccount` when the chosen account must sign in again.
export { AccountNeedsReauthError } from '../auth/accounts';

const noToken: TokenProvider = async () => null;
const nothing = async () => {};

export const signedOutSession: Session = {
  status: 'anon',
  adding: false,
  activeId: null,
  accounts: [],
  tokens: noToken,
  setAdding: () => {},
  switchAccount: nothing,
  removeAccount: nothing,
  signOutActive: nothing,
  signOutService: nothing,
  syncActiveProfile: nothing,
};

export const SessionContext = createContext<Session>(signedOutSession);

export const useSession = (): Session => useContext(SessionContext);

export function activeAccount(session: Session): SessionAccount | null {
  return session.accounts.find((a) => a.id === session.activeId) ?? null;
}

// An account's name in menus.
export function accountLabel(account: Pick<SessionAccount, 'email' | 'displayName'>): string {
  return account.email || account.displayName || 'Account';
}
