// What the library changed locally and the backend may not know yet: a
// Zuvo moved to Trash, restored, deleted forever, archived, or edited. Every
// list answer is laid under these changes (and settles those the backend
// now reports), so that an answer older than a change cannot undo it.
import type { ShareRecord } from '../records/schemas';

export type Collection = 'mine' | 'shared' | 'archived' | 'trash';

export interface UndoEntry {
  id: string;
  label: string;
}

export class Bookkeeping {
  readonly deleted = new Set<string>();
  readonly restored = new Set<string>();
  readonly gone = new Set<string>();
  readonly archived = new Map<string, boolean>();
  readonly patches = new Map<string, Partial<ShareRecord>>();
  readonly held = new Map<string, ShareRecord>();
  generation = 0;

  bump(): number {
    return ++this.generation;
  }

  // Whether the item stays out of the collection shown.
  hides(item: ShareRecord, collection: Collection): boolean {
    const { id } = item;
    if (this.gone.has(id) || this.held.has(id)) return true;
    if (this.deleted.has(id) && !(item.deletedAt && collection === 'trash')) return true;
    if (this.restored.has(id) && (item.deletedAt || collection === 'trash')) return true;
    const archived = this.archived.get(id);
    if (archived !== undefined && archived !== Boolean(item.archivedAt)) return true;
    return false;
  }

  patched(item: ShareRecord): ShareRecord {
    const patch = this.patches.get(item.id);
    return patch ? { ...item, ...patch } : item;
  }

  // The backend's answer caught up with these changes: they are dropped.
  settle(items: readonly ShareRecord[]): void {
    for (const item of items) {
      if (this.deleted.has(item.id) && item.deletedAt) this.deleted.delete(item.id);
      if (this.restored.has(item.id) && !item.deletedAt) this.restored.delete(item.id);
      const archived = this.archived.get(item.id);
      if (archived !== undefined && archived === Boolean(item.archivedAt)) {
        this.archived.delete(item.id);
      }
      const patch = this.patches.get(item.id);
      if (
        patch &&
        Object.entries(patch).every(
          ([key, value]) =>
            JSON.stringify((item as unknown as Record<string, unknown>)[key]) ===
            JSON.stringify(value),
        )
      ) {
        this.patches.delete(item.id);
      }
    }
  }

  markDeleted(item: ShareRecord): void {
    this.deleted.add(item.id);
    this.restored.delete(item.id);
    this.gone.delete(item.id);
    this.patches.delete(item.id);
    this.held.set(item.id, item);
    this.bump();
  }

  markRestored(id: string): void {
    this.restored.add(id);
    this.deleted.delete(id);
    this.gone.delete(id);
    this.patches.delete(id);
    this.bump();
  }
}

// A newer list keeps the owner token it had while that one is good for a
// while yet: a rotated token would change every picture's address and
// fetch them all again. (Deliberate: the new token is taken once the old
// one is close to its end.)
const kTokenKeep_ms = 60_000;

export function keepTokens(
  old: readonly ShareRecord[],
  fresh: ShareRecord[],
  expiryOf: (token: string) => number | null,
  now: number,
): ShareRecord[] {
  const before = new Map(old.map((item) => [item.id, item]));
  let same = old.length === fresh.length;
  const merged = fresh.map((item, index) => {
    const earlier = before.get(item.id);
    let next = item;
    if (earlier && earlier.ownerToken !== item.ownerToken) {
      const expiry = expiryOf(earlier.ownerToken);
      if (expiry !== null && expiry - now > kTokenKeep_ms) {
        next = { ...item, ownerToken: earlier.ownerToken };
      }
    }
    if (same && JSON.stringify(old[index]) !== JSON.stringify(next)) same = false;
    return next;
  });
  return same ? (old as ShareRecord[]) : merged;
}

export const byNewest = (a: ShareRecord, b: ShareRecord) =>
  String(b.createdAt).localeCompare(String(a.createdAt));
