// The main window's home: every Zuvo of the signed-in user, the ones other
// people shared, the archive and the Trash; filtered, searched, grouped by
// date, kept fresh while the backend works on them, with their actions.
// The page is written against the page adapter (createPageApi): a member
// that is absent switches its feature off.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import type { PageApiObject } from '../api';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Icon } from '../components/Icon';
import { useToasts } from '../components/Toast';
import type { ShareRecord, SharedWithMeItem } from '../records/schemas';
import type { Topic } from '../records/libraryRecords';
import { errorMessage } from '../telemetry/report';
import { Bookkeeping, byNewest, keepTokens, type Collection, type UndoEntry } from './bookkeeping';
import {
  needsWatching,
  SharedCard,
  transcriptWaiting,
  TrashRow,
  ZuvoCard,
  type PictureRef,
  type TopicName,
} from './Cards';
import { ContextMenu, Dropdown, TopicMenu, type MenuItem, type TopicValue } from './Menus';
import {
  PreviewStore,
  dropPreviewCachesExcept,
  ownPreview,
  previewCacheName,
  sharedPreview,
  type PreviewEntry,
} from './previews';
import {
  blocksOf,
  bucketLabels,
  groupRows,
  inRange,
  kindInfo,
  kindLabel,
  kindOf,
  kinds,
  parseMentions,
  timeRanges,
  tokenExpiry_ms,
  type KindFilter,
  type TimeRange,
} from './rules';
import { AiKeyBanner, useAiKeyStatus } from './aiKey';
import { registerDragDrop } from './drop';
import { onScreenPending, shownPending, useLibraryPending } from './pending';
import { useThumbnailBackfill } from './backfill';
import { PendingCard } from './PendingCard';
import { Windowed } from './Windowed';
import { meterScreenPictures, meterScrollFrames, noteLibraryMounted } from './perf';
import type { TopicApi, TopicChange } from './TopicEditor';
import {
  useOptionalPendingCaptures,
  useShowsPendingEntries,
  type PendingCapture,
} from '../pending-captures/store';
import { readableFailure } from '../api/failureText';
import './library.css';

const kFirstPage = 24;
const kLaterPage = 40;
const kArchivedExtras = 40;
const kSearchLimit = 50;
// After the last keystroke, before the text is searched.
const kSearchDebounce_ms = 450;
const kMinSearch = 2;
const kToast_ms = 3000;
const kDefectToast_ms = 12_000;
// A capture's completion that follows its share's creation this closely
// brings nothing new.
const kCaptureCompleteQuiet_ms = 3000;
// Coming back to the window reloads at most this often.
const kFocusRefresh_ms = 2000;
// Status polls: at once, then these gaps after so many polls.
const kPollSteps: ReadonlyArray<[number, number]> = [
  [0, 750],
  [8, 2000],
  [14, 8000],
  [28, 30_000],
];
// After this long only descriptions and transcripts are waited for.
const kPollBudget_ms = 300_000;
// The grid's columns until it is measured: those of the window's opening
// size.
const kDefaultColumns = 3;
export const viewStorageKey = 'zuvor:captures:view';

export interface LibraryNative {
  writeLink?: (url: string) => Promise<void>;
  openExternal?: (url: string) => Promise<void>;
  registerDragDrop?: typeof registerDragDrop;
  // A large dropped file, uploaded from where it lies.
  uploadPath?: (path: string) => Promise<{ shareId: string; sizeBytes: number }>;
  // A small dropped file, handed to the import review.
  importFile?: (file: File) => void;
  // The upload pipeline's hold on a pending capture, by its local id.
  cancelUpload?: (localId: string) => Promise<void>;
  retryUpload?: (localId: string) => Promise<unknown>;
  canRetryUpload?: (localId: string) => boolean;
}

export interface LibraryProps {
  api: PageApiObject;
  userId: string;
  // Users signed in on this machine: their preview caches are kept.
  signedInUserIds: readonly string[];
  native?: LibraryNative;
}

const collectionOf = (owner: string | null): Collection =>
  owner === 'shared' || owner === 'archived' || owner === 'trash' ? owner : 'mine';
const kindFilterOf = (type: string | null): KindFilter =>
  type === 'images' || type === 'videos' || type === 'audio' || type === 'documents' ? type : 'all';
const rangeOf = (time: string | null): TimeRange =>
  time === 'today' || time === 'week' || time === 'month' || time === 'older' ? time : 'all';

function storedView(): 'grid' | 'list' {
  try {
    return localStorage.getItem(viewStorageKey) === 'list' ? 'list' : 'grid';
  } catch {
    return 'grid';
  }
}

// An entry of the grid: a capture still on its way, or a listed Zuvo.
type Entry = { pending: PendingCapture } | { item: ShareRecord };

interface SearchResult {
  query: string;
  ids: string[];
  mode: string;
  items: ShareRecord[];
}

type Confirm = {
  title: string;
  message: string;
  confirmLabel: string;
  run: () => Promise<void>;
};

// What a status answer changes in the capture's pending entry.
export function pendingPatch(
  snapshot: Record<string, unknown>,
  item: ShareRecord | undefined,
  givenUp: ReadonlySet<string>,
): Partial<PendingCapture> {
  if (snapshot.processingDone) return { phase: 'ready' };
  const text = (key: string) =>
    typeof snapshot[key] === 'string' ? (snapshot[key] as string) : '';
  if (snapshot.processingFailed) {
    const transcriptError = text('transcriptError');
    return {
      phase: 'failed',
      errorMessage:
        text('mediaSegmentsError') ||
        (transcriptError.startsWith('speaker_labels_partial:') ? '' : transcriptError) ||
        text('thumbnailError') ||
        'Processing failed',
    };
  }
  const phase = text('processingPhase');
  if (!phase) return {};
  if (phase !== 'transcribing' || !item) return { phase: 'processing', processingPhase: phase };
  const merged = { ...item, ...snapshot } as ShareRecord;
  if (transcriptWaiting(merged)) return { phase: 'processing', processingPhase: phase };
  if (merged.descriptionStatus === 'pending')
    return { phase: 'processing', processingPhase: 'describing' };
  if (
    kindOf(merged.contentType) === 'videos' &&
    !merged.hasThumbnail &&
    snapshot.thumbnailStatus !== 'failed' &&
    !givenUp.has(merged.id)
  )
    return { phase: 'processing', processingPhase: 'thumbnailing' };
  return { phase: 'ready' };
}

export function LibraryPage({ api, userId, signedInUserIds, native = {} }: LibraryProps) {
  const [params, setParams] = useSearchParams();
  const collection = collectionOf(params.get('owner'));
  const kindFilter = kindFilterOf(params.get('type'));
  const range = rangeOf(params.get('time'));
  const q = params.get('q') ?? '';
  const topicParam = params.get('topics') ?? '';
  const topicIds = useMemo(() => topicParam.split(',').filter(Boolean), [topicParam]);
  const topicKey = topicIds.join(',');
  const viewParam = params.get('view');
  const [stored, setStored] = useState(storedView);
  const view: 'grid' | 'list' =
    collection === 'shared' ? 'grid' : viewParam === 'list' ? 'list' : viewParam ? 'grid' : stored;

  const navigate = useNavigate();
  const aiStatus = useAiKeyStatus(api.getOpenAiKeyStatus);
  const toast = useToasts();
  const say = useCallback(
    (text: string, ok: boolean, duration_ms = kToast_ms) =>
      toast(text, ok ? 'ok' : 'error', { part: 'library-toast', duration_ms }),
    [toast],
  );

  const change = useCallback(
    (edit: (next: URLSearchParams) => void) =>
      setParams(
        (old) => {
          const next = new URLSearchParams(old);
          edit(next);
          return next;
        },
        { replace: true },
      ),
    [setParams],
  );
  const setParam = useCallback(
    (name: string, value: string | null) =>
      change((next) =>
        value === null || value === '' ? next.delete(name) : next.set(name, value),
      ),
    [change],
  );

  // The list and what the page changed locally.
  const [book] = useState(() => new Bookkeeping());
  const [generation, setGeneration] = useState(0);
  const bump = useCallback(() => setGeneration(book.bump()), [book]);
  // The loaded list belongs to one set of list filters; another set
  // starts from nothing until its first page arrives.
  const listKey = `${collection}|${kindFilter}|${topicKey}`;
  const [list, setList] = useState<{ key: string; items: ShareRecord[]; loaded: boolean }>({
    key: listKey,
    items: [],
    loaded: false,
  });
  const items = useMemo(() => (list.key === listKey ? list.items : []), [list, listKey]);
  const loaded = list.key === listKey && list.loaded;
  const setItems = useCallback(
    (edit: (old: ShareRecord[]) => ShareRecord[]) =>
      setList((old) => ({ ...old, items: edit(old.items) })),
    [],
  );
  const [cursor, setCursor] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasStorage, setHasStorage] = useState(true);
  const [topics, setTopics] = useState<Topic[]>([]);
  const [counts, setCounts] = useState({ archived: 0, trash: 0 });
  const [shared, setShared] = useState<SharedWithMeItem[] | null>(null);
  const [chosen, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [undo, setUndo] = useState<UndoEntry[]>([]);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [givenUp] = useState(() => new Set<string>());
  const [processed] = useState(() => new Set<string>());
  const [now, setNow] = useState(() => Date.now());
  // The grid's column count, for its rows of cards.
  const [columns, setColumns] = useState(kDefaultColumns);
  useEffect(() => {
    noteLibraryMounted();
    const stopFrames = meterScrollFrames();
    const stopPictures = meterScreenPictures();
    return () => {
      stopFrames();
      stopPictures();
    };
  }, []);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  // Preview pictures, kept for this user only.
  const previews = useMemo(() => new PreviewStore(previewCacheName(userId)), [userId]);
  useEffect(() => () => previews.dispose(), [previews]);
  const signedInKey = signedInUserIds.join('\n');
  useEffect(() => {
    void dropPreviewCachesExcept(signedInKey.split('\n').filter(Boolean));
  }, [signedInKey]);

  const latestItems = useRef(items);
  useEffect(() => {
    latestItems.current = items;
  }, [items]);

  const loadFirst = useCallback(async () => {
    if (collection === 'shared') return;
    const asked = book.generation;
    const query = {
      archived: collection === 'archived',
      trash: collection === 'trash',
      topicIds: topicIds.length > 0 ? topicIds : undefined,
      kind: kindFilter === 'all' ? undefined : kindFilter,
      limit: kFirstPage,
      light: true,
    };
    try {
      let answer: {
        connections: Array<{ revoked: boolean }>;
        page: { items: ShareRecord[]; nextCursor: string | null; hasMore: boolean };
        topics: Topic[];
        counts: { archived: number; trash: number };
      } | null = null;
      if (api.bootstrapLibrary) {
        answer = await api.bootstrapLibrary(query).catch(() => null);
      }
      if (!answer) {
        const [connections, list, topicList, shareCounts] = await Promise.all([
          api.listConnections ? api.listConnections() : Promise.resolve([]),
          api.listShares!(query),
          (api.listAllTopics ?? api.listTopics)?.().catch(() => [] as Topic[]) ??
            Promise.resolve([] as Topic[]),
          api.getShareCounts?.().catch(() => ({ archived: 0, trash: 0 })) ??
            Promise.resolve({ archived: 0, trash: 0 }),
        ]);
        const next = (list as { nextCursor?: string | null; hasMore?: boolean }).nextCursor ?? null;
        answer = {
          connections: connections ?? [],
          page: {
            items: list?.shares ?? [],
            nextCursor: next,
            hasMore: (list as { hasMore?: boolean }).hasMore ?? next !== null,
          },
          topics: topicList ?? [],
          counts: shareCounts ?? { archived: 0, trash: 0 },
        };
      }
      if (asked !== book.generation) return;
      const fresh = answer.page.items ?? [];
      book.settle(fresh);
      setCounts({ archived: answer.counts?.archived ?? 0, trash: answer.counts?.trash ?? 0 });
      setTopics(answer.topics ?? []);
      const storage = (answer.connections ?? []).some((c) => !c.revoked);
      setHasStorage(storage);
      if (storage) {
        setList((old) => ({
          key: listKey,
          items: keepTokens(
            old.key === listKey ? old.items : [],
            fresh,
            tokenExpiry_ms,
            Date.now(),
          ),
          loaded: true,
        }));
        setCursor(answer.page.nextCursor ?? null);
        setHasMore(Boolean(answer.page.hasMore));
      }
      setError(null);
    } catch (failure) {
      const reason = (failure as { reason?: unknown }).reason;
      setError(typeof reason === 'string' ? reason : errorMessage(failure) || 'Unknown error');
    } finally {
      setList((old) =>
        old.key === listKey ? { ...old, loaded: true } : { key: listKey, items: [], loaded: true },
      );
    }
  }, [api, book, collection, kindFilter, topicIds, listKey]);

  // The first page again whenever the collection or a list filter changes.
  // (Asked from a promise's turn: the effect itself changes no state.)
  useEffect(() => {
    void Promise.resolve().then(loadFirst);
  }, [loadFirst]);

  const loadMore = useCallback(async () => {
    if (!cursor || !api.listShares) return;
    const asked = book.generation;
    setLoadingMore(true);
    try {
      const page = await api.listShares({
        archived: collection === 'archived',
        trash: collection === 'trash',
        topicIds: topicIds.length > 0 ? topicIds : undefined,
        kind: kindFilter === 'all' ? undefined : kindFilter,
        cursor,
        limit: kLaterPage,
        light: true,
      });
      if (asked !== book.generation) return;
      const next = page?.nextCursor ?? null;
      setItems((old) => {
        const have = new Set(old.map((i) => i.id));
        return [...old, ...(page?.shares ?? []).filter((i) => !have.has(i.id))];
      });
      setCursor(next);
      setHasMore((page as { hasMore?: boolean }).hasMore ?? next !== null);
    } catch (failure) {
      say(errorMessage(failure) || 'Loading failed', false);
    } finally {
      setLoadingMore(false);
    }
  }, [api, book, collection, cursor, kindFilter, say, setItems, topicIds]);

  // The shared collection.
  useEffect(() => {
    if (collection !== 'shared' || !api.listViewedByMe) return;
    let live = true;
    api.listViewedByMe().then(
      (list) => live && (setShared(list ?? []), setError(null)),
      (failure: unknown) => live && setError(errorMessage(failure) || "Couldn't load shared zuvos"),
    );
    return () => {
      live = false;
    };
  }, [api, collection]);

  // Search: the box edits its own text; the text is applied after a pause.
  const [text, setText] = useState(q);
  const [seenQ, setSeenQ] = useState(q);
  if (seenQ !== q) {
    setSeenQ(q);
    setText(q);
  }
  useEffect(() => {
    if (text === q) return;
    if (text.trim() === '') {
      setParam('q', null);
      return;
    }
    const timer = setTimeout(() => setParam('q', text), kSearchDebounce_ms);
    return () => clearTimeout(timer);
  }, [text, q, setParam]);
  const trimmed = q.trim();
  const searchable = trimmed.length >= kMinSearch && collection === 'mine' && !!api.searchZuvos;
  const [found, setResult] = useState<SearchResult | null>(null);
  const [answeredFor, setAnsweredFor] = useState<string | null>(null);
  const result = searchable ? found : null;
  const searching = searchable && answeredFor !== trimmed;
  useEffect(() => {
    if (!searchable || !api.searchZuvos) return;
    let live = true;
    const { query, speakers } = parseMentions(trimmed);
    api
      .searchZuvos(query, {
        limit: kSearchLimit,
        includeArchived: true,
        ...(speakers.length > 0 ? { speakers } : {}),
      })
      .then(async (answer) => {
        const have = new Set(latestItems.current.map((i) => i.id));
        const fetched = await Promise.all(
          answer.ids
            .filter((id) => !have.has(id))
            .map((id) => api.getShare?.(id).catch(() => null) ?? Promise.resolve(null)),
        );
        if (!live) return;
        setResult({
          query: trimmed,
          ids: answer.ids,
          mode: answer.mode,
          items: fetched.filter((i): i is ShareRecord => i !== null && i !== undefined),
        });
      })
      .catch(() => live && setResult(null))
      .finally(() => live && setAnsweredFor(trimmed));
    return () => {
      live = false;
    };
  }, [api, searchable, trimmed]);

  // Archived Zuvos that search also finds, fetched once per topic filter.
  const [extraList, setExtras] = useState<{ key: string; items: ShareRecord[] } | null>(null);
  const extrasAsked = useRef<string | null>(null);
  const extrasKey = `${collection}|${topicKey}`;
  const extras = useMemo(
    () => (extraList?.key === extrasKey ? extraList.items : []),
    [extraList, extrasKey],
  );
  useEffect(() => {
    if (collection !== 'mine' || trimmed.length < kMinSearch || !api.listShares) return;
    if (extrasAsked.current === extrasKey) return;
    extrasAsked.current = extrasKey;
    api
      .listShares({
        archived: true,
        topicIds: topicKey ? topicKey.split(',') : undefined,
        limit: kArchivedExtras,
        light: true,
      })
      .then(
        (page) => setExtras({ key: extrasKey, items: page?.shares ?? [] }),
        () => setExtras({ key: extrasKey, items: [] }),
      );
  }, [api, collection, topicKey, trimmed, extrasKey]);

  // What is shown, in order.
  const visible = useMemo(
    () =>
      items
        .filter((item) => !book.hides(item, collection))
        .map((item) => book.patched(item))
        .filter((item) => collection !== 'trash' || item.deletedAt),
    // `generation` stands for every change of the bookkeeping.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, book, collection, generation],
  );
  const passesKind = useCallback(
    (item: ShareRecord) => kindFilter === 'all' || kindOf(item.contentType) === kindFilter,
    [kindFilter],
  );
  const beforeRange = useMemo(() => {
    const base = visible.filter(passesKind);
    if (collection === 'trash') return base;
    if (result && result.query === trimmed) {
      const pool = new Map<string, ShareRecord>();
      for (const item of [
        ...visible,
        ...(collection !== 'archived' ? extras : []),
        ...result.items,
      ]) {
        if (!book.hides(item, collection) && !pool.has(item.id))
          pool.set(item.id, book.patched(item));
      }
      return result.ids
        .map((id) => pool.get(id))
        .filter((i): i is ShareRecord => i !== undefined)
        .filter((i) => collection !== 'archived' || i.archivedAt)
        .filter(
          (i) =>
            topicIds.length === 0 || (i.pinnedTopicIds ?? []).some((t) => topicIds.includes(t)),
        )
        .filter(passesKind);
    }
    if (trimmed) {
      const needle = trimmed.toLowerCase();
      const has = (i: ShareRecord) => (i.title ?? '').toLowerCase().includes(needle);
      const own = base.filter(has);
      if (collection === 'archived') return own;
      const ids = new Set(own.map((i) => i.id));
      return [
        ...own,
        ...extras.filter(
          (i) => !ids.has(i.id) && has(i) && passesKind(i) && !book.hides(i, collection),
        ),
      ];
    }
    return base;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, passesKind, collection, result, trimmed, extras, topicIds, book, generation]);
  const shown = useMemo(
    () =>
      collection === 'trash'
        ? [...beforeRange].sort((a, b) => String(b.deletedAt).localeCompare(String(a.deletedAt)))
        : beforeRange.filter((i) => inRange(i.createdAt, range)),
    [beforeRange, collection, range],
  );

  const sharedShown = useMemo(() => {
    if (!shared) return [];
    const needle = trimmed.toLowerCase();
    return shared
      .filter((i) => kindFilter === 'all' || kindOf(i.contentType) === kindFilter)
      .filter((i) => topicIds.length === 0 || i.topicIds.some((t) => topicIds.includes(t)))
      .filter((i) => !needle || (i.title ?? '').toLowerCase().includes(needle))
      .filter((i) => inRange(i.lastViewedAt, range));
  }, [shared, kindFilter, topicIds, trimmed, range]);

  // Selection follows the list.
  const selection = useMemo(() => {
    const ids = new Set(shown.map((i) => i.id));
    return new Set([...chosen].filter((id) => ids.has(id)));
  }, [chosen, shown]);

  // Preview pictures of what is listed, the cards nearest the screen
  // first (the lists tell which those are whenever they move).
  const showPreviews = useCallback(
    (entries: ReadonlyArray<PreviewEntry | null>) =>
      void previews.show(entries.filter((e): e is PreviewEntry => e !== null)),
    [previews],
  );
  const nearCards = useCallback(
    (entries: Entry[]) =>
      showPreviews(entries.map((e) => ('item' in e ? ownPreview(e.item) : null))),
    [showPreviews],
  );
  const nearTrash = useCallback(
    (entries: ShareRecord[]) => showPreviews(entries.map(ownPreview)),
    [showPreviews],
  );
  const nearShared = useCallback(
    (entries: SharedWithMeItem[]) => showPreviews(entries.map(sharedPreview)),
    [showPreviews],
  );
  const pictureOf = (entry: PreviewEntry | null): PictureRef | null =>
    entry ? { source: previews, key: entry.cacheKey } : null;

  // The uploads still on their way: a capture's entry ends once its
  // share is listed and needs nothing more.
  const watched = useMemo(
    () => (collection === 'trash' ? [] : visible.filter((i) => needsWatching(i, givenUp))),
    [visible, givenUp, collection],
  );
  const pendingEligible = collection === 'mine' && topicIds.length === 0;
  useLibraryPending(visible, pendingEligible, processed, generation);
  const store = useOptionalPendingCaptures();
  const storeRef = useRef(store);
  useEffect(() => {
    storeRef.current = store;
  }, [store]);
  const pendingCards = useMemo(
    () =>
      shownPending(store?.pending ?? [], new Map(visible.map((i) => [i.id, i])), {
        eligible: pendingEligible,
        kind: kindFilter,
        search: trimmed,
        processed,
        givenUp,
        now,
      }),
    // `generation` stands for the processed and given-up sets.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      store?.pending,
      visible,
      pendingEligible,
      kindFilter,
      trimmed,
      processed,
      givenUp,
      now,
      generation,
    ],
  );
  // Thumbnails the backend has none of yet are made here.
  // (Not those whose capture is still on its way: the upload makes theirs.)
  const uploading = useMemo(
    () => new Set((store?.pending ?? []).map((e) => e.shareId).filter((id) => id !== undefined)),
    [store?.pending],
  );
  const backfillable = useMemo(
    () => visible.filter((i) => !uploading.has(i.id)),
    [visible, uploading],
  );
  useThumbnailBackfill(backfillable, collection !== 'shared', api, {
    attached: (id, variant) =>
      setItems((old) =>
        old.map((i) =>
          i.id === id ? { ...i, hasThumbnail: true, thumbnailSizeClass: variant } : i,
        ),
      ),
    givenUp: (id) => {
      givenUp.add(id);
      bump();
    },
  });
  const [pendingBusy, setPendingBusy] = useState<ReadonlyMap<string, string>>(new Map());
  const setBusyOf = (localId: string, what: string | null) =>
    setPendingBusy((old) => {
      const next = new Map(old);
      if (what === null) next.delete(localId);
      else next.set(localId, what);
      return next;
    });

  // Status polling while the backend works on listed Zuvos.
  const watchedIds = watched.map((i) => i.id);
  const watchKey = watchedIds.join(',');
  const etags = useRef(new Map<string, string>());
  useEffect(() => {
    if (!watchKey || (!api.getShareStatuses && !api.getShareStatus)) return;
    const ids = watchKey.split(',');
    let polls = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const started = Date.now();
    const gap = () => [...kPollSteps].reverse().find(([after]) => polls >= after)![1];
    const poll = async () => {
      if (stopped) return;
      if (document.visibilityState === 'hidden') return schedule();
      polls++;
      let asked = ids;
      if (Date.now() - started > kPollBudget_ms) {
        asked = ids.filter((id) => {
          const item = latestItems.current.find((i) => i.id === id);
          return (
            item && (item.descriptionStatus === 'pending' || item.transcriptStatus === 'pending')
          );
        });
        if (asked.length === 0) {
          for (const id of ids) givenUp.add(id);
          bump();
          return;
        }
      }
      try {
        const answers: Record<string, { snapshot: Record<string, unknown>; etag: string | null }> =
          {};
        if (api.getShareStatuses) {
          const answer = await api.getShareStatuses(
            asked.map((id) => ({ id, etag: etags.current.get(id) ?? null })),
          );
          const map = (answer?.shares ?? {}) as Record<
            string,
            { snapshot?: Record<string, unknown>; etag?: string | null }
          >;
          for (const [id, value] of Object.entries(map)) {
            if (value?.snapshot)
              answers[id] = { snapshot: value.snapshot, etag: value.etag ?? null };
          }
        }
        let done = false;
        for (const [id, { snapshot, etag }] of Object.entries(answers)) {
          if (etag) etags.current.set(id, etag);
          const entry = storeRef.current?.findByShareId(id);
          const item = latestItems.current.find((i) => i.id === id);
          if (entry && storeRef.current) {
            storeRef.current.update(entry.localId, pendingPatch(snapshot, item, givenUp));
          }
          if (snapshot.processingDone) {
            done = true;
            processed.add(id);
          }
          if (snapshot.thumbnailStatus === 'failed') givenUp.add(id);
        }
        if (Object.keys(answers).length > 0) {
          setItems((old) =>
            old.map((item) => {
              const s = answers[item.id]?.snapshot;
              if (!s) return item;
              const take = (key: string) => (key in s ? { [key]: s[key] } : {});
              return {
                ...item,
                ...take('title'),
                ...take('description'),
                ...take('descriptionStatus'),
                ...take('transcript'),
                ...take('transcriptError'),
                ...take('transcriptStatus'),
                ...take('audioTrack'),
                ...take('hasThumbnail'),
                ...take('hasKeyframes'),
                ...take('mediaSegmentsStatus'),
                ...take('mediaSegmentsCount'),
                ...take('mediaSegmentsError'),
              } as ShareRecord;
            }),
          );
        }
        if (done) {
          bump();
          void loadFirst();
        }
      } catch {
        // The next poll asks again.
      }
      schedule();
    };
    const schedule = () => {
      if (!stopped) timer = setTimeout(() => void poll(), gap());
    };
    const visibleAgain = () => {
      if (document.visibilityState !== 'visible') return;
      clearTimeout(timer);
      void poll();
    };
    void poll();
    document.addEventListener('visibilitychange', visibleAgain);
    return () => {
      stopped = true;
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', visibleAgain);
    };
  }, [api, watchKey, givenUp, processed, bump, loadFirst, setItems]);

  // Reloads: a finished capture, the window coming back.
  const lastCreated = useRef(0);
  const lastFocus = useRef(0);
  const insertShare = useCallback(
    async (shareId: string) => {
      if (!api.getShare) return;
      try {
        const share = await api.getShare(shareId);
        if (!share || book.hides(share, collection)) return;
        if (Boolean(share.archivedAt) !== (collection === 'archived') || collection === 'trash')
          return;
        if (
          topicIds.length > 0 &&
          !(share.pinnedTopicIds ?? []).some((t) => topicIds.includes(t))
        ) {
          return;
        }
        setItems((old) =>
          old.some((i) => i.id === share.id) ? old : [...old, share].sort(byNewest),
        );
      } catch {
        void loadFirst();
      }
    },
    [api, book, collection, loadFirst, setItems, topicIds],
  );
  useEffect(() => {
    const created = (e: Event) => {
      lastCreated.current = Date.now();
      const id = (e as CustomEvent<{ shareId?: unknown }>).detail?.shareId;
      if (typeof id === 'string' && id) void insertShare(id);
    };
    const complete = () => {
      if (Date.now() - lastCreated.current < kCaptureCompleteQuiet_ms) return;
      void loadFirst();
    };
    const discarded = (e: Event) => {
      const id = (e as CustomEvent<{ shareId?: unknown }>).detail?.shareId;
      if (typeof id !== 'string') return;
      book.gone.add(id);
      bump();
    };
    const defect = (e: Event) => {
      const message = (e as CustomEvent<{ message?: unknown }>).detail?.message;
      if (typeof message === 'string' && message) say(message, false, kDefectToast_ms);
    };
    const back = () => {
      if (document.visibilityState !== 'visible') return;
      if (Date.now() - lastFocus.current < kFocusRefresh_ms) return;
      lastFocus.current = Date.now();
      void loadFirst();
    };
    const keys = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.closest('input, textarea, [contenteditable="true"]')) return;
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        window.dispatchEvent(new CustomEvent('zuvor:open-new-zuvo'));
      }
    };
    window.addEventListener('zuvor:share-created', created);
    window.addEventListener('zuvor:capture-complete', complete);
    window.addEventListener('zuvor:share-discarded', discarded);
    window.addEventListener('zuvor:recording-video-defect', defect);
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
    window.addEventListener('keydown', keys);
    return () => {
      window.removeEventListener('zuvor:share-created', created);
      window.removeEventListener('zuvor:capture-complete', complete);
      window.removeEventListener('zuvor:share-discarded', discarded);
      window.removeEventListener('zuvor:recording-video-defect', defect);
      window.removeEventListener('focus', back);
      document.removeEventListener('visibilitychange', back);
      window.removeEventListener('keydown', keys);
    };
  }, [book, bump, insertShare, loadFirst, say]);

  // Files dropped onto the window.
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const register = native.registerDragDrop;
    if (!register) return;
    return register(({ files, rejected }) => {
      api.addBreadcrumb?.('drop_received', {
        file_count: files.length,
        rejected_count: rejected.length,
      });
      if (rejected.length > 0) say(`Skipped unsupported: ${rejected.join(', ')}`, false);
      for (const file of files) {
        if (file.kind === 'path' && native.uploadPath) {
          native.uploadPath(file.path).then(
            (done) => {
              say(`Uploaded • ${Math.round(done.sizeBytes / 1024)} KB`, true);
              window.dispatchEvent(
                new CustomEvent('zuvor:share-created', { detail: { shareId: done.shareId } }),
              );
            },
            (failure: unknown) => say(errorMessage(failure) || 'Upload failed', false),
          );
        } else if (file.kind === 'bytes' && native.importFile) {
          native.importFile(new File([file.bytes as BlobPart], file.name, { type: file.type }));
        }
      }
    }, setDragging);
  }, [api, native, say]);

  // Actions.
  const putBack = useCallback(
    (item: ShareRecord) => {
      setItems((old) => (old.some((i) => i.id === item.id) ? old : [...old, item].sort(byNewest)));
    },
    [setItems],
  );
  const labelOf = (item: ShareRecord) => item.title?.trim() || kindLabel(item.contentType);

  const archive = useCallback(
    async (item: ShareRecord, to: boolean) => {
      if (!api.updateShareMeta) return;
      book.archived.set(item.id, to);
      bump();
      try {
        await api.updateShareMeta(item.id, { archived: to });
        setItems((old) =>
          old.map((i) =>
            i.id === item.id ? { ...i, archivedAt: to ? new Date().toISOString() : null } : i,
          ),
        );
        say(to ? 'Archived' : 'Restored', true);
      } catch (failure) {
        book.archived.delete(item.id);
        bump();
        putBack(item);
        say(errorMessage(failure) || (to ? 'Archive failed' : 'Restore failed'), false);
      }
    },
    [api, book, bump, putBack, say, setItems],
  );

  const moveToTrash = useCallback(
    async (item: ShareRecord) => {
      book.markDeleted(item);
      setGeneration(book.generation);
      setUndo((old) => [
        ...old.filter((e) => e.id !== item.id),
        { id: item.id, label: labelOf(item) },
      ]);
      try {
        await api.deleteShare!(item.id);
        setCounts((c) => ({ ...c, trash: c.trash + 1 }));
      } catch (failure) {
        book.deleted.delete(item.id);
        book.held.delete(item.id);
        setUndo((old) => old.filter((e) => e.id !== item.id));
        bump();
        putBack(item);
        say(errorMessage(failure) || 'Delete failed', false);
      }
    },
    [api, book, bump, putBack, say],
  );

  const undoFirst = useCallback(async () => {
    const entry = undo[0];
    if (!entry) return;
    setUndo((old) => old.slice(1));
    const item = book.held.get(entry.id);
    book.held.delete(entry.id);
    if (!api.restoreShare) {
      bump();
      say('Restore not available', false);
      return;
    }
    book.markRestored(entry.id);
    setGeneration(book.generation);
    if (item) putBack({ ...item, deletedAt: null });
    try {
      await api.restoreShare(entry.id);
      setCounts((c) => ({ ...c, trash: Math.max(0, c.trash - 1) }));
      say('Delete undone', true);
    } catch (failure) {
      book.restored.delete(entry.id);
      book.deleted.add(entry.id);
      bump();
      say(errorMessage(failure) || 'Undo failed', false);
    }
  }, [api, book, bump, putBack, say, undo]);

  const dismissUndo = useCallback(() => {
    const entry = undo[0];
    if (!entry) return;
    setUndo((old) => old.slice(1));
    book.held.delete(entry.id);
    bump();
  }, [book, bump, undo]);

  // Restores from the Trash one after another; the first failure stops.
  const restore = useCallback(
    async (list: readonly ShareRecord[]) => {
      if (!api.restoreShare) return say('Restore not available', false);
      setSelection(new Set());
      let restored = 0;
      for (const item of list) {
        book.markRestored(item.id);
        setGeneration(book.generation);
        try {
          await api.restoreShare(item.id);
          restored++;
        } catch (failure) {
          book.restored.delete(item.id);
          bump();
          putBack(item);
          say(errorMessage(failure) || 'Restore failed', false);
          break;
        }
      }
      if (restored > 0) {
        setCounts((c) => ({ ...c, trash: Math.max(0, c.trash - restored) }));
        if (restored === list.length) {
          say(restored === 1 ? 'Restored' : `Restored ${restored} zuvos`, true);
        }
      }
    },
    [api, book, bump, putBack, say],
  );

  const deleteForever = useCallback(
    async (list: readonly ShareRecord[]) => {
      if (!api.permanentlyDeleteShare) return say('Permanent delete not available', false);
      setSelection(new Set());
      let deleted = 0;
      let failedText: string | null = null;
      for (const item of list) {
        book.gone.add(item.id);
        bump();
        try {
          await api.permanentlyDeleteShare(item.id);
          deleted++;
        } catch (failure) {
          book.gone.delete(item.id);
          bump();
          failedText = errorMessage(failure) || 'Delete forever failed';
          break;
        }
      }
      if (deleted > 0) {
        setCounts((c) => ({ ...c, trash: Math.max(0, c.trash - deleted) }));
        say(deleted === 1 ? 'Deleted forever' : `Deleted ${deleted} zuvos forever`, true);
      }
      if (failedText && deleted === 0) say(failedText, false);
    },
    [api, book, bump, say],
  );

  const askTrash = (list: readonly ShareRecord[]) =>
    setConfirm({
      title: list.length === 1 ? 'Move to Trash?' : `Move ${list.length} zuvos to Trash?`,
      message:
        "Trashed zuvos stay recoverable for 30 days. Files in your storage aren't removed until permanent delete.",
      confirmLabel: 'Move to Trash',
      run: async () => {
        setConfirm(null);
        setSelection(new Set());
        for (const item of list) await moveToTrash(item);
      },
    });
  const askDeleteForever = (list: readonly ShareRecord[]) =>
    setConfirm({
      title:
        list.length === 1
          ? 'Permanently delete this zuvo?'
          : `Permanently delete ${list.length} zuvos?`,
      message: 'This removes the files from your storage and cannot be undone.',
      confirmLabel: 'Delete forever',
      run: async () => {
        setConfirm(null);
        await deleteForever(list);
      },
    });

  // The link on the clipboard; a failure is the caller's to tell.
  const writeLinkOf = useCallback(
    async (item: ShareRecord) => {
      if (native.writeLink) await native.writeLink(item.viewerUrl);
      else await navigator.clipboard.writeText(item.viewerUrl);
      api.addBreadcrumb?.('copy_multi_format', {
        zuvo_id: item.id,
        has_thumbnail: item.hasThumbnail,
      });
    },
    [api, native],
  );
  const copyLink = useCallback(
    async (item: ShareRecord) => {
      try {
        await writeLinkOf(item);
        say('Link copied', true);
      } catch (failure) {
        say(errorMessage(failure) || "Couldn't copy", false);
      }
    },
    [writeLinkOf, say],
  );
  const openInBrowser = useCallback((url: string) => void native.openExternal?.(url), [native]);
  // The share detail comes with its own work: until then the shell's
  // answer to the open request says so.
  const open = useCallback((item: ShareRecord) => {
    window.dispatchEvent(
      new CustomEvent('zuvor:open-share-detail', {
        detail: { shareId: item.id, action: 'detail', createdAt: Date.now() },
      }),
    );
  }, []);

  // A pending capture's own actions. Discarding one that already made its
  // share deletes that share; when the delete fails the card stays and says
  // so, since the share would otherwise live on at the backend unseen.
  const discardPending = async (entry: PendingCapture) => {
    setBusyOf(entry.localId, 'discard');
    await native.cancelUpload?.(entry.localId).catch(() => {});
    const shareId = entry.shareId;
    if (shareId && api.deleteShare) {
      book.gone.add(shareId);
      bump();
      try {
        await api.deleteShare(shareId);
      } catch (failure) {
        book.gone.delete(shareId);
        bump();
        setBusyOf(entry.localId, null);
        say(
          `Discard failed: ${readableFailure(errorMessage(failure)) || 'the upload could not be deleted'}`,
          false,
        );
        return;
      }
      setItems((old) => old.filter((i) => i.id !== shareId));
    }
    setBusyOf(entry.localId, null);
    store?.remove(entry.localId);
  };
  const retryPending = async (entry: PendingCapture) => {
    if (!native.retryUpload) return;
    setBusyOf(entry.localId, 'retry');
    try {
      await native.retryUpload(entry.localId);
    } catch (failure) {
      say(readableFailure(errorMessage(failure)) || 'Retry failed', false);
    } finally {
      setBusyOf(entry.localId, null);
    }
  };

  // A card's topics changed: laid over every later copy of the Zuvo until
  // the backend's list carries them, then read back from the backend.
  const patchTopics = (id: string, change: TopicChange) => {
    book.patches.set(id, { ...book.patches.get(id), ...change });
    bump();
    api.getShare?.(id).then(
      (share) => share && setItems((old) => old.map((i) => (i.id === id ? share : i))),
      () => {},
    );
  };
  const topicEditing =
    collection !== 'trash' && api.setShareTopics
      ? {
          api: {
            setShareTopics: api.setShareTopics,
            createTopic: api.createTopic,
            pinTopic: api.pinTopic,
            dismissShareTopicSuggestion: api.dismissShareTopicSuggestion,
          } as TopicApi,
          topics: loaded ? topics : null,
          onTopicsChange: (next: Topic[]) =>
            setTopics(next.map((t) => ({ ...t, shareCount: t.shareCount ?? 0 }))),
        }
      : null;

  const toggleSelected = (id: string) =>
    setSelection((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const toggleTopic = (id: string) => {
    const next = topicIds.includes(id) ? topicIds.filter((t) => t !== id) : [...topicIds, id];
    setParam('topics', next.join(','));
  };

  const menuFor = (item: ShareRecord, event: MouseEvent) => {
    event.preventDefault();
    const items: MenuItem[] = [
      { label: 'Open', icon: 'content-all', run: () => open(item) },
      { label: 'Copy link', icon: 'link', run: () => void copyLink(item) },
      { label: 'Open in browser', icon: 'share', run: () => openInBrowser(item.viewerUrl) },
      { label: '', separator: true },
      ...(collection === 'trash'
        ? [
            {
              label: 'Restore from Trash',
              icon: 'regenerate-ai' as const,
              run: () => void restore([item]),
            },
            {
              label: 'Delete forever',
              icon: 'trash' as const,
              danger: true,
              run: () => askDeleteForever([item]),
            },
          ]
        : [
            {
              label: item.archivedAt ? 'Unarchive' : 'Archive',
              icon: 'archive' as const,
              run: () => void archive(item, !item.archivedAt),
            },
            {
              label: 'Move to Trash',
              icon: 'trash' as const,
              danger: true,
              run: () => askTrash([item]),
            },
          ]),
    ];
    setMenu({ x: event.clientX, y: event.clientY, items });
  };

  // Topic filter values.
  const topicNames = useMemo(() => {
    const map = new Map<string, TopicName>();
    for (const t of topics) map.set(t.id, { id: t.id, name: t.name });
    for (const i of shared ?? []) for (const t of i.topics ?? []) map.set(t.id, t);
    return map;
  }, [topics, shared]);
  const topicValues = useMemo(() => {
    const merged = new Map<string, TopicValue>();
    const add = (id: string, name: string, pinned: boolean, count: number) => {
      const key = name.trim().toLowerCase();
      const value = merged.get(key) ?? { name, ids: [], pinned: false, count: 0 };
      merged.set(key, {
        name: value.name,
        ids: value.ids.includes(id) ? value.ids : [...value.ids, id],
        pinned: value.pinned || pinned,
        count: (value.count ?? 0) + count,
      });
    };
    if (collection === 'shared') {
      for (const item of shared ?? [])
        for (const t of item.topics ?? []) add(t.id, t.name, t.pinned, 1);
    } else {
      for (const t of topics)
        if (t.pinned || topicIds.includes(t.id)) add(t.id, t.name, t.pinned, t.shareCount ?? 0);
    }
    for (const id of topicIds) {
      const known = topicNames.get(id);
      if (known && ![...merged.values()].some((v) => v.ids.includes(id)))
        add(id, known.name, false, 0);
    }
    return [...merged.values()]
      .filter(
        (v) =>
          collection === 'archived' ||
          collection === 'trash' ||
          (v.count ?? 0) > 0 ||
          v.ids.some((id) => topicIds.includes(id)),
      )
      .map((v) => ({ ...v, count: v.ids.length === 1 ? v.count : null }))
      .sort((a, b) => Number(b.pinned) - Number(a.pinned) || a.name.localeCompare(b.name));
  }, [collection, shared, topics, topicIds, topicNames]);
  const pinValue = async (value: TopicValue) => {
    try {
      for (const id of value.ids) {
        if (value.pinned) await api.unpinTopic?.(id);
        else await api.pinTopic?.(id);
      }
    } catch (failure) {
      say(errorMessage(failure) || 'Topic update failed', false);
    }
    void loadFirst();
  };

  const rangeCounts = useMemo(() => {
    const list = collection === 'shared' ? [] : beforeRange;
    return Object.fromEntries(
      timeRanges.map(({ range: r }) => [
        r,
        collection === 'shared'
          ? (shared ?? []).filter((i) => inRange(i.lastViewedAt, r)).length
          : list.filter((i) => inRange(i.createdAt, r)).length,
      ]),
    ) as Record<TimeRange, number>;
  }, [beforeRange, collection, shared]);

  const filtered =
    trimmed !== '' ||
    collection !== 'mine' ||
    kindFilter !== 'all' ||
    topicIds.length > 0 ||
    range !== 'all';
  const clearAll = () => {
    setText('');
    setResult(null);
    change((next) => ['owner', 'type', 'topics', 'time', 'q'].forEach((k) => next.delete(k)));
  };
  const chooseView = (mode: 'grid' | 'list') => {
    setParam('view', mode === 'grid' ? null : mode);
    try {
      localStorage.setItem(viewStorageKey, mode);
    } catch {
      // The mode is still in the address.
    }
    setStored(mode);
  };

  const selectedItems = shown.filter((i) => selection.has(i.id));
  const typeInfo = kindInfo(kindFilter);
  // Pending cards come first (they lead today's group); a listed Zuvo whose
  // capture is still shown as pending is not shown twice.
  const cardItems = useMemo(() => {
    const pendingShares = new Set(pendingCards.map((e) => e.shareId).filter(Boolean));
    return pendingShares.size > 0 ? shown.filter((i) => !pendingShares.has(i.id)) : shown;
  }, [pendingCards, shown]);
  // The captures on their way that the grid shows (as pending cards, or as
  // the cards of their listed Zuvos) are not shown again by the shell.
  const gridShown =
    error === null &&
    (loaded || shown.length > 0) &&
    hasStorage &&
    collection !== 'shared' &&
    collection !== 'trash';
  useShowsPendingEntries(gridShown ? onScreenPending(store?.pending, pendingCards, cardItems) : []);
  // The grid's rows: date headers and rows of whole columns (one card a
  // row in the list), drawn a window at a time.
  const blocks = useMemo(
    () =>
      blocksOf(
        groupRows<Entry>(
          [...pendingCards.map((pending) => ({ pending })), ...cardItems.map((item) => ({ item }))],
          (e) => ('pending' in e ? null : e.item.createdAt),
          { searching: trimmed !== '', now: new Date(now) },
        ),
        view === 'list' ? 1 : columns,
      ),
    [pendingCards, cardItems, trimmed, now, view, columns],
  );
  const sharedBlocks = useMemo(
    () =>
      blocksOf(
        sharedShown.map((entry) => ({ entry })),
        columns,
      ),
    [sharedShown, columns],
  );
  const trashBlocks = useMemo(
    () =>
      collection === 'trash'
        ? blocksOf(
            shown.map((entry) => ({ entry })),
            1,
          )
        : [],
    [collection, shown],
  );
  const clickCard = (item: ShareRecord, event: MouseEvent) => {
    if (event.shiftKey || event.ctrlKey || event.metaKey || selection.size > 0) {
      toggleSelected(item.id);
      return;
    }
    open(item);
  };

  const toolbar =
    selection.size > 0 ? (
      <div className="zuvo-library__bulk" data-zuvor-part="library-bulk-bar">
        <strong>{selection.size} selected</strong>
        {collection === 'trash' ? (
          <>
            <button
              type="button"
              className="zuvor-button"
              onClick={() => void restore(selectedItems)}
            >
              Restore
            </button>
            <button
              type="button"
              className="zuvor-button zuvor-button--danger"
              onClick={() => askDeleteForever(selectedItems)}
            >
              Delete forever
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className="zuvor-button"
              onClick={() => {
                setSelection(new Set());
                void (async () => {
                  for (const item of selectedItems) await archive(item, collection !== 'archived');
                })();
              }}
            >
              {collection === 'archived' ? 'Unarchive' : 'Archive'}
            </button>
            <button
              type="button"
              className="zuvor-button zuvor-button--danger"
              onClick={() => askTrash(selectedItems)}
            >
              Move to Trash
            </button>
          </>
        )}
        <button type="button" className="zuvor-button" onClick={() => setSelection(new Set())}>
          Done
        </button>
      </div>
    ) : (
      <div className="zuvo-library__tools">
        <label
          className="zuvo-library__search"
          title='Search looks through titles, transcripts, descriptions, and document text. Results are ranked by relevance when available. Mention a speaker with @name (or @"Full Name") to search what they said.'
        >
          <Icon name="search" size={14} />
          <input
            type="search"
            placeholder="Search"
            aria-label="Search library"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          {searching && <span className="zuvo-spinner" title="Searching your library…" />}
        </label>
        <Dropdown
          label="Scope"
          part="library-scope"
          trigger={
            collection === 'shared'
              ? 'Shared With Me'
              : collection === 'archived'
                ? 'Archived'
                : collection === 'trash'
                  ? 'Trash'
                  : 'My Zuvos'
          }
          value={collection}
          choices={[
            { value: 'mine', label: 'My Zuvos' },
            { value: 'shared', label: 'Shared With Me' },
            ...(counts.archived > 0 || collection === 'archived'
              ? [{ value: 'archived' as const, label: 'Archived', count: String(counts.archived) }]
              : []),
            {
              value: 'trash',
              label: 'Trash',
              count: counts.trash > 0 ? String(counts.trash) : undefined,
            },
          ]}
          onChoose={(value) => setParam('owner', value === 'mine' ? null : value)}
        />
        <Dropdown
          label="Type"
          part="library-type"
          trigger={
            <>
              <Icon name={typeInfo.icon} size={14} style={{ color: typeInfo.color }} />
              {kindFilter === 'all' ? 'All Types' : typeInfo.label}
            </>
          }
          value={kindFilter}
          choices={kinds.map((k) => ({
            value: k.kind,
            label: k.label,
            icon: k.icon,
            color: k.color,
          }))}
          onChoose={(value) => setParam('type', value === 'all' ? null : value)}
        />
        <TopicMenu
          values={topicValues}
          selected={new Set(topicIds)}
          onChange={(ids) => setParam('topics', ids.join(','))}
          onPin={collection === 'shared' || !api.pinTopic ? undefined : (v) => void pinValue(v)}
        />
        {collection !== 'trash' && (
          <Dropdown
            label="Time range"
            part="library-time"
            trigger={timeRanges.find((r) => r.range === range)!.label}
            value={range}
            choices={timeRanges.map(({ range: r, label }) => ({
              value: r,
              label,
              count:
                r !== 'all' && rangeCounts[r] > 0
                  ? `${rangeCounts[r]}${hasMore ? '+' : ''}`
                  : undefined,
              disabled: r !== 'all' && rangeCounts[r] === 0 && !hasMore,
            }))}
            onChoose={(value) => setParam('time', value === 'all' ? null : value)}
          />
        )}
        {filtered && (
          <button
            type="button"
            className="zuvor-link-button"
            title="Clear search and filters"
            onClick={clearAll}
          >
            Clear all
          </button>
        )}
        {collection !== 'shared' && collection !== 'trash' && (
          <div className="zuvo-library__views" role="group" aria-label="View">
            {(['grid', 'list'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                aria-pressed={view === mode}
                className={view === mode ? 'is-on' : ''}
                onClick={() => chooseView(mode)}
              >
                {mode === 'grid' ? 'Grid' : 'List'}
              </button>
            ))}
          </div>
        )}
      </div>
    );

  const body = () => {
    if (error !== null) {
      return (
        <div className="zuvo-library__empty" role="alert" data-zuvor-part="library-error">
          <h2>
            {collection === 'shared'
              ? "Couldn't load shared zuvos"
              : "We couldn't load your library"}
          </h2>
          <p>{error}</p>
          <button
            type="button"
            className="zuvor-button"
            onClick={() => {
              setError(null);
              void loadFirst();
            }}
          >
            Try again
          </button>
        </div>
      );
    }
    if (collection === 'shared') {
      if (shared === null) return <div className="zuvo-library__empty">Loading…</div>;
      if (sharedShown.length === 0) {
        return shared.length === 0 ? (
          <div className="zuvo-library__empty">
            <h2>No shared zuvos yet</h2>
            <p>Open a Zuvor link while signed in and it&apos;ll appear here.</p>
          </div>
        ) : (
          <div className="zuvo-library__empty">
            <h2>No matches</h2>
            <p>Try a different filter or search.</p>
          </div>
        );
      }
      return (
        <Windowed
          key="shared"
          className="zuvo-library__grid"
          blocks={sharedBlocks}
          onColumns={setColumns}
          onNear={nearShared}
          renderEntry={(item: SharedWithMeItem) => (
            <SharedCard
              key={item.shareId}
              item={item}
              picture={pictureOf(sharedPreview(item))}
              now={now}
              onOpen={() => openInBrowser(item.viewerUrl)}
            />
          )}
        />
      );
    }
    if (!loaded && shown.length === 0) return <div className="zuvo-library__empty">Loading…</div>;
    if (!hasStorage) {
      return (
        <div className="zuvo-library__empty">
          <h2>No storage connected</h2>
          <p>Connect your Google Drive to start capturing.</p>
          <a className="zuvor-button zuvor-button--primary" href="#/connect">
            Connect Google Drive
          </a>
        </div>
      );
    }
    if (collection === 'trash') {
      if (shown.length === 0) {
        return (
          <div className="zuvo-library__empty" data-zuvor-part="library-empty">
            <h2>Trash is empty</h2>
            <p>Zuvos you delete land here for 30 days before being permanently removed.</p>
          </div>
        );
      }
      return (
        <Windowed
          key="trash"
          className="zuvo-library__trash"
          blocks={trashBlocks}
          onNear={nearTrash}
          renderEntry={(item: ShareRecord) => (
            <TrashRow
              key={item.id}
              item={item}
              picture={pictureOf(ownPreview(item))}
              selected={selection.has(item.id)}
              now={now}
              onSelect={() => toggleSelected(item.id)}
              onRestore={() => void restore([item])}
              onDeleteForever={() => askDeleteForever([item])}
              onMenu={(e) => menuFor(item, e)}
            />
          )}
        />
      );
    }
    if (cardItems.length === 0 && pendingCards.length === 0) {
      if (range !== 'all') {
        const label = timeRanges.find((r) => r.range === range)!.label.toLowerCase();
        const total = visible.length;
        return (
          <div className="zuvo-library__empty" data-zuvor-part="library-empty">
            <h2>
              No zuvos {label}
              {hasMore ? ' in the loaded pages' : ''}
            </h2>
            <p>
              {hasMore
                ? 'Older zuvos may still be on the server. Load more to expand the search.'
                : `Try a different range. Your library has ${total} zuvo${total === 1 ? '' : 's'} in total.`}
            </p>
            {hasMore && (
              <button type="button" className="zuvor-button" onClick={() => void loadMore()}>
                {loadingMore ? 'Loading…' : 'Load more'}
              </button>
            )}
            <button type="button" className="zuvor-button" onClick={() => setParam('time', null)}>
              Show all
            </button>
          </div>
        );
      }
      if (trimmed) {
        return searching ? (
          <div className="zuvo-library__empty" data-zuvor-part="library-empty">
            <h2>Searching…</h2>
            <p>Looking through your library.</p>
          </div>
        ) : (
          <div className="zuvo-library__empty" data-zuvor-part="library-empty">
            <h2>No matches for “{trimmed}”</h2>
            <p>
              Try a different word. Search looks at transcripts, descriptions, and document text.
            </p>
            <button
              type="button"
              className="zuvor-button"
              onClick={() => (setText(''), setParam('q', null))}
            >
              Clear search
            </button>
          </div>
        );
      }
      return (
        <div className="zuvo-library__empty" data-zuvor-part="library-empty">
          <Icon name={typeInfo.icon} size={48} style={{ color: typeInfo.color }} />
          <h2>{typeInfo.emptyTitle}</h2>
          <p>{typeInfo.emptyLine}</p>
        </div>
      );
    }
    return (
      <>
        <Windowed
          key={view}
          className={view === 'list' ? 'zuvo-library__list' : 'zuvo-library__grid'}
          blocks={blocks}
          onColumns={view === 'list' ? undefined : setColumns}
          onNear={nearCards}
          renderHeader={(bucket) => (
            <h3 className="zuvo-library__section" data-zuvor-part="library-section">
              {bucketLabels[bucket]}
            </h3>
          )}
          renderEntry={(entry: Entry) =>
            'pending' in entry ? renderPending(entry.pending) : renderCard(entry.item)
          }
        />
        {hasMore && !trimmed && (
          <div className="zuvo-library__more">
            <button
              type="button"
              className="zuvor-button"
              disabled={loadingMore}
              onClick={() => void loadMore()}
            >
              {loadingMore ? 'Loading…' : 'Load more'}
            </button>
          </div>
        )}
      </>
    );
  };

  const renderPending = (entry: PendingCapture) => (
    <PendingCard
      key={`p-${entry.localId}`}
      entry={entry}
      canRetry={native.canRetryUpload?.(entry.localId) ?? false}
      busy={pendingBusy.get(entry.localId) ?? null}
      onRetry={() => void retryPending(entry)}
      onDiscard={() => void discardPending(entry)}
      onCancel={() => void native.cancelUpload?.(entry.localId)}
    />
  );
  const renderCard = (item: ShareRecord) => (
    <ZuvoCard
      key={item.id}
      item={item}
      picture={pictureOf(ownPreview(item))}
      list={view === 'list'}
      selected={selection.has(item.id)}
      watching={needsWatching(item, givenUp)}
      showArchivedTag={collection !== 'archived'}
      topics={topicNames}
      activeTopics={new Set(topicIds)}
      now={now}
      onClick={(e) => clickCard(item, e)}
      onMenu={(e) => menuFor(item, e)}
      onSelect={() => toggleSelected(item.id)}
      onArchive={() => void archive(item, !item.archivedAt)}
      onCopyLink={() => writeLinkOf(item)}
      onDelete={() => askTrash([item])}
      onTopic={toggleTopic}
      topicEditing={
        topicEditing ? { ...topicEditing, onChange: (c) => patchTopics(item.id, c) } : undefined
      }
      onToast={say}
      openExternal={native.openExternal}
    />
  );

  const pill = undo[0];
  return (
    <div className="zuvo-library" data-zuvor-page="library" data-collection={collection}>
      <header className="zuvo-library__header">
        <h1>Library</h1>
        {toolbar}
      </header>
      <main className="zuvo-library__body">
        <AiKeyBanner status={aiStatus} onSetUp={() => navigate('/settings?tab=ai')} />
        {body()}
      </main>
      {pill && (
        <div className="zuvo-undo-pill" role="status" data-zuvor-part="library-undo">
          <span>Deleted &quot;{pill.label}&quot;</span>
          <button type="button" className="zuvor-button" onClick={() => void undoFirst()}>
            Undo
          </button>
          <button type="button" className="zuvor-link-button" onClick={dismissUndo}>
            Dismiss
          </button>
        </div>
      )}
      {dragging && (
        <div className="zuvo-drop-overlay" data-zuvor-part="library-drop-overlay" aria-hidden>
          Drop to create zuvo
        </div>
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />
      )}
      {confirm && (
        <ConfirmDialog
          title={confirm.title}
          message={confirm.message}
          confirmLabel={confirm.confirmLabel}
          onConfirm={confirm.run}
          onCancel={() => setConfirm(null)}
          onError={(message) => say(message, false)}
        />
      )}
    </div>
  );
}
