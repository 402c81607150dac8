// Whether the backend answers: one check at a time, soon again while it is
// down, rarely while it is up.
import { desktopFetch } from '../api';
import { errorMessage } from '../telemetry/report';

export type HealthStatus = 'checking' | 'available' | 'unavailable';

export interface HealthState {
  status: HealthStatus;
  checking: boolean;
  lastCheckedAt: number | null;
  lastError: string | null;
  nextDelay_ms: number;
}

// Up: a check a minute costs nothing and notices an outage soon enough.
export const kAvailableDelay_ms = 60_000;
// Down: the user is waiting, so look again every few seconds.
export const kUnavailableDelay_ms = 5_000;

export interface HealthPoller {
  state(): HealthState;
  subscribe(fn: () => void): () => void;
  // Follows the browser's online and offline events and checks at once.
  // A stopped poller starts again: a component mounts, unmounts and mounts
  // again (React's StrictMode does that on purpose in development builds).
  start(): void;
  // Checks now unless a check runs or the poller is stopped.
  checkNow(): void;
  // Checks now (or joins the check that runs) and gives the state after it;
  // a stopped poller gives its last state.
  check(): Promise<HealthState>;
  // Resolves once the backend answers; at once when it does now. An abort
  // rejects it with the signal's reason.
  whenAvailable(signal?: AbortSignal): Promise<void>;
  // Cancels the check in flight and the next one, and stops following the
  // browser's events.
  stop(): void;
}

export function healthPoller(
  origin: string,
  onRecovered?: () => void,
  win: Window = window,
): HealthPoller {
  let state: HealthState = {
    status: 'checking',
    checking: false,
    lastCheckedAt: null,
    lastError: null,
    nextDelay_ms: kAvailableDelay_ms,
  };
  const listeners = new Set<() => void>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let abort: AbortController | null = null;
  let running = false;
  let inflight: Promise<void> | null = null;
  // Raised by every stop: a check begun before it does not write its outcome.
  let generation = 0;
  const set = (next: Partial<HealthState>) => {
    state = { ...state, ...next };
    listeners.forEach((fn) => fn());
  };
  const schedule = (delay: number) => {
    if (timer !== null) clearTimeout(timer);
    timer = running ? setTimeout(check, delay) : null;
  };

  // One check at a time: a request while one runs joins it.
  function check(): Promise<void> {
    if (!running) return Promise.resolve();
    if (inflight) return inflight;
    const run = checkOnce();
    inflight = run;
    void run.finally(() => {
      if (inflight === run) inflight = null;
    });
    return run;
  }

  async function checkOnce() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const mine = generation;
    abort = new AbortController();
    const signal = abort.signal;
    set({ checking: true });
    let error: string | null = null;
    try {
      const response = await desktopFetch(`${origin}/healthz`, { cache: 'no-store', signal });
      if (!response.ok) error = `HTTP ${response.status}`;
    } catch (thrown) {
      if (signal.aborted) return;
      error = errorMessage(thrown);
    }
    if (mine !== generation) return;
    const was = state.status;
    const status: HealthStatus = error === null ? 'available' : 'unavailable';
    const delay = error === null ? kAvailableDelay_ms : kUnavailableDelay_ms;
    set({
      status,
      checking: false,
      lastError: error,
      lastCheckedAt: Date.now(),
      nextDelay_ms: delay,
    });
    if (was === 'unavailable' && status === 'available') onRecovered?.();
    schedule(delay);
  }

  const online = () => void check();
  // Down at once, and looked at again as soon as a check of a down backend
  // would be, not when the last good answer's check was due.
  const offline = () => {
    set({
      status: 'unavailable',
      lastError: 'Network offline',
      nextDelay_ms: kUnavailableDelay_ms,
    });
    if (!inflight) schedule(kUnavailableDelay_ms);
  };

  return {
    state: () => state,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    start() {
      if (running) return;
      running = true;
      win.addEventListener('online', online);
      win.addEventListener('offline', offline);
      void check();
    },
    checkNow: () => void check(),
    check: () => check().then(() => state),
    whenAvailable(signal) {
      return new Promise<void>((resolve, reject) => {
        if (signal?.aborted) return reject(signal.reason);
        if (state.status === 'available') return resolve();
        const done = () => {
          listeners.delete(look);
          signal?.removeEventListener('abort', abort);
        };
        const look = () => {
          if (state.status !== 'available') return;
          done();
          resolve();
        };
        const abort = () => {
          done();
          reject(signal?.reason);
        };
        listeners.add(look);
        signal?.addEventListener('abort', abort, { once: true });
      });
    },
    stop() {
      if (!running) return;
      running = false;
      generation += 1;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      abort?.abort();
      abort = null;
      inflight = null;
      win.removeEventListener('online', online);
      win.removeEventListener('offline', offline);
      // The cancelled check's flag would keep the next start from checking.
      if (state.checking) set({ checking: false });
    },
  };
}
