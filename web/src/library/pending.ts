// The captures still on their way (the pending captures store) end here:
// once a capture's share is listed and the backend has nothing more to do
// with it, its entry leaves the store and the listed card stands for it.
// A failed upload stays until the user retries or discards it.
import { useEffect } from 'react';
import { useOptionalPendingCaptures, type PendingCapture } from '../pending-captures/store';
import type { ShareRecord } from '../records/schemas';
import { needsWatching } from './Cards';
import { kindOf, type KindFilter } from './rules';

// A capture older than this is not waited for any more once listed.
const kPendingMaxAge_ms = 600_000;

export function useLibraryPending(
  listed: readonly ShareRecord[],
  eligible: boolean,
  // Shares whose processing the backend reported done.
  processed: ReadonlySet<string>,
  givenUp: ReadonlySet<string>,
  generation: number,
): void {
  const store = useOptionalPendingCaptures();
  useEffect(() => {
    if (!store || !eligible) return;
    const byId = new Map(listed.map((item) => [item.id, item]));
    const now = Date.now();
    for (const entry of store.pending) {
      const item = entry.shareId ? byId.get(entry.shareId) : undefined;
      // A failed upload waits for the user's Retry or Discard.
      if (!item || entry.phase === 'failed') continue;
      const old = now - (entry.createdAt ?? entry.updatedAt ?? now) > kPendingMaxAge_ms;
      const finished =
        entry.phase === 'ready' ||
        processed.has(item.id) ||
        (kindOf(item.contentType) === 'images' && item.fileStatus === 'ok') ||
        !needsWatching(item, givenUp);
      if (old || finished) store.remove(entry.localId);
    }
  }, [store, listed, eligible, processed, givenUp, generation]);
}

export interface PendingFilter {
  // The collection is "mine" with no topic filter.
  eligible: boolean;
  kind: KindFilter;
  search: string;
  processed: ReadonlySet<string>;
  givenUp: ReadonlySet<string>;
  now: number;
}

// The pending entries the library shows as cards, in the store's order.
export function shownPending(
  pending: readonly PendingCapture[],
  listed: ReadonlyMap<string, ShareRecord>,
  filter: PendingFilter,
): PendingCapture[] {
  if (!filter.eligible) return [];
  const needle = filter.search.trim().toLowerCase();
  return pending.filter((entry) => {
    const item = entry.shareId ? listed.get(entry.shareId) : undefined;
    if (item && entry.phase !== 'failed') {
      if (filter.processed.has(item.id)) return false;
      if (filter.now - (entry.createdAt ?? entry.updatedAt ?? filter.now) > kPendingMaxAge_ms)
        return false;
      if (kindOf(item.contentType) === 'images' && item.fileStatus === 'ok') return false;
      if (!needsWatching(item, filter.givenUp)) return false;
    }
    if (filter.kind !== 'all' && kindOf(entry.contentType) !== filter.kind) return false;
    if (needle && !(entry.title ?? '').toLowerCase().includes(needle)) return false;
    return true;
  });
}
