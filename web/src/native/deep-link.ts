// The program's own links (zuvor:...): the ones it was started with, and
// each one opened while it runs ("zuvor:deeplink" with {url}).
import { listen } from './index';
import { invokePlugin } from './plugin';
import type { Unlisten } from './types';

export const deepLinkEvent = 'zuvor:deeplink';

export const getCurrent = () => invokePlugin<string[] | null>('deep-link', 'get_current');

export function onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen<{ url: string }>(deepLinkEvent, ({ payload }) => handler([payload.url]));
}
