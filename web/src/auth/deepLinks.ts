// The program's own links as the main window acts on them: the end of an
// account connection in the browser ("oauth-complete") and the end of a
// browser sign-in (a ticket or an error). A link is acted on once, even
// when it is delivered again (by the native side twice, or after a
// restart): the keys of handled sign-in links are kept in local storage.
import { invalidateCaches } from '../api';
import type { CacheKey } from '../api/invalidation';
import { osBreadcrumb, reportFailure } from '../telemetry/report';
import { noteTicketDelivery } from './tickets';

export const handledKeysStorageKey = 'zuvor:deep-link-handled-keys';
// Enough for every sign-in a user makes in a long while; older keys belong
// to tickets that expired long ago.
export const handledKeysLimit = 64;
export const oauthCompleteEvent = 'zuvor:oauth-complete';

export type DeliverySource = 'cold-launch' | 'running';

export function readHandledKeys(storage: Storage = localStorage): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(handledKeysStorageKey) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

function writeHandledKeys(keys: string[], storage: Storage = localStorage): void {
  try {
    storage.setItem(handledKeysStorageKey, JSON.stringify(keys));
  } catch {
    // A full or refused storage only loses the memory across restarts.
  }
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Parameters from the query, then from the fragment read as a query.
function param(url: URL, name: string): string | null {
  const fromQuery = url.searchParams.get(name);
  if (fromQuery !== null) return fromQuery;
  const fragment = url.hash.startsWith('#') ? url.hash.slice(1) : url.hash;
  return new URLSearchParams(fragment).get(name);
}

export function oauthCacheKeys(service: string): CacheKey[] {
  if (service === 'calendar') return ['calendar-connections', 'settings'];
  if (service === 'drive') return ['me', 'connections', 'settings'];
  return ['me', 'connections', 'calendar-connections', 'settings'];
}

export interface DeepLinkActions {
  navigate(to: string): void;
  showMainWindow(): void;
}

export interface SignInLinkHandler {
  handle(url: string, source: DeliverySource): Promise<void>;
}

// The page's handler; the handled keys are loaded once when it is made.
// Deliveries are handled in the order they arrive, so the window ends on
// the last link delivered.
export function createSignInLinkHandler(
  actions: DeepLinkActions,
  storage: Storage = localStorage,
): SignInLinkHandler {
  const keys = readHandledKeys(storage);
  let queue: Promise<void> = Promise.resolve();

  async function handleOne(text: string, source: DeliverySource): Promise<void> {
    let url: URL;
    try {
      url = new URL(text);
    } catch (error) {
      // The link's text stays out of the report: its query may hold a ticket.
      reportFailure(error, 'deep_link_parse', { source });
      return;
    }
    if (url.protocol !== 'zuvor:') return;
    if (url.host === 'oauth-complete' || url.pathname === '/oauth-complete') {
      const service = param(url, 'service') ?? '';
      invalidateCaches(oauthCacheKeys(service));
      window.dispatchEvent(new CustomEvent(oauthCompleteEvent, { detail: { service } }));
      actions.showMainWindow();
      return;
    }
    const ticket = param(url, 'sign_in_token');
    const error = param(url, 'error');
    if (!ticket && !error) return;
    const arrival = noteTicketDelivery(source);
    osBreadcrumb('deep_link:auth_callback', {
      source,
      delivery: arrival.deliveries,
      urlForm: `${url.protocol}//${url.host}${url.pathname}`,
      kind: ticket ? 'ticket' : 'error',
    });
    const key = ticket ? `ticket:${await sha256Hex(ticket)}` : `error:${error}`;
    if (keys.includes(key)) return;
    keys.push(key);
    if (keys.length > handledKeysLimit) keys.splice(0, keys.length - handledKeysLimit);
    writeHandledKeys(keys, storage);
    const query = ticket
      ? `sign_in_token=${encodeURIComponent(ticket)}`
      : `error=${encodeURIComponent(error ?? '')}`;
    actions.navigate(`/sso-callback?${query}`);
    actions.showMainWindow();
  }

  return {
    handle(url, source) {
      queue = queue.then(() => handleOne(url, source)).catch(() => {});
      return queue;
    },
  };
}

// Only the last URL of a delivery is acted on.
export const lastUrl = (urls: string[] | null | undefined): string | null =>
  urls && urls.length ? (urls[urls.length - 1] ?? null) : null;

// A link to one share: "zuvor://zuvo/<id>"; the id, or null.
export function zuvoLinkShareId(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'zuvor:') return null;
  const names = [url.host, ...url.pathname.split('/')]
    .map((part) => {
      try {
        return decodeURIComponent(part).trim();
      } catch {
        return '';
      }
    })
    .filter((part) => part !== '');
  if (names.length < 2 || names[0]!.toLowerCase() !== 'zuvo') return null;
  const id = names[1]!;
  return /^[A-Za-z0-9_-]{6,64}$/.test(id) ? id : null;
}
