// The signed-in user's record, fetched once and kept until something says
// it changed. Versioned: an invalidation while a fetch runs makes that
// fetch's answer stale, and the lookup runs again.
import { useEffect, useState } from 'react';
import { currentUserSchema, type CurrentUser, type MeAnswer } from '../records/schemas';
import { cacheRegistry } from './cacheRegistry';
import { onCacheInvalidated } from './invalidation';
import type { TokenProvider } from './request';

export type Subscriber = (user: CurrentUser | null) => void;

// Only the fields the pages use; the rest of the answer is dropped.
export function reduceCurrentUser(answer: MeAnswer | undefined): CurrentUser {
  return currentUserSchema.parse({
    id: answer?.id,
    email: answer?.email,
    displayName: answer?.displayName ?? null,
    avatarUrl: answer?.avatarUrl ?? null,
    hasOpenAiKey: answer?.hasOpenAiKey ?? false,
    hasStorageConnection: answer?.hasStorageConnection ?? false,
    preferredTimezone: answer?.preferredTimezone ?? null,
    notificationPrefs: answer?.notificationPrefs ?? {},
    role: answer?.role ?? 'user',
  });
}

export function currentUserCache(
  fetchMe: (tokens: TokenProvider) => Promise<MeAnswer | undefined>,
  now: () => number = () => Date.now(),
) {
  let record: CurrentUser | null = null;
  let version = 0;
  let pending: Promise<CurrentUser> | null = null;
  let storedAt: number | null = null;
  let lastReadAt: number | null = null;
  let invalidatedAt: number | null = null;
  const subscribers = new Set<Subscriber>();
  const tell = (user: CurrentUser | null) => subscribers.forEach((fn) => fn(user));

  function get(tokens: TokenProvider): Promise<CurrentUser> {
    if (record) {
      lastReadAt = now();
      return Promise.resolve(record);
    }
    if (pending) return pending;
    const started = version;
    const lookup: Promise<CurrentUser> = fetchMe(tokens).then(
      (answer) => {
        if (pending === lookup) pending = null;
        if (version !== started) return get(tokens);
        const user = reduceCurrentUser(answer);
        record = user;
        storedAt = now();
        lastReadAt = storedAt;
        tell(user);
        return user;
      },
      (error: unknown) => {
        if (pending === lookup) pending = null;
        throw error;
      },
    );
    pending = lookup;
    return lookup;
  }

  function invalidate() {
    version++;
    record = null;
    pending = null;
    invalidatedAt = now();
    tell(null);
  }

  return {
    get,
    invalidate,
    peek: () => record,
    currentUserId: () => record?.id ?? null,
    subscribe(fn: Subscriber) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    describe: () => ({
      name: 'me-cache',
      key: 'desktop-current-user',
      layer: 'memory',
      status: pending
        ? 'inflight'
        : record
          ? 'hit'
          : invalidatedAt !== null
            ? 'invalidated'
            : 'miss',
      value: record,
      insertedAt: storedAt,
      lastReadAt,
      lastInvalidatedAt: invalidatedAt,
      inFlight: pending !== null,
      version,
    }),
  };
}

export type CurrentUserCache = ReturnType<typeof currentUserCache>;

// The React side: starts with the stored record, fetches when there is none
// and again whenever the record is dropped.
export function useCurrentUserFrom(
  cache: CurrentUserCache,
  tokens: TokenProvider,
  listenOnce: () => void,
): CurrentUser | null {
  const [user, setUser] = useState<CurrentUser | null>(cache.peek());
  useEffect(() => {
    listenOnce();
    let live = true;
    const load = () => {
      cache.get(tokens).then(
        (loaded) => live && setUser(loaded),
        () => {},
      );
    };
    const unsubscribe = cache.subscribe((next) => {
      if (!live) return;
      setUser(next);
      if (next === null) load();
    });
    if (!cache.peek()) load();
    return () => {
      live = false;
      unsubscribe();
    };
  }, [cache, tokens, listenOnce]);
  return user;
}

// Wires a cache to the page: dropped on every invalidation naming "me",
// described to the debugger registry.
export function pageCurrentUser(cache: CurrentUserCache) {
  let listening = false;
  const listenOnce = () => {
    if (listening) return;
    listening = true;
    onCacheInvalidated('me', cache.invalidate);
  };
  cacheRegistry().registerSource('me-cache', () => [cache.describe()]);
  return { cache, listenOnce };
}
