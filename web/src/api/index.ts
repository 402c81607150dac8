// The page's backend client, over the origin the build names.
import { env } from '../env';
import { createApiClient } from './client';
import { cacheRegistry } from './cacheRegistry';
import { currentUserCache, pageCurrentUser, useCurrentUserFrom } from './currentUser';
import { createRequester, shellAppVersion, type TokenProvider } from './request';

export { ApiError, ReleasesAuthError, isTransientNetworkFailure } from './errors';
export type { ApiClient } from './client';
export type { TokenProvider } from './request';
export { desktopFetch } from './transport';
export { invalidateCaches, onCacheInvalidated, cacheInvalidatedEvent } from './invalidation';
export { mainWindowClient } from './topicCache';
export { createPageApi, shareContentUrl, supports } from './adapter';
export type { OwnedShare, PageApi, PageApiObject, PageApiOptions } from './adapter';
export { singleFlight } from './singleFlight';

let appVersion: string | null = null;
const readAppVersion = () =>
  shellAppVersion().then((version) => {
    appVersion = version;
    return version;
  });

export const api = createApiClient(
  createRequester({ origin: env.backendOrigin, appVersion: readAppVersion }),
);

cacheRegistry().registerSource('desktop-api', () => [
  {
    name: 'desktop-api',
    key: 'app-version',
    layer: 'memory',
    status: appVersion === null ? 'miss' : 'hit',
    value: appVersion,
    note: 'read once from the shell for the life of the page',
  },
]);

const me = pageCurrentUser(currentUserCache((tokens) => api.getMe(tokens)));

export const getCurrentUser = (tokens: TokenProvider) => me.cache.get(tokens);
export const invalidateCurrentUser = () => me.cache.invalidate();
export const currentUserId = () => me.cache.currentUserId();
export const useCurrentUser = (tokens: TokenProvider) =>
  useCurrentUserFrom(me.cache, tokens, me.listenOnce);
