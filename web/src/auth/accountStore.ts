// The accounts document kept in the desktop keyring through the native
// credential commands: every signed-in account's refresh token and profile,
// and which one is active.

export const legacyUserId = '__legacy__';

export interface AccountRecord {
  userId: string;
  refreshToken: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
  // Present only when set: the refresh token was rejected.
  needsReauth?: boolean;
}

export interface AccountStore {
  active: string | null;
  accounts: AccountRecord[];
}

export const emptyStore = (): AccountStore => ({ active: null, accounts: [] });

const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function readRecord(value: unknown): AccountRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.userId !== 'string' || typeof v.refreshToken !== 'string') return null;
  const record: AccountRecord = {
    userId: v.userId,
    refreshToken: v.refreshToken,
    email: textOrNull(v.email),
    displayName: textOrNull(v.displayName),
    avatarUrl: textOrNull(v.avatarUrl),
  };
  if (v.needsReauth === true) record.needsReauth = true;
  return record;
}

// The stored text as a document: JSON of the right shape, an old-format
// plain refresh token, or nothing stored.
export function parseStore(stored: string | null | undefined): AccountStore {
  if (stored === null || stored === undefined || stored.trim() === '') return emptyStore();
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    parsed = undefined;
  }
  if (
    typeof parsed === 'object' &&
    parsed !== null &&
    !Array.isArray(parsed) &&
    Array.isArray((parsed as { accounts?: unknown }).accounts) &&
    ((parsed as { active?: unknown }).active === null ||
      typeof (parsed as { active?: unknown }).active === 'string')
  ) {
    const doc = parsed as { active: string | null; accounts: unknown[] };
    // A record that is not one (no token, no id) cannot be refreshed; it is
    // dropped rather than failing the whole document.
    const accounts = doc.accounts.map(readRecord).filter((r): r is AccountRecord => r !== null);
    return { active: doc.active, accounts };
  }
  return {
    active: legacyUserId,
    accounts: [
      {
        userId: legacyUserId,
        refreshToken: stored.trim(),
        email: null,
        displayName: null,
        avatarUrl: null,
      },
    ],
  };
}

export const serializeStore = (store: AccountStore): string => JSON.stringify(store);

export const cloneStore = (store: AccountStore): AccountStore => ({
  active: store.active,
  accounts: store.accounts.map((a) => ({ ...a })),
});
