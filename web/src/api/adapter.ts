// The page adapter: what the library, the share detail and the settings
// pages are written against. Every backend method of the client with the
// signed-in user's token provider bound, topics read through the main
// window's caches (and dropped after every change to topics), connections
// always asked afresh, and the few members the shell adds. A page takes the
// members it uses as optional: one that is absent switches its feature off,
// so the same page runs in a window, a test or a build that has less.
import { openUrl } from '../native/opener';
import { osBreadcrumb, reportFailure, type Extra } from '../telemetry/report';
import type { ApiClient } from './client';
import type { TokenProvider } from './request';
import { mainWindowClient } from './topicCache';
import type { BackendResponse } from './transport';

// The client's members that take the token provider first.
type TokenMethodName = {
  [K in keyof ApiClient]: ApiClient[K] extends (t: TokenProvider, ...rest: never[]) => unknown
    ? Parameters<ApiClient[K]>[0] extends TokenProvider
      ? K
      : never
    : never;
}[keyof ApiClient];

type Bound<F> = F extends (t: TokenProvider, ...rest: infer A) => infer R
  ? (...args: A) => R
  : never;

export type BoundApi = { [K in TokenMethodName]: Bound<ApiClient[K]> };

// A share whose content the owner reads: its public link and owner token.
export interface OwnedShare {
  viewerUrl: string;
  ownerToken: string;
}

// What the shell adds to the client's methods. The uploads belong to the
// upload pipeline, which the main window hands in.
export interface PageApiExtras {
  fetchShareContent(share: OwnedShare): Promise<BackendResponse>;
  startGoogleCalendarConnect(): Promise<void>;
  downloadZuvoFile: ApiClient['downloadZuvoFile'];
  downloadKnowledgeFile: ApiClient['downloadKnowledgeFile'];
  uploadFileShare(...args: never[]): Promise<unknown>;
  addBreadcrumb(message: string, data?: Extra): void;
  reportError(error: unknown, tag: string, extra?: Extra): void;
}

export type PageApi = BoundApi & PageApiExtras;

// The object a page receives: any member may be missing.
export type PageApiObject = Partial<PageApi>;

// Whether the page's object has every named member; narrows its type.
export function supports<K extends keyof PageApi>(
  api: PageApiObject,
  ...names: K[]
): api is PageApiObject & Pick<PageApi, K> {
  return names.every((name) => typeof api[name] === 'function');
}

// The content address of an owner's share: its link's path with
// "/content" and the owner token, on the link's own origin. A link that is
// not http(s), or one whose content would resolve elsewhere, gives nothing.
export function shareContentUrl(share: OwnedShare): string | null {
  let link: URL;
  try {
    link = new URL(share.viewerUrl);
  } catch {
    return null;
  }
  if (link.protocol !== 'http:' && link.protocol !== 'https:') return null;
  const content = new URL(`${link.pathname.replace(/\/+$/, '')}/content`, link.origin);
  if (content.origin !== link.origin) return null;
  content.searchParams.set('ot', share.ownerToken);
  return content.toString();
}

export interface PageApiOptions {
  client: ApiClient;
  tokens: TokenProvider;
  // The upload pipeline's uploads; without them the page offers no import.
  uploadFileShare?: PageApiExtras['uploadFileShare'];
  // Opens a link in the desktop's browser (the shell's opener by default).
  openExternal?: (url: string) => Promise<void>;
  now?: () => number;
}

export function createPageApi(options: PageApiOptions): PageApiObject {
  const { tokens } = options;
  const client = mainWindowClient(options.client, options.now);
  const openExternal = options.openExternal ?? openUrl;
  const api: Record<string, unknown> = {};
  for (const [name, member] of Object.entries(client)) {
    if (typeof member !== 'function' || name === 'fetchShareContent') continue;
    // Members that take no token provider are handed on as they stand.
    api[name] = !notTokenFirst.has(name)
      ? (...args: unknown[]) => (member as (...a: unknown[]) => unknown)(tokens, ...args)
      : member;
  }
  const extras: Omit<PageApiExtras, 'uploadFileShare'> = {
    fetchShareContent(share) {
      const url = shareContentUrl(share);
      if (!url) return Promise.reject(new Error('share content: the link is not a share link'));
      return client.fetchShareContent(url);
    },
    async startGoogleCalendarConnect() {
      const answer = await client.startGoogleCalendarOAuth(tokens);
      if (!answer?.url) throw new Error('calendar connect: the backend gave no address');
      await openExternal(answer.url);
    },
    downloadZuvoFile: client.downloadZuvoFile,
    downloadKnowledgeFile: client.downloadKnowledgeFile,
    addBreadcrumb: (message, data) => osBreadcrumb(message, data),
    reportError: (error, tag, extra) => void reportFailure(error, tag, extra),
  };
  Object.assign(api, extras);
  if (options.uploadFileShare) api.uploadFileShare = options.uploadFileShare;
  return api as PageApiObject;
}

// The client's methods whose first argument is not the token provider: the
// type makes this list follow the client's.
type NotTokenFirst = Exclude<keyof ApiClient, TokenMethodName | 'requester'>;
const notTokenFirstNames: Record<NotTokenFirst, true> = {
  fetchShareContent: true,
  downloadZuvoFile: true,
  downloadKnowledgeFile: true,
};
const notTokenFirst = new Set<string>(Object.keys(notTokenFirstNames));
