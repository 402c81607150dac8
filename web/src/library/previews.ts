// The library's preview pictures: which address serves each card's
// picture, and a cache of them in the window's Cache Storage, so that the
// next start paints the cards without asking the network. The cache is
// kept per signed-in user and dropped when that user is no longer signed
// in on this machine.
import type { ShareRecord, SharedWithMeItem } from '../records/schemas';
import { kindOf } from './rules';

export interface PreviewEntry {
  cacheKey: string;
  url: string;
}

export const previewCachePrefix = 'zuvor-preview-images-v1';
// Cache Storage wants request URLs: the keys live under an origin of
// their own, which no request of the page ever goes to.
const kSyntheticOrigin = 'https://preview-cache.zuvor.invalid';
// Entries of one pass (a change of the list, or of the cards near the
// screen), and downloads at the same time.
export const kPreloadPerPass = 96;
export const kPreloadAtOnce = 8;
// Distinct failure warnings per page load.
const kMaxWarnings = 20;

export const previewCacheName = (userId: string) => `${previewCachePrefix}::${userId}`;

// The address of `path` under the share link, carrying `params`; null when
// the link is not an http(s) address (a token is never sent elsewhere).
function linkUrl(viewerUrl: string, path: string, params: Record<string, string | null>) {
  let link: URL;
  try {
    link = new URL(viewerUrl);
  } catch {
    return null;
  }
  if (link.protocol !== 'http:' && link.protocol !== 'https:') return null;
  const url = new URL(`${link.pathname.replace(/\/+$/, '')}/${path}`, link.origin);
  if (url.origin !== link.origin) return null;
  for (const [name, value] of Object.entries(params)) {
    if (value !== null) url.searchParams.set(name, value);
  }
  return url.toString();
}

type OwnItem = Pick<
  ShareRecord,
  | 'id'
  | 'viewerUrl'
  | 'ownerToken'
  | 'contentType'
  | 'hasThumbnail'
  | 'thumbnailSizeClass'
  | 'contentVersion'
  | 'fileStatus'
>;

export function ownPreview(item: OwnItem): PreviewEntry | null {
  if (item.fileStatus !== 'ok') return null;
  const kind = kindOf(item.contentType);
  const version = item.contentVersion ?? null;
  const size = item.thumbnailSizeClass ?? null;
  const v = version === null ? null : String(version);
  if (item.hasThumbnail) {
    const url = linkUrl(item.viewerUrl, 'thumb', { ot: item.ownerToken, vt: size, v });
    return url
      ? { cacheKey: `owner:${item.id}:thumb:${size ?? 'none'}:${v ?? 'none'}`, url }
      : null;
  }
  if (kind === 'videos' || kind === 'audio') return null;
  const url = linkUrl(item.viewerUrl, 'content', { ot: item.ownerToken, v });
  return url
    ? { cacheKey: `owner:${item.id}:content:${size ?? 'none'}:${v ?? 'none'}`, url }
    : null;
}

export function sharedPreview(item: SharedWithMeItem): PreviewEntry | null {
  const rt = item.recipientToken ?? null;
  const kind = kindOf(item.contentType);
  if (item.hasThumbnail) {
    const url = linkUrl(item.viewerUrl, 'thumb', { rt });
    return url ? { cacheKey: `viewed:${item.shareId}:thumb`, url } : null;
  }
  if (kind === 'videos' || kind === 'audio') return null;
  const url = linkUrl(item.viewerUrl, 'content', { rt });
  return url ? { cacheKey: `viewed:${item.shareId}:content`, url } : null;
}

const cacheRequest = (key: string) =>
  new Request(`${kSyntheticOrigin}/__preview-cache/${encodeURIComponent(key)}`);

const hasCacheStorage = () =>
  typeof caches !== 'undefined' &&
  typeof Request !== 'undefined' &&
  typeof Response !== 'undefined';

// The preview caches of users who are no longer signed in here.
export async function dropPreviewCachesExcept(userIds: readonly string[]): Promise<void> {
  if (!hasCacheStorage()) return;
  try {
    const kept = new Set(userIds.map(previewCacheName));
    for (const name of await caches.keys()) {
      if (name.startsWith(previewCachePrefix) && !kept.has(name)) await caches.delete(name);
    }
  } catch {
    // A cache that cannot be listed is left as it is.
  }
}

export type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

// One pass's downloads, for its warning.
interface Pass {
  errors: string[];
  attempted: number;
  first: string | null;
  open: number;
  settled: () => void;
}
interface Job {
  entry: PreviewEntry;
  pass: Pass;
}

// One mount's object URLs, one per cache key, and its preloads. A pass
// takes the entries it is given in their order (the cards nearest the
// screen first): up to kPreloadPerPass of them without a picture are
// looked up in the cache, and those not found there are downloaded, a few
// at a time. A new pass takes the place of the downloads not started yet,
// so that the pictures of where the screen is now come before those of
// where it was.
export class PreviewStore {
  private readonly urls = new Map<string, string>();
  // Keys whose download has started: each is fetched once per mount.
  private readonly tried = new Set<string>();
  // Keys looked up in the cache and not found there.
  private readonly missed = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly abort = new AbortController();
  private readonly open = new Set<Pass>();
  private queue: Job[] = [];
  private running = 0;
  private passes = 0;
  private cache: Promise<Cache | null> | null = null;
  private warnings = new Set<string>();

  constructor(
    private readonly cacheName: string,
    private readonly fetcher: Fetcher = (url, init) => fetch(url, init),
  ) {}

  urlOf(key: string): string | undefined {
    return this.urls.get(key);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private use(key: string, blob: Blob) {
    if (this.abort.signal.aborted || this.urls.has(key)) return;
    this.urls.set(key, URL.createObjectURL(blob));
    this.listeners.forEach((l) => l());
  }

  private openCache(): Promise<Cache | null> {
    this.cache ??= caches.open(this.cacheName).catch(() => null);
    return this.cache;
  }

  // Pictures for these entries, the first ones first: from the cache, then
  // from the network, stored for the next start. Settles once this pass's
  // downloads are done (or given way to a later pass).
  async show(entries: readonly PreviewEntry[]): Promise<void> {
    if (!hasCacheStorage() || this.abort.signal.aborted) return;
    const signal = this.abort.signal;
    const pass = ++this.passes;
    const wanted: PreviewEntry[] = [];
    const seen = new Set<string>();
    for (const entry of entries) {
      if (wanted.length >= kPreloadPerPass) break;
      const key = entry.cacheKey;
      if (this.urls.has(key) || this.tried.has(key) || seen.has(key)) continue;
      seen.add(key);
      wanted.push(entry);
    }
    const cache = wanted.length > 0 ? await this.openCache() : null;
    if (wanted.length > 0 && !cache) return;
    await Promise.all(
      wanted
        .filter((entry) => !this.missed.has(entry.cacheKey))
        .map(async (entry) => {
          const hit = await cache!.match(cacheRequest(entry.cacheKey)).catch(() => undefined);
          if (signal.aborted) return;
          if (hit) {
            const blob = await hit.blob().catch(() => null);
            if (blob && blob.size > 0) return this.use(entry.cacheKey, blob);
          }
          this.missed.add(entry.cacheKey);
        }),
    );
    // A later pass, asked meanwhile, knows better where the screen is.
    if (signal.aborted || pass !== this.passes) return;
    return this.download(
      wanted.filter((e) => !this.urls.has(e.cacheKey) && !this.tried.has(e.cacheKey)),
    );
  }

  private download(entries: readonly PreviewEntry[]): Promise<void> {
    return new Promise((settled) => {
      const pass: Pass = { errors: [], attempted: 0, first: null, open: entries.length, settled };
      this.open.add(pass);
      const waiting = this.queue;
      this.queue = entries.map((entry) => ({ entry, pass }));
      for (const job of waiting) this.settle(job.pass);
      if (pass.open === 0) this.finish(pass);
      while (this.running < kPreloadAtOnce && this.queue.length > 0) {
        this.running++;
        void this.work().finally(() => this.running--);
      }
    });
  }

  private async work(): Promise<void> {
    const signal = this.abort.signal;
    for (let job = this.queue.shift(); job && !signal.aborted; job = this.queue.shift()) {
      await this.fetchOne(job);
      this.settle(job.pass);
    }
  }

  private async fetchOne({ entry, pass }: Job): Promise<void> {
    const key = entry.cacheKey;
    if (this.urls.has(key) || this.tried.has(key)) return;
    this.tried.add(key);
    pass.attempted++;
    pass.first ??= key;
    const signal = this.abort.signal;
    try {
      const response = await this.fetcher(entry.url, { cache: 'force-cache', signal });
      if (response.status === 404 || response.status === 410) return;
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const raw = await response.blob();
      if (raw.size === 0) throw new Error('empty preview body');
      const type = raw.type || response.headers.get('content-type') || 'application/octet-stream';
      const blob = raw.type ? raw : new Blob([raw], { type });
      const cache = await this.openCache();
      await cache
        ?.put(cacheRequest(key), new Response(blob, { headers: { 'content-type': type } }))
        .catch(() => {});
      this.use(key, blob);
    } catch (error) {
      if (!signal.aborted) pass.errors.push(error instanceof Error ? error.message : String(error));
    }
  }

  private settle(pass: Pass) {
    pass.open--;
    if (pass.open === 0) this.finish(pass);
  }

  private finish(pass: Pass) {
    if (!this.open.delete(pass)) return;
    const { errors } = pass;
    if (errors.length > 0 && !this.abort.signal.aborted) {
      const set = [...new Set(errors)].sort().join('|');
      if (!this.warnings.has(set) && this.warnings.size < kMaxWarnings) {
        this.warnings.add(set);
        console.warn('[preview-preload] failed to cache previews', {
          failed: errors.length,
          attempted: pass.attempted,
          firstCacheKey: pass.first,
          errors: [...new Set(errors)],
        });
      }
    }
    pass.settled();
  }

  dispose(): void {
    this.abort.abort();
    this.queue = [];
    for (const pass of [...this.open]) this.finish(pass);
    for (const url of this.urls.values()) URL.revokeObjectURL(url);
    this.urls.clear();
    this.listeners.clear();
    this.warnings = new Set();
  }
}
