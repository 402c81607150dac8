// Captures between hand-off to the upload pipeline and "ready" at the
// backend: one list per signed-in user, kept in local storage so a reload
// (or a crash) keeps an interrupted upload visible, and followed across
// windows through storage events. Every window writes its whole list; the
// last writer wins, which is why only the main window writes.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';

export const pendingCapturesKey = 'zuvor.pendingCaptures.v1';

export type PendingPhase =
  'preparing' | 'creating' | 'uploading' | 'finalizing' | 'processing' | 'ready' | 'failed';

export interface PendingCapture {
  localId: string;
  contentType: string;
  phase: PendingPhase | string;
  // What the backend is doing with a "processing" capture.
  processingPhase?: string;
  title?: string;
  durationMs?: number;
  totalBytes?: number;
  uploadedBytes?: number;
  localPreviewUri?: string;
  shareId?: string;
  errorMessage?: string;
  createdAt?: number;
  updatedAt?: number;
}

// A failure stays long enough to be seen the next day.
const kFailedRetention_ms = 86_400_000;
// A capture that has not moved for half an hour is not coming back.
const kActiveRetention_ms = 1_800_000;
// How often stale entries are swept out while the page runs.
const kPruneInterval_ms = 60_000;
// Written by the pipeline for uploads cut off by a quit; never worth showing.
export const closedAppMessage = 'Zuvor was closed before this finished. Try uploading again.';

export const keyFor = (userId: string) => `${pendingCapturesKey}::${userId}`;

function isEntry(value: unknown): value is PendingCapture {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.localId === 'string' &&
    typeof v.contentType === 'string' &&
    typeof v.phase === 'string'
  );
}

export function parseEntries(text: string | null): PendingCapture[] {
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

export function isKept(entry: PendingCapture, now: number): boolean {
  if (entry.errorMessage === closedAppMessage) return false;
  if (entry.phase === 'ready') return true;
  const age = now - (entry.updatedAt ?? 0);
  return age <= (entry.phase === 'failed' ? kFailedRetention_ms : kActiveRetention_ms);
}

export const prune = (entries: PendingCapture[], now: number) =>
  entries.filter((e) => isKept(e, now));

function releasePreview(uri: string | undefined) {
  if (uri?.startsWith('blob:')) URL.revokeObjectURL(uri);
}

export interface PendingCaptures {
  pending: PendingCapture[];
  add(entry: PendingCapture): void;
  update(localId: string, patch: Partial<PendingCapture>): void;
  remove(localId: string): void;
  findByShareId(shareId: string): PendingCapture | undefined;
  clearTerminal(): void;
}

const Context = createContext<PendingCaptures | null>(null);
// Every mounted provider, for the sign-out of the last account.
const mounted = new Set<() => void>();

export function clearAllPendingCaptures(storage: Storage = localStorage): void {
  const doomed: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === pendingCapturesKey || key?.startsWith(`${pendingCapturesKey}::`)) doomed.push(key);
  }
  doomed.forEach((key) => storage.removeItem(key));
  mounted.forEach((empty) => empty());
}

function readList(userId: string | null): PendingCapture[] {
  if (userId === null) return [];
  try {
    localStorage.removeItem(pendingCapturesKey);
    return prune(parseEntries(localStorage.getItem(keyFor(userId))), Date.now());
  } catch {
    return [];
  }
}

export function PendingCapturesProvider({
  userId,
  children,
}: {
  userId: string | null;
  children: ReactNode;
}) {
  const [state, setState] = useState(() => ({ userId, list: readList(userId) }));
  // Opening a user's list happens during render so the first paint shows it.
  let list = state.list;
  if (state.userId !== userId) {
    list = readList(userId);
    // Captures handed over before the user was known (the first moments
    // after start-up) are that user's: carried over, or their cards would
    // vanish while their uploads go on. Another user's list is never mixed in.
    if (state.userId === null) {
      list = [
        ...list,
        ...state.list.filter((e) => !list.some((kept) => kept.localId === e.localId)),
      ];
    }
    setState({ userId, list });
  }
  const latest = useRef(list);
  useLayoutEffect(() => {
    latest.current = list;
  }, [list]);

  const change = useCallback((next: (old: PendingCapture[]) => PendingCapture[]) => {
    setState((s) => {
      const updated = next(s.list);
      latest.current = updated;
      return updated === s.list ? s : { ...s, list: updated };
    });
  }, []);

  // Written back on every change of the list.
  const written = useRef<string | null>(null);
  useEffect(() => {
    if (userId === null) return;
    const text = JSON.stringify(list);
    if (written.current === text) return;
    written.current = text;
    try {
      localStorage.setItem(keyFor(userId), text);
    } catch {
      // A full or refused storage keeps the list in memory only.
    }
  }, [userId, list]);

  useEffect(() => {
    const empty = () => change(() => []);
    mounted.add(empty);
    const timer = setInterval(() => {
      change((old) => {
        const kept = prune(old, Date.now());
        if (kept.length === old.length) return old;
        old.filter((e) => !kept.includes(e)).forEach((e) => releasePreview(e.localPreviewUri));
        return kept;
      });
    }, kPruneInterval_ms);
    const onStorage = (event: StorageEvent) => {
      if (userId === null || event.key !== keyFor(userId)) return;
      if (event.newValue === null) {
        written.current = null;
        change(() => []);
        return;
      }
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.newValue);
      } catch {
        return;
      }
      if (!Array.isArray(parsed)) return;
      written.current = event.newValue;
      change(() => prune(parsed.filter(isEntry), Date.now()));
    };
    window.addEventListener('storage', onStorage);
    return () => {
      mounted.delete(empty);
      clearInterval(timer);
      window.removeEventListener('storage', onStorage);
    };
  }, [userId, change]);

  const value = useMemo<PendingCaptures>(
    () => ({
      pending: list,
      add(entry) {
        change((old) => {
          if (old.some((e) => e.localId === entry.localId)) return old;
          const now = Date.now();
          return [...old, { ...entry, createdAt: entry.createdAt ?? now, updatedAt: now }];
        });
      },
      update(localId, patch) {
        change((old) => {
          const index = old.findIndex((e) => e.localId === localId);
          if (index < 0) return old;
          const entry = old[index]!;
          if (
            patch.localPreviewUri !== undefined &&
            patch.localPreviewUri !== entry.localPreviewUri
          ) {
            releasePreview(entry.localPreviewUri);
          }
          const next = [...old];
          next[index] = {
            ...entry,
            ...patch,
            localId: entry.localId,
            createdAt: entry.createdAt,
            updatedAt: Date.now(),
          };
          return next;
        });
      },
      remove(localId) {
        change((old) => {
          const entry = old.find((e) => e.localId === localId);
          if (!entry) return old;
          releasePreview(entry.localPreviewUri);
          return old.filter((e) => e !== entry);
        });
      },
      findByShareId: (shareId) => latest.current.find((e) => e.shareId === shareId),
      clearTerminal() {
        change((old) => {
          const terminal = old.filter((e) => e.phase === 'ready' || e.phase === 'failed');
          if (terminal.length === 0) return old;
          terminal.forEach((e) => releasePreview(e.localPreviewUri));
          return old.filter((e) => !terminal.includes(e));
        });
      },
    }),
    [list, change],
  );
  return (
    <Context.Provider value={value}>
      <ShownByPageProvider>{children}</ShownByPageProvider>
    </Context.Provider>
  );
}

export function usePendingCaptures(): PendingCaptures {
  const value = useContext(Context);
  if (!value) throw new Error('usePendingCaptures must be used inside a PendingCapturesProvider');
  return value;
}

export const useOptionalPendingCaptures = (): PendingCaptures | null => useContext(Context);

// The entries a page shows itself (the library's cards), by local id: the
// shell's floating list leaves them out, so that an upload shows once.
// Kept apart from the list's context, so that a page telling what it shows
// re-renders only those that ask.
interface ShownByPage {
  shown: ReadonlySet<string>;
  show(owner: symbol, localIds: readonly string[]): void;
}

const noneShown: ReadonlySet<string> = new Set();
const ShownContext = createContext<ShownByPage | null>(null);

function ShownByPageProvider({ children }: { children: ReactNode }) {
  const [byOwner, setByOwner] = useState<ReadonlyMap<symbol, readonly string[]>>(new Map());
  const show = useCallback((owner: symbol, localIds: readonly string[]) => {
    setByOwner((old) => {
      const before = old.get(owner) ?? [];
      if (before.length === localIds.length && before.every((id, i) => id === localIds[i]))
        return old;
      const next = new Map(old);
      if (localIds.length === 0) next.delete(owner);
      else next.set(owner, localIds);
      return next;
    });
  }, []);
  const value = useMemo<ShownByPage>(
    () => ({ shown: new Set([...byOwner.values()].flat()), show }),
    [byOwner, show],
  );
  return <ShownContext.Provider value={value}>{children}</ShownContext.Provider>;
}

// Tells, for as long as the caller is mounted, which entries it shows on
// screen itself. Laid out before the paint, so that no frame shows an entry
// in both places.
export function useShowsPendingEntries(localIds: readonly string[]): void {
  const context = useContext(ShownContext);
  const [owner] = useState(() => Symbol('pending-entries-shown'));
  const key = localIds.join('\n');
  const show = context?.show;
  useLayoutEffect(() => {
    show?.(owner, key === '' ? [] : key.split('\n'));
  }, [show, owner, key]);
  useLayoutEffect(() => () => show?.(owner, []), [show, owner]);
}

// The entries some page shows itself.
export const usePendingEntriesShownByPage = (): ReadonlySet<string> =>
  useContext(ShownContext)?.shown ?? noneShown;
