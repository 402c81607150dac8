// Live processing states of shares: a server-sent-event stream straight
// from the browser to the backend, and polling when the stream fails.
import { reportFailure } from '../telemetry/report';
import type { Requester, TokenProvider } from './request';

export interface StatusItem {
  id: string;
  etag?: string | null;
}

export interface ShareStatus {
  etag?: string | null;
  snapshot?: { processingDone?: boolean; processingFailed?: boolean } & Record<string, unknown>;
  [field: string]: unknown;
}

export interface StatusUpdate {
  shares: Record<string, ShareStatus>;
  [field: string]: unknown;
}

export interface StreamEvent {
  event: string;
  data: unknown;
}

// A stream that has not said anything by then is taken for a dead one.
export const firstEventWait_ms = 8000;
export const pollEvery_ms = 1500;
export const pollFor_ms = 120_000;

// Splits a growing text into events at blank lines; answers the events
// complete so far and what is left over.
export function parseEvents(text: string): { events: StreamEvent[]; rest: string } {
  const normalised = text.replace(/\r\n?/g, '\n');
  const blocks = normalised.split('\n\n');
  const rest = blocks.pop() ?? '';
  const events: StreamEvent[] = [];
  for (const block of blocks) {
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim() || 'message';
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ +/, ''));
    }
    if (data.length === 0) continue;
    try {
      events.push({ event: name, data: JSON.parse(data.join('\n')) as unknown });
    } catch {
      // Not JSON: no share states in it.
    }
  }
  return { events, rest };
}

const isUpdate = (data: unknown): data is StatusUpdate =>
  typeof data === 'object' &&
  data !== null &&
  typeof (data as StatusUpdate).shares === 'object' &&
  (data as StatusUpdate).shares !== null;

export interface StreamHost {
  fetch: typeof fetch;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

const browserHost: StreamHost = {
  fetch: (input, init) => fetch(input, init),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

function wait(host: StreamHost, ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      host.clearTimer(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = host.setTimer(done, ms);
    signal?.addEventListener('abort', done, { once: true });
  });
}

export async function streamShareStatuses(
  requester: Requester,
  tokens: TokenProvider,
  items: StatusItem[],
  onUpdate: (update: StatusUpdate) => void,
  signal?: AbortSignal,
  host: StreamHost = browserHost,
): Promise<void> {
  const etags = new Map<string, string | null>(items.map((item) => [item.id, item.etag ?? null]));
  const currentItems = () => [...etags].map(([id, etag]) => ({ id, etag }));
  const absorb = (update: StatusUpdate) => {
    for (const [id, status] of Object.entries(update.shares)) {
      if (status && typeof status.etag === 'string') etags.set(id, status.etag);
    }
  };

  try {
    await stream();
    return;
  } catch (error) {
    if (signal?.aborted) return;
    reportFailure(error, 'api:status_stream_fallback', { itemCount: etags.size });
  }
  await poll();

  async function stream() {
    const token = await requester.requireToken(tokens);
    const controller = new AbortController();
    const abort = () => controller.abort();
    signal?.addEventListener('abort', abort, { once: true });
    let firstEventTimer: unknown = host.setTimer(abort, firstEventWait_ms);
    const cancelTimer = () => {
      if (firstEventTimer !== null) host.clearTimer(firstEventTimer);
      firstEventTimer = null;
    };
    try {
      const response = await host.fetch(`${requester.origin}/api/shares/status-stream`, {
        method: 'POST',
        headers: {
          authorization: `Bearer ${token}`,
          'content-type': 'application/json',
          ...(await requester.versionHeaders()),
        },
        body: JSON.stringify({ items: currentItems() }),
        signal: controller.signal,
      });
      if (!response.ok || !response.body) {
        throw new Error(`status stream failed: HTTP ${response.status}`);
      }
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffered = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const { events, rest } = parseEvents(buffered + value);
        buffered = rest;
        for (const { data } of events) {
          cancelTimer();
          if (!isUpdate(data)) continue;
          absorb(data);
          onUpdate(data);
        }
      }
    } finally {
      cancelTimer();
      signal?.removeEventListener('abort', abort);
    }
  }

  async function poll() {
    const started = host.now();
    while (!signal?.aborted && host.now() - started < pollFor_ms) {
      const update = await requester.json<StatusUpdate>(tokens, 'POST', '/api/shares/status', {
        body: { items: currentItems() },
      });
      if (signal?.aborted) return;
      if (isUpdate(update)) {
        absorb(update);
        onUpdate({ shares: update.shares });
        const present = Object.values(update.shares);
        const settled = (s: ShareStatus) =>
          s?.snapshot?.processingDone === true || s?.snapshot?.processingFailed === true;
        if (present.length > 0 && present.every(settled)) return;
      }
      await wait(host, pollEvery_ms, signal);
    }
  }
}
