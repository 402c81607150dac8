// Hands a share to the library: it may not be mounted yet, so the request
// is also left where it looks on mount.
export interface OpenShareRequest {
  shareId: string;
  action: 'detail' | 'annotate';
  requestId?: string;
  previewUrl?: string;
  createdAt: number;
}

export const pendingOpenShareKey = 'zuvor:pending-open-share-detail';
export const openShareDetailEvent = 'zuvor:open-share-detail';

declare global {
  interface Window {
    __zuvorPendingOpenShareDetail?: OpenShareRequest;
  }
}

export function openShareRequest(payload: unknown, now: number): OpenShareRequest | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.shareId !== 'string' || p.shareId === '') return null;
  const request: OpenShareRequest = {
    shareId: p.shareId,
    action: p.action === 'annotate' ? 'annotate' : 'detail',
    createdAt: now,
  };
  if (typeof p.requestId === 'string') request.requestId = p.requestId;
  if (typeof p.previewUrl === 'string') request.previewUrl = p.previewUrl;
  return request;
}

export function openShareInLibrary(
  request: OpenShareRequest,
  navigate: (path: string) => void,
  win: Window = window,
): void {
  win.__zuvorPendingOpenShareDetail = request;
  try {
    // A preview address (often a blob: URL) means nothing after a reload.
    const stored: Partial<OpenShareRequest> = { ...request };
    delete stored.previewUrl;
    win.sessionStorage.setItem(pendingOpenShareKey, JSON.stringify(stored));
  } catch {
    // Without session storage the window global still carries it.
  }
  navigate('/');
  setTimeout(
    () => win.dispatchEvent(new CustomEvent(openShareDetailEvent, { detail: request })),
    0,
  );
}
