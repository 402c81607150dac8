// The page's accounts: the document in memory, the short-lived access
// token, its refresh (one at a time), the recovery from a rejected refresh
// token, and sign-in, switch, removal and sign-out. Every backend call gets
// its bearer token from `getAccessToken`.
import {
  cloneStore,
  legacyUserId,
  parseStore,
  serializeStore,
  type AccountRecord,
  type AccountStore,
} from './accountStore';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
  expiresInSeconds: number;
}

export interface Profile {
  id: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
}

// What the accounts need from the rest of the page; the page's own wiring
// is in `pageAccounts.ts`, tests pass their own.
export interface AccountsDeps {
  loadStored(): Promise<string | null>;
  saveStored(text: string): Promise<void>;
  clearStored(): Promise<void>;
  exchangeSession(sessionToken: string): Promise<TokenPair>;
  refresh(refreshToken: string): Promise<TokenPair>;
  signOutAtBackend(refreshToken: string): Promise<void>;
  readProfile(accessToken: string): Promise<Profile | null>;
  tokenSubject(token: string): string | null;
  isTransient(message: string): boolean;
  invalidateCurrentUser(): void;
  clearPendingCaptures(): void;
  breadcrumb(message: string, data: Record<string, unknown>): void;
  warning(error: unknown, tag: string, data: Record<string, unknown>): void;
  failure(error: unknown, tag: string, data: Record<string, unknown>): void;
  now(): number;
}

// A refresh that failed with this status (the backend's word that the
// refresh token is no longer valid) starts the recovery.
export class RefreshError extends Error {
  constructor(readonly status: number | null) {
    super(`refresh failed: ${status}`);
    this.name = 'RefreshError';
  }
}

export class AccountNeedsReauthError extends Error {
  constructor(
    readonly userId: string,
    readonly email: string | null,
  ) {
    super(`account ${userId} needs re-authentication`);
    this.name = 'AccountNeedsReauthError';
  }
}

// Access tokens are renewed this long before they expire, so a request
// started just before the expiry does not reach the backend with a token
// that lapsed on the way.
export const refreshAhead_ms = 30_000;

export interface AccountsSnapshot {
  active: AccountRecord | null;
  accounts: AccountRecord[];
}

export type AuthListener = (signedIn: boolean) => void;
export type AccountsListener = () => void;

const statusOf = (error: unknown): number | null =>
  error instanceof RefreshError ? error.status : null;

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : String(error);

export function createAccounts(deps: AccountsDeps) {
  let store: AccountStore = { active: null, accounts: [] };
  let loading: Promise<AccountStore> | null = null;
  let access: { token: string; expiresAt: number } | null = null;
  let refreshing: Promise<string> | null = null;
  const authListeners = new Set<AuthListener>();
  const accountListeners = new Set<AccountsListener>();

  const tellAuth = (signedIn: boolean) => {
    for (const listener of [...authListeners]) listener(signedIn);
  };
  const tellAccounts = () => {
    for (const listener of [...accountListeners]) listener();
  };
  const activeRecord = () => store.accounts.find((a) => a.userId === store.active) ?? null;
  const ids = () => store.accounts.map((a) => a.userId);

  async function readStored(): Promise<AccountStore> {
    let text: string | null = null;
    try {
      text = await deps.loadStored();
    } catch {
      // An unreadable keyring counts as nothing stored: signed out.
      text = null;
    }
    return parseStore(text);
  }

  // The keyring is read once per page; later reads use the copy.
  function load(): Promise<AccountStore> {
    loading ??= readStored().then((loaded) => {
      store = loaded;
      return store;
    });
    return loading;
  }

  async function save(): Promise<void> {
    if (store.accounts.length === 0) {
      await deps.clearStored().catch(() => {});
      return;
    }
    await deps.saveStored(serializeStore(store));
  }

  const keep = (pair: TokenPair) => {
    access = { token: pair.accessToken, expiresAt: deps.now() + pair.expiresInSeconds * 1000 };
  };

  async function refreshActive(): Promise<string> {
    await load();
    const record = activeRecord();
    if (!record) {
      deps.breadcrumb('auth_refresh_no_active_account', {
        activeUserId: store.active,
        knownAccountIds: ids(),
      });
      access = null;
      tellAuth(false);
      throw new Error('no_active_account');
    }
    let pair: TokenPair;
    try {
      pair = await deps.refresh(record.refreshToken);
    } catch (error) {
      if (statusOf(error) === 401) return recoverFromRejected(record, error);
      const status = statusOf(error);
      const message = messageOf(error);
      if (deps.isTransient(message)) {
        deps.breadcrumb('auth_refresh_transient_network_failure', {
          userId: record.userId,
          status,
          message: message.slice(0, 240),
        });
      } else {
        deps.warning(error, 'auth_refresh_failed', { userId: record.userId, status });
      }
      throw error;
    }
    record.refreshToken = pair.refreshToken;
    if (record.userId === legacyUserId) {
      const profile = await deps.readProfile(pair.accessToken).catch(() => null);
      if (profile?.id) {
        store.accounts = store.accounts.filter((a) => a !== record && a.userId !== profile.id);
        record.userId = profile.id;
        record.email = profile.email;
        record.displayName = profile.displayName;
        record.avatarUrl = profile.avatarUrl;
        store.active = profile.id;
        store.accounts.push(record);
      }
    }
    await save();
    keep(pair);
    tellAccounts();
    return pair.accessToken;
  }

  async function recoverFromRejected(rejected: AccountRecord, error: unknown): Promise<string> {
    loading = null;
    store = await load();
    const reloaded = store.accounts.find((a) => a.userId === rejected.userId) ?? null;
    const keychainTokenChanged =
      reloaded !== null && reloaded.refreshToken !== rejected.refreshToken;
    if (reloaded && keychainTokenChanged) {
      // Another window refreshed meanwhile and rotated the token.
      deps.breadcrumb('auth_refresh_recovered_via_keychain_reload', { userId: reloaded.userId });
      try {
        const pair = await deps.refresh(reloaded.refreshToken);
        reloaded.refreshToken = pair.refreshToken;
        await save();
        keep(pair);
        tellAccounts();
        return pair.accessToken;
      } catch (retryError) {
        deps.warning(retryError, 'auth_refresh_keychain_retry_failed', {
          userId: reloaded.userId,
        });
      }
    }
    const others = store.accounts.filter((a) => a.userId !== rejected.userId && !a.needsReauth);
    const fallback = others[0] ?? null;
    deps.breadcrumb('auth_refresh_token_401_marked_needs_reauth', {
      markedUserId: rejected.userId,
      markedEmail: rejected.email,
      keychainTokenChanged,
      otherUsableUserIds: others.map((a) => a.userId),
      willFallBackTo: fallback?.userId ?? null,
    });
    const marked = reloaded ?? rejected;
    marked.needsReauth = true;
    if (!reloaded) store.accounts.push(marked);
    if (fallback) {
      store.active = fallback.userId;
      await save();
      tellAccounts();
      return refreshActive();
    }
    store.active = null;
    await save();
    access = null;
    tellAuth(false);
    tellAccounts();
    throw error;
  }

  function joinRefresh(): Promise<string> {
    refreshing ??= refreshActive().finally(() => {
      refreshing = null;
    });
    return refreshing;
  }

  async function obtain(): Promise<string | null> {
    if (access && deps.now() < access.expiresAt - refreshAhead_ms) return access.token;
    try {
      return await joinRefresh();
    } catch {
      return null;
    }
  }

  async function getAccessToken(options?: { rejectedToken?: string }): Promise<string | null> {
    try {
      await load();
      const rejected = options?.rejectedToken;
      if (rejected !== undefined) {
        const subject = deps.tokenSubject(rejected);
        if (!subject || subject !== store.active) return null;
        if (access?.token === rejected) access = null;
        const token = await obtain();
        if (!token || store.active !== subject || deps.tokenSubject(token) !== subject) return null;
        return token;
      }
      return await obtain();
    } catch {
      return null;
    }
  }

  async function signInWithSessionToken(sessionToken: string): Promise<void> {
    await load();
    const pair = await deps.exchangeSession(sessionToken);
    keep(pair);
    const profile = await deps.readProfile(pair.accessToken).catch(() => null);
    const userId = profile?.id || `unknown_${deps.now()}`;
    store.accounts = store.accounts.filter((a) => a.userId !== legacyUserId && a.userId !== userId);
    store.accounts.push({
      userId,
      refreshToken: pair.refreshToken,
      email: profile?.email ?? null,
      displayName: profile?.displayName ?? null,
      avatarUrl: profile?.avatarUrl ?? null,
    });
    store.active = userId;
    await save();
    deps.invalidateCurrentUser();
    tellAuth(true);
    tellAccounts();
  }

  async function switchAccount(userId: string): Promise<void> {
    await load();
    const target = store.accounts.find((a) => a.userId === userId);
    if (!target) {
      const error = new Error(`switchAccount: unknown userId ${userId}`);
      deps.failure(error, 'auth_switch_unknown_user', {
        requestedUserId: userId,
        knownAccountIds: ids(),
      });
      throw error;
    }
    if (target.needsReauth) throw new AccountNeedsReauthError(target.userId, target.email);
    if (store.active === userId) return;
    const before = ids();
    const previous = store.active;
    deps.breadcrumb('auth_switch_begin', { from: previous, to: userId, accountIdsBefore: before });
    store.active = userId;
    access = null;
    await save();
    deps.invalidateCurrentUser();
    tellAccounts();
    const token = await obtain();
    const after = ids();
    const dropped = before.filter((id) => !after.includes(id));
    if (dropped.length) {
      deps.failure(new Error('auth switch dropped accounts'), 'auth_switch_dropped_accounts', {
        requestedSwitchTo: userId,
        previousActive: previous,
        landedActive: store.active,
        accountIdsBefore: before,
        accountIdsAfter: after,
        droppedUserIds: dropped,
        tokenRecovered: token !== null,
      });
    } else {
      deps.breadcrumb('auth_switch_complete', {
        landedActive: store.active,
        tokenRecovered: token !== null,
      });
    }
    tellAuth(token !== null);
  }

  async function removeAccount(userId: string): Promise<void> {
    await load();
    const record = store.accounts.find((a) => a.userId === userId);
    if (!record) return;
    await deps.signOutAtBackend(record.refreshToken).catch(() => {});
    const wasActive = store.active === userId;
    store.accounts = store.accounts.filter((a) => a !== record);
    if (wasActive) {
      store.active = store.accounts[0]?.userId ?? null;
      access = null;
      deps.invalidateCurrentUser();
      if (store.active === null) deps.clearPendingCaptures();
    }
    await save();
    tellAccounts();
    if (wasActive) tellAuth(store.active === null ? false : (await obtain()) !== null);
  }

  async function signOutActive(): Promise<void> {
    await load();
    if (store.active !== null && activeRecord()) return removeAccount(store.active);
    access = null;
    deps.invalidateCurrentUser();
    deps.clearPendingCaptures();
    tellAuth(false);
  }

  async function syncActiveProfile(): Promise<void> {
    await load();
    const record = activeRecord();
    if (!record || !access) return;
    const profile = await deps.readProfile(access.token).catch(() => null);
    if (!profile) return;
    if (
      profile.email === record.email &&
      profile.displayName === record.displayName &&
      profile.avatarUrl === record.avatarUrl
    ) {
      return;
    }
    record.email = profile.email;
    record.displayName = profile.displayName;
    record.avatarUrl = profile.avatarUrl;
    await save().catch(() => {});
    tellAccounts();
  }

  async function forceRefreshAccessToken(): Promise<string> {
    access = null;
    const token = await obtain();
    if (!token) throw new Error('Unable to refresh access token');
    return token;
  }

  // Signed in when the active account's refresh goes through.
  async function initialCheck(): Promise<boolean> {
    await load();
    let signedIn = false;
    if (store.active !== null && store.accounts.length > 0) {
      signedIn = (await obtain()) !== null;
    }
    tellAuth(signedIn);
    return signedIn;
  }

  function snapshot(): AccountsSnapshot {
    const copy = cloneStore(store);
    return {
      active: copy.accounts.find((a) => a.userId === copy.active) ?? null,
      accounts: copy.accounts,
    };
  }

  return {
    getAccessToken,
    signInWithSessionToken,
    switchAccount,
    removeAccount,
    signOutActive,
    syncActiveProfile,
    forceRefreshAccessToken,
    initialCheck,
    snapshot,
    load,
    activeUserId: () => store.active,
    hasAccessToken: () => access !== null,
    onAuthChange(listener: AuthListener) {
      authListeners.add(listener);
      return () => void authListeners.delete(listener);
    },
    onAccountsChange(listener: AccountsListener) {
      accountListeners.add(listener);
      return () => void accountListeners.delete(listener);
    },
  };
}

export type Accounts = ReturnType<typeof createAccounts>;
