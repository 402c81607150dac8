// The page's one set of accounts, wired to the keyring commands, the
// backend's account endpoints and the page's diagnostics.
import { desktopFetch, invalidateCurrentUser, isTransientNetworkFailure } from '../api';
import { createRequester, tokenSubject } from '../api/request';
import { env } from '../env';
import { invoke } from '../native';
import { osBreadcrumb, reportFailure, reportWarning } from '../telemetry/report';
import { createAccounts, RefreshError, type Profile, type TokenPair } from './accounts';

const origin = env.backendOrigin.replace(/\/+$/, '');
const requester = createRequester({ origin });

// Listeners of the pending-capture lists (they come with the capture
// work) register here to be emptied when no account remains.
const pendingCaptureClearers = new Set<() => void>();
export function onPendingCapturesCleared(clear: () => void): () => void {
  pendingCaptureClearers.add(clear);
  return () => void pendingCaptureClearers.delete(clear);
}

function readPair(value: unknown): TokenPair {
  const v = (value ?? {}) as Record<string, unknown>;
  if (typeof v.accessToken !== 'string' || typeof v.refreshToken !== 'string') {
    throw new Error('token pair: the answer has no tokens');
  }
  const expires = Number(v.expiresInSeconds);
  return {
    accessToken: v.accessToken,
    refreshToken: v.refreshToken,
    expiresInSeconds: Number.isFinite(expires) ? expires : 0,
  };
}

async function post(path: string, bearer: string) {
  return desktopFetch(origin + path, {
    method: 'POST',
    headers: { ...(await requester.versionHeaders()), authorization: `Bearer ${bearer}` },
  });
}

const text = (value: unknown) => (typeof value === 'string' ? value : null);

export const accounts = createAccounts({
  loadStored: async () => {
    const stored = await invoke<unknown>('load_refresh_token');
    return typeof stored === 'string' ? stored : null;
  },
  saveStored: async (token) => {
    await invoke('save_refresh_token', { token });
  },
  clearStored: async () => {
    await invoke('clear_refresh_token');
  },
  exchangeSession: async (sessionToken) => {
    const response = await post('/api/auth/session', sessionToken);
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      throw new Error(`exchange failed: ${response.status} ${body}`);
    }
    return readPair(await response.json());
  },
  refresh: async (refreshToken) => {
    const response = await post('/api/auth/refresh', refreshToken);
    if (!response.ok) throw new RefreshError(response.status);
    return readPair(await response.json());
  },
  signOutAtBackend: async (refreshToken) => {
    await post('/api/auth/signout', refreshToken).catch(() => null);
  },
  readProfile: async (accessToken): Promise<Profile | null> => {
    const response = await desktopFetch(`${origin}/api/user/me`, {
      headers: { ...(await requester.versionHeaders()), authorization: `Bearer ${accessToken}` },
    });
    if (!response.ok) return null;
    const me = (await response.json()) as Record<string, unknown>;
    if (typeof me?.id !== 'string' || !me.id) return null;
    return {
      id: me.id,
      email: text(me.email),
      displayName: text(me.displayName),
      avatarUrl: text(me.avatarUrl),
    };
  },
  tokenSubject,
  isTransient: isTransientNetworkFailure,
  invalidateCurrentUser,
  clearPendingCaptures: () => {
    for (const clear of [...pendingCaptureClearers]) clear();
  },
  breadcrumb: (message, data) => osBreadcrumb(message, data),
  warning: (error, tag, data) => reportWarning(error, tag, data),
  failure: (error, tag, data) => void reportFailure(error, tag, data),
  now: () => Date.now(),
});

export const getAccessToken = accounts.getAccessToken;
