// What the rest of the page uses of sign-in and accounts.
export { AccountNeedsReauthError, type AccountsSnapshot } from './accounts';
export type { AccountRecord } from './accountStore';
export { AuthGate } from './AuthGate';
export {
  useAccounts,
  useAddingAccount,
  useAuthState,
  setAddingAccount,
  type AuthState,
} from './hooks';
export { accounts, getAccessToken, onPendingCapturesCleared } from './pageAccounts';
export { SsoCallbackPage } from './SsoCallbackPage';
export { zuvoLinkShareId, oauthCompleteEvent } from './deepLinks';
export { onTicketSignedIn } from './tickets';
export { useSignIn } from './signInContext';
export {
  armRecordSession,
  onArmedRecordSession,
  parseRecordLink,
  recordRequestToast,
  takeArmedRecordSession,
} from './recordLinks';
