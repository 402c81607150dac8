// The main window's short-lived topic caches, and the client wrapper that
// reads through them and drops them after every change to topics.
import { cacheRegistry } from './cacheRegistry';
import type { Topic } from '../records/libraryRecords';
import type { ApiClient } from './client';
import type { TokenProvider } from './request';

// Topics change rarely and every change here invalidates them; half a
// minute covers the reads of one screen without serving stale names for long.
export const topicTtl_ms = 30_000;

export interface TtlCache<T> {
  read(load: () => Promise<T>): Promise<T>;
  invalidate(): void;
  describe(): {
    value: T | undefined;
    expiresAt: number;
    inFlight: boolean;
    version: number;
    insertedAt: number | null;
  };
}

export function ttlCache<T>(ttl_ms: number, now: () => number = () => Date.now()): TtlCache<T> {
  let value: T | undefined;
  let expiresAt = 0;
  let insertedAt: number | null = null;
  let pending: Promise<T> | null = null;
  let version = 0;
  return {
    read(load) {
      if (expiresAt > now()) return Promise.resolve(value as T);
      if (pending) return pending;
      const started = version;
      const loading = load().then(
        (loaded) => {
          if (version === started) {
            value = loaded;
            insertedAt = now();
            expiresAt = insertedAt + ttl_ms;
          }
          if (pending === loading) pending = null;
          return loaded;
        },
        (error: unknown) => {
          if (pending === loading) pending = null;
          throw error;
        },
      );
      pending = loading;
      return loading;
    },
    invalidate() {
      version++;
      expiresAt = 0;
      pending = null;
    },
    describe: () => ({ value, expiresAt, inFlight: pending !== null, version, insertedAt }),
  };
}

const topicMutations = [
  'createTopic',
  'renameTopic',
  'pinTopic',
  'unpinTopic',
  'mergeTopic',
  'splitTopic',
  'deleteTopic',
  'setShareTopics',
  'dismissShareTopicSuggestion',
] as const;

export function mainWindowClient(client: ApiClient, now?: () => number): ApiClient {
  const topics = ttlCache<Topic[]>(topicTtl_ms, now);
  const allTopics = ttlCache<Topic[]>(topicTtl_ms, now);
  const dropTopics = () => {
    topics.invalidate();
    allTopics.invalidate();
  };

  const wrapped: ApiClient = { ...client };
  wrapped.listTopics = (t: TokenProvider) => topics.read(() => client.listTopics(t));
  wrapped.listAllTopics = (t: TokenProvider) => allTopics.read(() => client.listAllTopics(t));
  for (const name of topicMutations) {
    const original = client[name] as (...args: unknown[]) => Promise<unknown>;
    (wrapped as Record<string, unknown>)[name] = (...args: unknown[]) =>
      original(...args).finally(dropTopics);
  }

  const describeTopic = (key: string, cache: TtlCache<Topic[]>) => {
    const state = cache.describe();
    return {
      name: 'desktop-api-cache',
      key,
      layer: 'memory',
      status: state.inFlight ? 'inflight' : state.expiresAt > Date.now() ? 'hit' : 'expired',
      value: state.value,
      insertedAt: state.insertedAt,
      expiresAt: state.expiresAt || null,
      ttlMs: topicTtl_ms,
      inFlight: state.inFlight,
      version: state.version,
    };
  };
  cacheRegistry().registerSource('desktop-api-cache', () => [
    describeTopic('topics', topics),
    describeTopic('all-topics', allTopics),
    {
      name: 'connections',
      key: 'connections',
      layer: 'network',
      status: 'uncached',
      note: 'connection state is read from the backend every time',
    },
    {
      name: 'calendar-connections',
      key: 'calendar-connections',
      layer: 'network',
      status: 'uncached',
      note: 'connection state is read from the backend every time',
    },
  ]);
  return wrapped;
}
