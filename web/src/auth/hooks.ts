// React views of the page's accounts: the auth state, the accounts list and
// the adding-account mode.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { AccountsSnapshot } from './accounts';
import { accounts } from './pageAccounts';

export type AuthState = 'checking' | 'authed' | 'anon';

// One initial check per page, however many components ask.
let initialCheck: Promise<boolean> | null = null;

export function useAuthState(): AuthState {
  const [state, setState] = useState<AuthState>(() =>
    accounts.hasAccessToken() ? 'authed' : 'checking',
  );
  useEffect(() => {
    const unsubscribe = accounts.onAuthChange((signedIn) => setState(signedIn ? 'authed' : 'anon'));
    if (state === 'checking') {
      initialCheck ??= accounts.initialCheck();
      void initialCheck.then((signedIn) => setState(signedIn ? 'authed' : 'anon'));
    }
    return unsubscribe;
    // The check runs from the first state only; later changes come by the listeners.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return state;
}

let cachedSnapshot: AccountsSnapshot | null = null;
accounts.onAccountsChange(() => {
  cachedSnapshot = null;
});
const snapshotNow = () => (cachedSnapshot ??= accounts.snapshot());

export function useAccounts(): AccountsSnapshot {
  return useSyncExternalStore(accounts.onAccountsChange, snapshotNow);
}

export const addingAccountKey = 'zuvor.adding-account';
export const addAccountModeEvent = 'zuvor:add-account-mode';

export function readAddingAccount(win: Window = window): boolean {
  try {
    return win.sessionStorage.getItem(addingAccountKey) === '1';
  } catch {
    return false;
  }
}

export function setAddingAccount(adding: boolean, win: Window = window): void {
  try {
    if (adding) win.sessionStorage.setItem(addingAccountKey, '1');
    else win.sessionStorage.removeItem(addingAccountKey);
  } catch {
    // Storage refused: the mode still follows the event in this page.
  }
  win.dispatchEvent(new CustomEvent<boolean>(addAccountModeEvent, { detail: adding }));
}

export function useAddingAccount(): [boolean, (adding: boolean) => void] {
  const [adding, setAdding] = useState(readAddingAccount);
  useEffect(() => {
    const follow = (event: Event) => setAdding((event as CustomEvent<boolean>).detail === true);
    window.addEventListener(addAccountModeEvent, follow);
    return () => window.removeEventListener(addAccountModeEvent, follow);
  }, []);
  return [adding, setAddingAccount];
}
