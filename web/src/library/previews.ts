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
// Per list change, and at the same time.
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

// One mount's object URLs, one per cache key, and its preloads.
export class PreviewStore {
  private readonly urls = new Map<string, string>();
  private readonly tried = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private readonly abort = new AbortController();
  private warnings = new Set<string>();
  // Grows with every picture that arrives (for the cards' redraw).
  version = 0;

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
    this.version++;
    this.listeners.forEach((l) => l());
  }

  // Pictures for these entries: from the cache first, then from the
  // network (a bounded number per pass, a few at a time), stored for the
  // next start.
  async show(entries: readonly PreviewEntry[]): Promise<void> {
    if (!hasCacheStorage()) return;
    const signal = this.abort.signal;
    const wanted = new Map<string, PreviewEntry>();
    for (const entry of entries) {
      if (!this.urls.has(entry.cacheKey)) wanted.set(entry.cacheKey, entry);
    }
    if (wanted.size === 0) return;
    let cache: Cache;
    try {
      cache = await caches.open(this.cacheName);
    } catch {
      return;
    }
    const missing: PreviewEntry[] = [];
    await Promise.all(
      [...wanted.values()].map(async (entry) => {
        const hit = await cache.match(cacheRequest(entry.cacheKey)).catch(() => undefined);
        if (signal.aborted) return;
        if (hit) {
          const blob = await hit.blob().catch(() => null);
          if (blob && blob.size > 0) return this.use(entry.cacheKey, blob);
        }
        missing.push(entry);
      }),
    );
    const queue = missing.filter((e) => !this.tried.has(e.cacheKey)).slice(0, kPreloadPerPass);
    queue.forEach((e) => this.tried.add(e.cacheKey));
    const errors: string[] = [];
    const worker = async () => {
      for (let entry = queue.shift(); entry && !signal.aborted; entry = queue.shift()) {
        try {
          const response = await this.fetcher(entry.url, { cache: 'force-cache', signal });
          if (response.status === 404 || response.status === 410) continue;
          if (!response.ok) throw new Error(`HTTP ${response.status}`);
          const raw = await response.blob();
          if (raw.size === 0) throw new Error('empty preview body');
          const type =
            raw.type || response.headers.get('content-type') || 'application/octet-stream';
          const blob = raw.type ? raw : new Blob([raw], { type });
          await cache
            .put(
              cacheRequest(entry.cacheKey),
              new Response(blob, { headers: { 'content-type': type } }),
            )
            .catch(() => {});
          this.use(entry.cacheKey, blob);
        } catch (error) {
          if (!signal.aborted) errors.push(error instanceof Error ? error.message : String(error));
        }
      }
    };
    const attempted = queue.length;
    const first = queue[0]?.cacheKey ?? null;
    await Promise.all(Array.from({ length: kPreloadAtOnce }, worker));
    if (errors.length > 0 && !signal.aborted) {
      const set = [...new Set(errors)].sort().join('|');
      if (!this.warnings.has(set) && this.warnings.size < kMaxWarnings) {
        this.warnings.add(set);
        console.warn('[preview-preload] failed to cache previews', {
          failed: errors.length,
          attempted,
          firstCacheKey: first,
          errors: [...new Set(errors)],
        });
      }
    }
  }

  dispose(): void {
    this.abort.abort();
    for (const url of this.urls.values()) URL.revokeObjectURL(url);
    this.urls.clear();
    this.listeners.clear();
    this.warnings = new Set();
  }
}
