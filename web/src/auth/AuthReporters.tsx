// Tells the native side and the crash reports who is signed in: the tray's
// signed-in layout follows `set_auth_state`, crash reports carry the user id.
import * as Sentry from '@sentry/browser';
import { useEffect } from 'react';
import { invoke } from '../native';
import { accounts } from './pageAccounts';

export function AuthReporters() {
  useEffect(() => {
    const offAuth = accounts.onAuthChange((signedIn) => {
      void invoke('set_auth_state', { signedIn }).catch(() => {});
    });
    let reported: string | null | undefined;
    const reportUser = () => {
      const userId = accounts.activeUserId();
      if (userId === reported) return;
      reported = userId;
      if (userId) Sentry.setUser({ id: userId });
      else Sentry.setUser(null);
      void invoke('set_sentry_user', { userId }).catch(() => {});
    };
    const offAccounts = accounts.onAccountsChange(reportUser);
    void accounts.load().then(reportUser);
    return () => {
      offAuth();
      offAccounts();
    };
  }, []);
  return null;
}

// While signed in the page restarts when another account becomes active,
// so every cache and store starts over for it.
export function useReloadOnAccountChange(signedIn: boolean): void {
  useEffect(() => {
    if (!signedIn) return;
    const startedWith = accounts.activeUserId();
    return accounts.onAccountsChange(() => {
      if (accounts.activeUserId() !== startedWith) setTimeout(() => window.location.reload(), 0);
    });
  }, [signedIn]);
}
