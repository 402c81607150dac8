// Watches the page's own thread: a timer that fires much later than it was
// due means the thread was busy for that long. Reported at most every five
// minutes, and only while the page was visible throughout (a hidden page's
// timers are throttled, which is no stall).
import { libraryLoad } from './libraryLoad';
import { startupSnapshot } from './phases';
import { sendWarning, type Extra } from './report';

const tick_ms = 250;
// Half a second is where a person notices the window freeze.
const stall_ms = 500;
const reportEvery_ms = 300_000;
// A day: longer visible periods are reported as a day.
const maxVisible_ms = 86_400_000;
const maxTransitions = 100_000;

export interface WatchdogHost {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  doc: Document;
  route(): string;
  report(error: string, tag: string, extra: Extra): void;
}

const browserHost = (): WatchdogHost => ({
  now: () => performance.now(),
  setTimer: (fn, ms) => window.setTimeout(fn, ms),
  clearTimer: (handle) => window.clearTimeout(handle as number),
  doc: document,
  route: () => window.location.hash || window.location.pathname,
  report: sendWarning,
});

const asJsonTexts = <T extends { milestones: unknown[] }>(snapshot: T) => ({
  ...snapshot,
  milestones: snapshot.milestones.map((m) => JSON.stringify(m)),
});

export function installWatchdog(host: WatchdogHost = browserHost()): () => void {
  const { doc } = host;
  const isVisible = () => doc.visibilityState === 'visible';
  let timer: unknown = null;
  let expected = 0;
  let visibleAtSchedule = false;
  let visibleSince: number | null = null;
  let transitions = 0;
  let ticks = 0;
  let lastReport: number | null = null;

  function schedule() {
    expected = host.now() + tick_ms;
    visibleAtSchedule = isVisible();
    timer = host.setTimer(tick, tick_ms);
  }

  function tick() {
    const now = host.now();
    const gap = now - expected;
    ticks++;
    if (
      visibleAtSchedule &&
      isVisible() &&
      gap >= stall_ms &&
      (lastReport === null || now - lastReport >= reportEvery_ms)
    ) {
      lastReport = now;
      host.report('main thread blocked over 500ms', 'main_thread_stall', {
        gapMs: Math.round(gap),
        route: host.route(),
        zuvoModalOpen: doc.querySelector('.zuvo-modal-overlay') !== null,
        domNodes: doc.getElementsByTagName('*').length,
        focusedTag: doc.activeElement?.tagName.toLowerCase() ?? 'none',
        tickOrdinal: ticks,
        startup: asJsonTexts(startupSnapshot()),
        graph: asJsonTexts(libraryLoad.snapshot()),
        visibility: {
          visibleForMs:
            visibleSince === null
              ? 0
              : Math.min(maxVisible_ms, Math.max(0, Math.round(now - visibleSince))),
          transitionCount: transitions,
        },
      });
    }
    schedule();
  }

  const onVisibility = () => {
    transitions = Math.min(maxTransitions, transitions + 1);
    visibleAtSchedule = isVisible();
    visibleSince = visibleAtSchedule ? host.now() : null;
    expected = host.now() + tick_ms;
  };

  doc.addEventListener('visibilitychange', onVisibility);
  schedule();
  return () => {
    host.clearTimer(timer);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}
