// The hooks by which the page's caches describe themselves to the debugger
// window. Until the cache registry and debugger window are built, this
// stand-in only keeps the sources and the recent events, so that the
// registry can take them over as they are.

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

export interface CacheEvent {
  type: 'get' | 'hit' | 'miss' | 'set' | 'invalidate' | 'delete';
  name: string;
  key?: string;
  tags?: string[];
  detail?: unknown;
}

export interface CacheRegistry {
  registerSource(id: string, snapshot: () => CacheEntry[]): () => void;
  recordEvent(event: CacheEvent): void;
}

// The log the registry keeps is 250 events long; the stand-in keeps as many.
const kept_events = 250;

export function standInRegistry() {
  const sources = new Map<string, () => CacheEntry[]>();
  const events: Array<CacheEvent & { ts: number }> = [];
  return {
    sources,
    events,
    registerSource(id: string, snapshot: () => CacheEntry[]) {
      sources.set(id, snapshot);
      return () => {
        if (sources.get(id) === snapshot) sources.delete(id);
      };
    },
    recordEvent(event: CacheEvent) {
      events.unshift({ ...event, ts: Date.now() });
      events.length = Math.min(events.length, kept_events);
    },
  };
}

let registry: CacheRegistry = standInRegistry();

export function cacheRegistry(): CacheRegistry {
  return registry;
}

// The real registry takes over; sources registered before stay with the
// stand-in, so the registry is installed before the caches register.
export function installCacheRegistry(replacement: CacheRegistry): void {
  registry = replacement;
}
