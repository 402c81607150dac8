// The captures still on their way (the pending captures store) end here:
// once a capture's share is listed and the backend reports its processing
// done, its entry turns "ready" for a moment and then leaves the store. The
// grid shows an entry while its upload runs, and once it is over only while
// its listed Zuvo still needs watching; a failed upload stays until the
// user retries or discards it.
import { useEffect } from 'react';
import { useOptionalPendingCaptures, type PendingCapture } from '../pending-captures/store';
import type { ShareRecord } from '../records/schemas';
import { needsWatching } from './Cards';
import { kindOf, type KindFilter } from './rules';

// A capture older than this is not waited for any more once listed.
const kPendingMaxAge_ms = 600_000;
// How long "Ready" stays before the entry goes.
const kReadyShown_ms = 2000;

export function useLibraryPending(
  listed: readonly ShareRecord[],
  eligible: boolean,
  // Shares whose processing the backend reported done.
  processed: ReadonlySet<string>,
  generation: number,
): void {
  const store = useOptionalPendingCaptures();
  useEffect(() => {
    if (!store || !eligible) return;
    const byId = new Map(listed.map((item) => [item.id, item]));
    const now = Date.now();
    let later = Infinity;
    for (const entry of store.pending) {
      const item = entry.shareId ? byId.get(entry.shareId) : undefined;
      if (!item) continue;
      const old = now - (entry.createdAt ?? entry.updatedAt ?? now) > kPendingMaxAge_ms;
      const finished = entry.phase === 'ready' || processed.has(item.id);
      if (old) {
        store.remove(entry.localId);
      } else if (finished && entry.phase !== 'failed') {
        if (entry.phase !== 'ready') {
          store.update(entry.localId, { phase: 'ready', updatedAt: now });
          later = Math.min(later, kReadyShown_ms);
        } else {
          const left = (entry.updatedAt ?? 0) + kReadyShown_ms - now;
          if (left <= 0) store.remove(entry.localId);
          else later = Math.min(later, left);
        }
      }
    }
    if (later === Infinity) return;
    const timer = setTimeout(() => {
      for (const entry of store.pending) {
        if (entry.phase === 'ready' && entry.shareId && byId.has(entry.shareId)) {
          if (Date.now() - (entry.updatedAt ?? 0) >= kReadyShown_ms) store.remove(entry.localId);
        }
      }
    }, later + 50);
    return () => clearTimeout(timer);
  }, [store, listed, eligible, processed, generation]);
}

// The bytes are stored and the share completed: what is left is the
// backend's.
const uploadOver = (entry: PendingCapture) =>
  entry.phase === 'processing' || entry.phase === 'ready';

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
    // Its listed Zuvo may stand for it once the upload itself is over: until
    // then the card shows the progress (and Cancel), and a failed upload its
    // Retry and Discard.
    if (item && uploadOver(entry)) {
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

// The local ids of the entries the grid stands for: those with a pending
// card, and those whose upload is over and whose listed Zuvo has a card of
// its own.
export function onScreenPending(
  pending: readonly PendingCapture[] | undefined,
  cards: readonly PendingCapture[],
  listed: readonly ShareRecord[],
): string[] {
  const ids = cards.map((entry) => entry.localId);
  const done = (pending ?? []).filter(
    (entry) => entry.shareId && uploadOver(entry) && !ids.includes(entry.localId),
  );
  if (done.length === 0) return ids;
  const onScreen = new Set(listed.map((item) => item.id));
  return [...ids, ...done.filter((e) => onScreen.has(e.shareId!)).map((e) => e.localId)];
}
