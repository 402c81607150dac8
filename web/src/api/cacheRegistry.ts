// The page-wide cache registry: every in-memory cache of the page describes
// itself here on demand, writes to local and session storage are watched,
// and a short log of cache events is kept, so that the debugger window can
// show what the page holds and since when. Caches register when their
// modules load, which may be before the page's start has run: the registry
// is the module itself, so those sources are there for the first dump.
//
// What leaves through a dump is redacted: the values of keys and fields
// that name a secret, and, in any text, bearer tokens, JWT-shaped texts and
// the owner and recipient tokens of share links (`ot=`, `rt=`).

export interface CacheEntry {
  name: string;
  key: string;
  layer: string;
  status: string;
  note?: string;
  value?: unknown;
  valuePreview?: unknown;
  insertedAt?: number | null;
  lastReadAt?: number | null;
  lastInvalidatedAt?: number | null;
  expiresAt?: number | null;
  ttlMs?: number | null;
  inFlight?: boolean;
  version?: number;
  tags?: string[];
}

// An entry as a dump gives it: the value only as its redacted preview.
export interface DumpedEntry {
  name: string;
  key: string;
  layer: string;
  status: string;
  note: string;
  valuePreview: unknown;
  valueType: string;
  valueSize: number | null;
  insertedAt: number | null;
  lastReadAt: number | null;
  lastInvalidatedAt: number | null;
  expiresAt: number | null;
  ttlMs: number | null;
  inFlight: boolean;
  version?: number;
  tags: string[];
  ageMs: number | null;
  remainingTtlMs: number | null;
}

export type CacheEventType = 'get' | 'hit' | 'miss' | 'set' | 'invalidate' | 'delete';

export interface CacheEvent {
  type: CacheEventType;
  name: string;
  key?: string;
  tags?: string[];
  detail?: unknown;
}

export type LoggedCacheEvent = CacheEvent & { ts: number };

export interface CacheDump {
  generatedAt: number;
  entries: DumpedEntry[];
  events: LoggedCacheEvent[];
}

export type CacheSource = () => CacheEntry[];

export interface CacheRegistry {
  registerSource(id: string, snapshot: CacheSource): () => void;
  recordEvent(event: CacheEvent): void;
  dump(): CacheDump;
}

declare global {
  interface Window {
    // For the developer tools: the registry's dump, its entries and its log.
    __ZUVOR_CACHE__?: {
      dump(): CacheDump;
      readonly entries: DumpedEntry[];
      readonly events: LoggedCacheEvent[];
    };
  }
}

// The log keeps the newest 250 events: a few minutes of a busy page.
const keptEvents_count = 250;
// Longer texts are cut: a debugger row is for reading, not for the data.
const previewText_chars = 8000;
// Deeper values are not walked; a cache's shape shows in four levels.
const previewDepth_levels = 4;
const previewArray_items = 50;
const previewObject_fields = 80;
// Below this, a stored expiry is a Unix time in seconds (10^10 s is the
// year 2286); above, milliseconds.
const secondsUntil_value = 10_000_000_000;

export const redacted = '[redacted]';

// Key and field names whose values are secrets.
export const secretName =
  /token|secret|password|jwt|authorization|refresh|access[_-]?token|api[_-]?key|credential/i;

const secretTexts: Array<[RegExp, string]> = [
  [/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, `Bearer ${redacted}`],
  [/\beyJ[\w-]{4,}\.[\w-]{4,}\.[\w-]*/g, redacted],
  [/([?&#](?:ot|rt)=)[^&#\s"'<>]*/gi, `$1${redacted}`],
];

export function redactSecretText(text: string): string {
  return secretTexts.reduce((out, [pattern, with_]) => out.replace(pattern, with_), text);
}

function previewOf(value: unknown, depth: number): unknown {
  if (typeof value === 'string') {
    const clean = redactSecretText(value);
    return clean.length > previewText_chars ? `${clean.slice(0, previewText_chars)}...` : clean;
  }
  if (typeof value !== 'object' || value === null) return value;
  if (depth >= previewDepth_levels) return '[max depth]';
  if (Array.isArray(value)) {
    return value.slice(0, previewArray_items).map((item) => previewOf(item, depth + 1));
  }
  const out: Record<string, unknown> = {};
  for (const [field, item] of Object.entries(value).slice(0, previewObject_fields)) {
    out[field] = secretName.test(field) ? redacted : previewOf(item, depth + 1);
  }
  return out;
}

function typeOf(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function sizeOf(value: unknown): number | null {
  try {
    const text = JSON.stringify(value);
    return typeof text === 'string' ? text.length : null;
  } catch {
    return null;
  }
}

const timeOrNull = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

export function normaliseEntry(entry: CacheEntry, now: number): DumpedEntry {
  const value = entry.valuePreview !== undefined ? entry.valuePreview : entry.value;
  const insertedAt = timeOrNull(entry.insertedAt);
  const expiresAt = timeOrNull(entry.expiresAt);
  const out: DumpedEntry = {
    name: String(entry.name),
    key: String(entry.key),
    layer: String(entry.layer),
    status: String(entry.status),
    note: redactSecretText(entry.note ?? ''),
    valuePreview: secretName.test(String(entry.key)) ? redacted : previewOf(value, 0),
    valueType: typeOf(value),
    valueSize: sizeOf(value),
    insertedAt,
    lastReadAt: timeOrNull(entry.lastReadAt),
    lastInvalidatedAt: timeOrNull(entry.lastInvalidatedAt),
    expiresAt,
    ttlMs: timeOrNull(entry.ttlMs),
    inFlight: entry.inFlight === true,
    tags: Array.isArray(entry.tags) ? entry.tags.map(String) : [],
    ageMs: insertedAt === null ? null : Math.max(0, now - insertedAt),
    remainingTtlMs: expiresAt === null ? null : Math.max(0, expiresAt - now),
  };
  if (entry.version !== undefined) out.version = entry.version;
  return out;
}

// The expiry a stored value carries, in milliseconds: the first usable of
// its fields `expiresAt`, `expires_at`, `expiry`, `expires`, `until`.
export function storedExpiry(text: string | null): number | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const fields = parsed as Record<string, unknown>;
  for (const name of ['expiresAt', 'expires_at', 'expiry', 'expires', 'until']) {
    const field = fields[name];
    if (typeof field === 'number' && Number.isFinite(field)) {
      return field > secondsUntil_value ? field : field * 1000;
    }
    if (typeof field === 'string') {
      const at = Date.parse(field);
      if (Number.isFinite(at)) return at;
    }
  }
  return null;
}

type StorageName = 'localStorage' | 'sessionStorage';
const storageNames: StorageName[] = ['localStorage', 'sessionStorage'];

interface WriteTimes {
  insertedAt: number | null;
  deletedAt: number | null;
}

function parsedOrText(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function createCacheRegistry(
  win: Window | null = typeof window === 'undefined' ? null : window,
) {
  const sources = new Map<string, CacheSource>();
  const events: LoggedCacheEvent[] = [];
  const writes = new Map<string, WriteTimes>();
  let storageWatched = false;

  function recordEvent(event: CacheEvent): void {
    events.unshift({ ...event, ts: Date.now() });
    if (events.length > keptEvents_count) events.length = keptEvents_count;
  }

  function storageEntries(name: StorageName): CacheEntry[] {
    try {
      const storage = win![name];
      const entries: CacheEntry[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key === null) continue;
        const text = storage.getItem(key);
        const written = writes.get(`${name}:${key}`);
        entries.push({
          name,
          key,
          layer: name,
          status: 'stored',
          valuePreview: parsedOrText(text),
          insertedAt: written?.insertedAt ?? null,
          expiresAt: storedExpiry(text),
          ttlMs: null,
          note: written?.insertedAt
            ? 'write time observed during this app session'
            : 'existing browser storage; original write time is not available',
        });
      }
      return entries;
    } catch {
      return [
        {
          name,
          key: '__unavailable__',
          layer: name,
          status: 'miss',
          valuePreview: 'storage unavailable',
        },
      ];
    }
  }

  function dump(): CacheDump {
    publish();
    const now = Date.now();
    const entries: CacheEntry[] = [];
    for (const [id, snapshot] of sources) {
      try {
        entries.push(...snapshot());
      } catch (error) {
        entries.push({
          name: id,
          key: '__snapshot_error__',
          layer: 'memory',
          valuePreview: error instanceof Error ? error.message : String(error),
          status: 'miss',
          note: 'cache debug source threw while producing a snapshot',
        });
      }
    }
    if (win) for (const name of storageNames) entries.push(...storageEntries(name));
    const dumped = entries.map((entry) => normaliseEntry(entry, now));
    dumped.sort((a, b) =>
      a.name === b.name ? (a.key < b.key ? -1 : a.key > b.key ? 1 : 0) : a.name < b.name ? -1 : 1,
    );
    return { generatedAt: now, entries: dumped, events: events.map((e) => ({ ...e })) };
  }

  function publish(): void {
    if (!win || win.__ZUVOR_CACHE__) return;
    win.__ZUVOR_CACHE__ = {
      dump,
      get entries() {
        return dump().entries;
      },
      get events() {
        return events.map((e) => ({ ...e }));
      },
    };
  }

  function registerSource(id: string, snapshot: CacheSource): () => void {
    sources.set(id, snapshot);
    publish();
    return () => {
      if (sources.get(id) === snapshot) sources.delete(id);
    };
  }

  // Wraps the storages' set, remove and clear once per page, noting when
  // each key of local and session storage was written or removed.
  function watchStorage(): void {
    if (!win || storageWatched) return;
    storageWatched = true;
    const proto = (win as Window & typeof globalThis).Storage.prototype;
    const nameOf = (storage: Storage): StorageName | null => {
      try {
        if (storage === win.localStorage) return 'localStorage';
        if (storage === win.sessionStorage) return 'sessionStorage';
      } catch {
        // A storage that cannot be reached is nobody's.
      }
      return null;
    };
    const { setItem, removeItem, clear } = proto;
    proto.setItem = function (this: Storage, key: string, value: string) {
      const name = nameOf(this);
      if (name) {
        writes.set(`${name}:${key}`, { insertedAt: Date.now(), deletedAt: null });
        recordEvent({ type: 'set', name, key, detail: { bytes: String(value).length } });
      }
      return setItem.call(this, key, value);
    };
    proto.removeItem = function (this: Storage, key: string) {
      const name = nameOf(this);
      if (name) {
        const known = writes.get(`${name}:${key}`);
        writes.set(`${name}:${key}`, {
          insertedAt: known?.insertedAt ?? null,
          deletedAt: Date.now(),
        });
        recordEvent({ type: 'delete', name, key });
      }
      return removeItem.call(this, key);
    };
    proto.clear = function (this: Storage) {
      const name = nameOf(this);
      if (name) {
        const now = Date.now();
        for (const [id, times] of writes) {
          if (id.startsWith(`${name}:`)) writes.set(id, { ...times, deletedAt: now });
        }
        for (let i = 0; i < this.length; i++) {
          const key = this.key(i);
          if (key !== null && !writes.has(`${name}:${key}`)) {
            writes.set(`${name}:${key}`, { insertedAt: null, deletedAt: now });
          }
        }
        recordEvent({ type: 'delete', name, key: '*' });
      }
      return clear.call(this);
    };
  }

  return { registerSource, recordEvent, dump, watchStorage };
}

export type PageCacheRegistry = ReturnType<typeof createCacheRegistry>;

const registry: PageCacheRegistry = createCacheRegistry();

export function cacheRegistry(): PageCacheRegistry {
  return registry;
}
