// The page-wide cache invalidation event: whatever changed a backend record
// names the caches that hold it, and every holder drops its copy.
import { cacheRegistry } from './cacheRegistry';

export const cacheInvalidatedEvent = 'zuvor:cache-invalidated';

export type CacheKey =
  'me' | 'settings' | 'connections' | 'calendar-connections' | 'topics' | 'all-topics';

export interface CacheInvalidation {
  keys: string[];
}

export function invalidateCaches(keys: CacheKey[], win: Window = window): void {
  cacheRegistry().recordEvent({ type: 'invalidate', name: 'cache-invalidation', tags: [...keys] });
  win.dispatchEvent(
    new CustomEvent<CacheInvalidation>(cacheInvalidatedEvent, { detail: { keys: [...keys] } }),
  );
}

export function invalidationHas(event: Event, key: CacheKey): boolean {
  const keys = (event as CustomEvent<Partial<CacheInvalidation>>).detail?.keys;
  return Array.isArray(keys) && keys.includes(key);
}

export function onCacheInvalidated(
  key: CacheKey,
  fn: () => void,
  win: Window = window,
): () => void {
  const listener = (event: Event) => {
    if (invalidationHas(event, key)) fn();
  };
  win.addEventListener(cacheInvalidatedEvent, listener);
  return () => win.removeEventListener(cacheInvalidatedEvent, listener);
}
