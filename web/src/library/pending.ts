// The captures still on their way (the pending captures store) end here:
// once a capture's share is listed and the backend reports its processing
// done, its entry turns "ready" for a moment and then leaves the store, and
// the listed card stands for it.
import { useEffect } from 'react';
import { useOptionalPendingCaptures } from '../pending-captures/store';
import type { ShareRecord } from '../records/schemas';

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
