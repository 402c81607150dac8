import { describe, expect, it, vi } from 'vitest';
import { parseStore, type AccountStore } from './accountStore';
import {
  AccountNeedsReauthError,
  createAccounts,
  RefreshError,
  type AccountsDeps,
  type TokenPair,
} from './accounts';

// A JWT-shaped token whose subject is the user id, as the backend issues them.
function accessToken(sub: string, serial: number): string {
  const part = (value: unknown) =>
    btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${part({ alg: 'none' })}.${part({ sub, n: serial })}.sig`;
}
const subjectOf = (token: string) => {
  try {
    return (JSON.parse(atob(token.split('.')[1]!)) as { sub?: string }).sub ?? null;
  } catch {
    return null;
  }
};

// A small backend and keyring: refresh tokens rotate, a rejected one answers 401.
function rig(stored: AccountStore | string | null, options: { expiresIn?: number } = {}) {
  let keyring: string | null =
    stored === null ? null : typeof stored === 'string' ? stored : JSON.stringify(stored);
  const refreshTokens = new Map<string, string>(); // token → user id
  const profiles = new Map<string, { email: string | null }>();
  let serial = 0;
  let clock = 1_000_000;
  const refreshCalls: string[] = [];
  const cleared: number[] = [];
  const breadcrumbs: Array<[string, Record<string, unknown>]> = [];
  const issue = (userId: string): TokenPair => {
    serial++;
    const refreshToken = `rt_${userId}_${serial}`;
    refreshTokens.set(refreshToken, userId);
    return {
      accessToken: accessToken(userId, serial),
      refreshToken,
      expiresInSeconds: options.expiresIn ?? 900,
    };
  };
  const deps: AccountsDeps = {
    loadStored: async () => keyring,
    saveStored: async (text) => {
      keyring = text;
    },
    clearStored: async () => {
      keyring = null;
      cleared.push(1);
    },
    exchangeSession: async (session) => issue(session.replace(/^sess_/, '')),
    refresh: async (token) => {
      refreshCalls.push(token);
      const userId = refreshTokens.get(token);
      if (!userId) throw new RefreshError(401);
      refreshTokens.delete(token);
      return issue(userId);
    },
    signOutAtBackend: async (token) => {
      refreshTokens.delete(token);
    },
    readProfile: async (token) => {
      const id = subjectOf(token);
      if (!id) return null;
      return {
        id,
        email: profiles.get(id)?.email ?? `${id}@x.test`,
        displayName: null,
        avatarUrl: null,
      };
    },
    tokenSubject: subjectOf,
    isTransient: (m) => m.includes('timeout'),
    invalidateCurrentUser: vi.fn(),
    clearPendingCaptures: vi.fn(),
    breadcrumb: (message, data) => breadcrumbs.push([message, data]),
    warning: vi.fn(),
    failure: vi.fn(),
    now: () => clock,
  };
  const accounts = createAccounts(deps);
  return {
    accounts,
    deps,
    refreshCalls,
    cleared,
    breadcrumbs,
    profiles,
    stored: () => (keyring === null ? null : parseStore(keyring)),
    setKeyring: (doc: AccountStore) => {
      keyring = JSON.stringify(doc);
    },
    // A refresh token the backend accepts for this user.
    validRefresh: (userId: string) => issue(userId).refreshToken,
    advance: (ms: number) => {
      clock += ms;
    },
  };
}

const record = (userId: string, refreshToken: string, extra: object = {}) => ({
  userId,
  refreshToken,
  email: `${userId}@x.test`,
  displayName: null,
  avatarUrl: null,
  ...extra,
});

describe('the stored document', () => {
  it.each([
    ['nothing stored', null, { active: null, accounts: [] }],
    ['an empty text', '', { active: null, accounts: [] }],
    [
      'a plain old-format token, trimmed',
      '  rt_old \n',
      {
        active: '__legacy__',
        accounts: [
          {
            userId: '__legacy__',
            refreshToken: 'rt_old',
            email: null,
            displayName: null,
            avatarUrl: null,
          },
        ],
      },
    ],
    [
      'JSON that is not a document (no accounts list)',
      '{"active":null}',
      {
        active: '__legacy__',
        accounts: [expect.objectContaining({ refreshToken: '{"active":null}' })],
      },
    ],
    [
      'a document',
      JSON.stringify({ active: 'u1', accounts: [record('u1', 'rt1', { needsReauth: true })] }),
      { active: 'u1', accounts: [record('u1', 'rt1', { needsReauth: true })] },
    ],
  ])('%s', (_name, stored, expected) => {
    expect(parseStore(stored)).toEqual(expected);
  });
});

describe('access tokens', () => {
  it('a legacy token is replaced by the real user at the first refresh, dropping its duplicate', async () => {
    const r = rig(null);
    const legacy = r.validRefresh('u1');
    r.setKeyring({
      active: '__legacy__',
      accounts: [record('u1', 'rt_stale'), record('__legacy__', legacy)],
    });
    const token = await r.accounts.getAccessToken();
    expect(subjectOf(token!)).toBe('u1');
    const stored = r.stored()!;
    expect(stored.active).toBe('u1');
    expect(stored.accounts.map((a) => a.userId)).toEqual(['u1']);
    expect(stored.accounts[0]!.refreshToken).not.toBe(legacy);
  });

  it.each([
    [25_000, 2],
    [35_000, 1],
  ])('a token with %i ms left before expiry: %i refreshes in all', async (left, refreshes) => {
    const r = rig(null, { expiresIn: 60 });
    r.setKeyring({ active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] });
    const first = await r.accounts.getAccessToken();
    r.advance(60_000 - left);
    const second = await r.accounts.getAccessToken();
    expect(r.refreshCalls).toHaveLength(refreshes);
    expect(second === first).toBe(refreshes === 1);
  });

  it('two calls at once share one refresh', async () => {
    const r = rig(null);
    r.setKeyring({ active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] });
    const [a, b] = await Promise.all([r.accounts.getAccessToken(), r.accounts.getAccessToken()]);
    expect(a).toBe(b);
    expect(r.refreshCalls).toHaveLength(1);
  });

  it('a rejected token of another user gets no token', async () => {
    const r = rig(null);
    r.setKeyring({ active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] });
    expect(await r.accounts.getAccessToken({ rejectedToken: accessToken('u2', 99) })).toBeNull();
    const renewed = await r.accounts.getAccessToken({ rejectedToken: accessToken('u1', 99) });
    expect(subjectOf(renewed!)).toBe('u1');
  });

  it('a refresh failing on the network leaves the document as it was and gives null', async () => {
    const r = rig(null);
    const doc = { active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] };
    r.setKeyring(doc);
    r.deps.refresh = async () => {
      throw new Error('POST /api/auth/refresh failed: timeout');
    };
    expect(await r.accounts.getAccessToken()).toBeNull();
    expect(r.stored()).toEqual(doc);
    expect(r.breadcrumbs.map(([m]) => m)).toContain('auth_refresh_transient_network_failure');
  });
});

describe('a rejected refresh token', () => {
  it('falls back to the first usable other account, skipping one that needs sign-in again', async () => {
    const r = rig(null);
    r.setKeyring({
      active: 'u1',
      accounts: [
        record('u1', 'rt_rejected'),
        record('u2', r.validRefresh('u2'), { needsReauth: true }),
        record('u3', r.validRefresh('u3')),
      ],
    });
    const signedIn: boolean[] = [];
    r.accounts.onAuthChange((s) => signedIn.push(s));
    const token = await r.accounts.getAccessToken();
    expect(subjectOf(token!)).toBe('u3');
    const stored = r.stored()!;
    expect(stored.active).toBe('u3');
    expect(stored.accounts.find((a) => a.userId === 'u1')!.needsReauth).toBe(true);
    expect(r.breadcrumbs).toContainEqual([
      'auth_refresh_token_401_marked_needs_reauth',
      expect.objectContaining({
        markedUserId: 'u1',
        otherUsableUserIds: ['u3'],
        willFallBackTo: 'u3',
      }),
    ]);
    expect(signedIn).toEqual([]);
  });

  it('uses the token another window stored meanwhile', async () => {
    const r = rig(null);
    r.setKeyring({ active: 'u1', accounts: [record('u1', 'rt_spent')] });
    await r.accounts.load();
    // Another window refreshed and rotated the token in the keyring.
    r.setKeyring({ active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] });
    const token = await r.accounts.getAccessToken();
    expect(subjectOf(token!)).toBe('u1');
    expect(r.stored()!.accounts[0]!.needsReauth).toBeUndefined();
    expect(r.breadcrumbs.map(([m]) => m)).toContain('auth_refresh_recovered_via_keychain_reload');
  });

  it('with no other account signs out and keeps the account marked', async () => {
    const r = rig(null);
    r.setKeyring({ active: 'u1', accounts: [record('u1', 'rt_rejected')] });
    const signedIn: boolean[] = [];
    r.accounts.onAuthChange((s) => signedIn.push(s));
    expect(await r.accounts.initialCheck()).toBe(false);
    expect(r.stored()).toEqual({
      active: null,
      accounts: [record('u1', 'rt_rejected', { needsReauth: true })],
    });
    expect(signedIn.at(-1)).toBe(false);
  });
});

describe('adding, switching and removing', () => {
  it('signing in a listed user replaces the record and makes it active; others stay', async () => {
    const r = rig(null);
    r.setKeyring({
      active: 'u2',
      accounts: [record('u1', 'rt_old', { needsReauth: true }), record('u2', r.validRefresh('u2'))],
    });
    await r.accounts.signInWithSessionToken('sess_u1');
    const stored = r.stored()!;
    expect(stored.active).toBe('u1');
    expect(stored.accounts.map((a) => a.userId)).toEqual(['u2', 'u1']);
    const u1 = stored.accounts.find((a) => a.userId === 'u1')!;
    expect(u1.needsReauth).toBeUndefined();
    expect(u1.refreshToken).not.toBe('rt_old');
    expect(r.deps.invalidateCurrentUser).toHaveBeenCalled();
  });

  it('switching to an account that needs sign-in again throws and changes nothing', async () => {
    const r = rig(null);
    const doc = {
      active: 'u1',
      accounts: [record('u1', r.validRefresh('u1')), record('u2', 'rt2', { needsReauth: true })],
    };
    r.setKeyring(doc);
    await expect(r.accounts.switchAccount('u2')).rejects.toBeInstanceOf(AccountNeedsReauthError);
    await expect(r.accounts.switchAccount('u2')).rejects.toThrow(
      'account u2 needs re-authentication',
    );
    expect(r.stored()).toEqual(doc);
    await expect(r.accounts.switchAccount('nobody')).rejects.toThrow(
      'switchAccount: unknown userId nobody',
    );
  });

  it('switching makes the other account active and gets its token', async () => {
    const r = rig(null);
    r.setKeyring({
      active: 'u1',
      accounts: [record('u1', r.validRefresh('u1')), record('u2', r.validRefresh('u2'))],
    });
    await r.accounts.getAccessToken();
    await r.accounts.switchAccount('u2');
    expect(r.stored()!.active).toBe('u2');
    expect(subjectOf((await r.accounts.getAccessToken())!)).toBe('u2');
  });

  it('removing the last account clears the keyring entry instead of saving an empty document', async () => {
    const r = rig(null);
    r.setKeyring({ active: 'u1', accounts: [record('u1', r.validRefresh('u1'))] });
    const signedIn: boolean[] = [];
    r.accounts.onAuthChange((s) => signedIn.push(s));
    await r.accounts.removeAccount('u1');
    expect(r.stored()).toBeNull();
    expect(r.cleared).toHaveLength(1);
    expect(r.deps.clearPendingCaptures).toHaveBeenCalled();
    expect(signedIn).toEqual([false]);
  });

  it('an unreadable keyring counts as signed out', async () => {
    const r = rig(null);
    r.deps.loadStored = async () => {
      throw new Error('load_refresh_token: keyring locked');
    };
    expect(await r.accounts.initialCheck()).toBe(false);
    expect(r.accounts.snapshot()).toEqual({ active: null, accounts: [] });
  });
});
