import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MockCall, MockHost } from '../native';
import type { Recorded } from './testSink';
import type { WatchdogHost } from './watchdog';

// Every test starts with fresh modules: what counts as reported is the
// page's state, and one test's reports must not hide another's.
let recorded: Recorded;
let installCspListener: typeof import('./csp').installCspListener;
let invoke: typeof import('./invoke').invoke;
let isExpectedFailure: typeof import('./invoke').isExpectedFailure;
let libraryLoadRecorder: typeof import('./libraryLoad').libraryLoadRecorder;
let markStartupPhase: typeof import('./phases').markStartupPhase;
let startupSnapshot: typeof import('./phases').startupSnapshot;
let isReported: typeof import('./report').isReported;
let lifecycleBreadcrumb: typeof import('./report').lifecycleBreadcrumb;
let reportFailure: typeof import('./report').reportFailure;
let reportWarning: typeof import('./report').reportWarning;
let installWatchdog: typeof import('./watchdog').installWatchdog;

beforeEach(async () => {
  vi.resetModules();
  ({ installCspListener } = await import('./csp'));
  ({ invoke, isExpectedFailure } = await import('./invoke'));
  ({ libraryLoadRecorder } = await import('./libraryLoad'));
  ({ markStartupPhase, startupSnapshot } = await import('./phases'));
  ({ isReported, lifecycleBreadcrumb, reportFailure, reportWarning } = await import('./report'));
  ({ installWatchdog } = await import('./watchdog'));
  recorded = (await import('./testSink')).recordReports();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  recorded.restore();
  vi.restoreAllMocks();
});

// The page's bridge: the commands answer what the test sets.
const failures: Record<string, string> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call: MockCall) =>
    call.command in failures ? { error: failures[call.command]! } : { json: 'ok' },
  subscribe: () => () => {},
};
window.__zuvorMock = host;

describe('failure and warning reports', () => {
  it('sends the same error object, or another error with its message, once', () => {
    const error = new Error('share upload failed: 500');
    expect(reportFailure(error, 'upload_failed', { shareId: 's1' })).toBe('event-1');
    expect(reportFailure(error, 'upload_failed')).toBeNull();
    expect(reportFailure(new Error('share upload failed: 500'), 'other_tag')).toBeNull();
    expect(isReported(error)).toBe(true);
    expect(recorded.exceptions).toEqual([
      { error, tags: { failure: 'upload_failed' }, extra: { shareId: 's1' } },
    ]);
    expect(console.info).toHaveBeenCalledWith('[upload_failed]', error);
  });

  it.each([
    ['a text', 'disk full', 'disk full'],
    ['an object', { code: 7 }, '{"code":7}'],
    ['a number', 42, '42'],
    ['undefined', undefined, 'undefined'],
  ])('turns %s into an error and counts it as reported', (_name, thrown, message) => {
    reportFailure(thrown, 'tag');
    expect(recorded.exceptions).toHaveLength(1);
    expect(recorded.exceptions[0]!.error).toBeInstanceOf(Error);
    expect(recorded.exceptions[0]!.error.message).toBe(message);
    reportFailure(thrown, 'tag');
    reportFailure(new Error(message), 'tag');
    expect(recorded.exceptions).toHaveLength(1);
  });

  it('sends a warning as a tagged message at warning level, once', () => {
    reportWarning(new Error('quota nearly used'), 'storage_warning', { used: 9 });
    reportWarning('quota nearly used', 'storage_warning');
    expect(recorded.messages).toEqual([
      {
        text: '[storage_warning] quota nearly used',
        level: 'warning',
        tags: { failure: 'storage_warning' },
        extra: { used: 9 },
      },
    ]);
    // A warning also stops a later failure report of the same error.
    reportFailure(new Error('quota nearly used'), 'x');
    expect(recorded.exceptions).toHaveLength(0);
  });

  it('writes lifecycle breadcrumbs to the console too', () => {
    lifecycleBreadcrumb('window shown', { label: 'main' });
    expect(console.info).toHaveBeenCalledWith('[info] window shown', { label: 'main' });
    expect(recorded.breadcrumbs).toEqual([
      { category: 'lifecycle', message: 'window shown', level: 'info', data: { label: 'main' } },
    ]);
  });
});

describe('reporting command calls', () => {
  it.each([
    ['start_video_recording', 'A recording is already in progress', true],
    ['start_video_recording', 'A recording is already in progress.', false],
    ['stop_video_recording', 'A recording is already in progress', false],
    ['list_monitors', 'permission_denied: screen capture', true],
    ['list_monitors', 'failed: permission_denied: x', false],
    ['generate_video_poster', 'poster: qlmanage timed out after 5s', true],
    ['compress_recording_if_large', 'open: No such file or directory', true],
    ['fs_read_bytes', 'No such file or directory: /tmp/zuvor-upload-1.webm', true],
    ['fs_read_bytes', 'No such file or directory: /tmp/other.webm', false],
  ])('%s failing with %j is expected: %s', async (command, message, expected) => {
    expect(isExpectedFailure(command, message)).toBe(expected);
    failures[command] = message;
    await expect(invoke(command, { a: 1 })).rejects.toBe(message);
    delete failures[command];
    if (expected) {
      expect(recorded.exceptions).toEqual([]);
      expect(recorded.breadcrumbs).toEqual([
        {
          category: 'native',
          message: `invoke:${command}:expected_failure`,
          level: 'info',
          data: { command, message },
        },
      ]);
      // A caller that reports the failure again sends nothing.
      reportFailure(message, 'caller');
      expect(recorded.exceptions).toEqual([]);
    } else {
      expect(recorded.exceptions).toHaveLength(1);
      expect(recorded.exceptions[0]).toMatchObject({
        tags: { failure: `invoke:${command}` },
        extra: { command },
      });
      expect(recorded.exceptions[0]!.error.message).toBe(message);
    }
  });

  it('answers what the command answers and reports nothing', async () => {
    expect(await invoke('ping')).toBe('ok');
    expect(recorded.exceptions).toEqual([]);
    expect(recorded.breadcrumbs).toEqual([]);
  });

  it('keeps the first 240 characters of an expected failure', async () => {
    failures.list_windows = `permission_denied: ${'x'.repeat(400)}`;
    await expect(invoke('list_windows')).rejects.toBeTypeOf('string');
    delete failures.list_windows;
    expect(recorded.breadcrumbs[0]!.data!.message).toHaveLength(240);
  });
});

describe('start-up phases', () => {
  it('marks each phase once, with one breadcrumb', () => {
    markStartupPhase('react-mounted');
    markStartupPhase('react-mounted');
    const snapshot = startupSnapshot();
    expect(snapshot.milestones.filter((m) => m.phase === 'react-mounted')).toHaveLength(1);
    expect(snapshot.phase).toBe('react-mounted');
    expect(recorded.breadcrumbs).toEqual([
      {
        category: 'os-integration',
        message: 'startup_phase',
        level: 'info',
        data: { phase: 'react-mounted', atMs: expect.any(Number) },
      },
    ]);
  });
});

describe('library-load recorder', () => {
  it('keeps allowed stages, clamps numbers, keeps the 16 newest and finishes only the current load', () => {
    let now = 1000;
    const recorder = libraryLoadRecorder(() => now);
    recorder.mark('not-a-stage');
    recorder.mark('react-commit', { nodes: 200_000, edges: -5, durationMs: Number.NaN });
    expect(recorder.snapshot().milestones).toEqual([
      { stage: 'react-commit', atMs: 0, nodes: 100_000, edges: 0 },
    ]);
    const first = recorder.beginLoad('weird');
    now += 50;
    const second = recorder.beginLoad('shared');
    recorder.finishLoad(first, 'ready');
    expect(recorder.snapshot()).toMatchObject({
      scope: 'shared',
      loadState: 'pending',
      loadAgeMs: 0,
    });
    now += 30;
    recorder.finishLoad(second, 'failed', { durationMs: 30.4 });
    recorder.finishLoad(second, 'ready');
    const snapshot = recorder.snapshot();
    expect(snapshot).toMatchObject({ scope: 'shared', loadState: 'failed', loadAgeMs: 30 });
    expect(snapshot.milestones.at(-1)).toEqual({ stage: 'load-failed', atMs: 80, durationMs: 30 });
    for (let i = 0; i < 20; i++) recorder.mark('frame-gap');
    expect(recorder.snapshot().milestones).toHaveLength(16);
  });
});

describe('policy violations', () => {
  it('reports a blocked script once as a warning with the cut record', () => {
    const stop = installCspListener(document);
    const violation = () =>
      Object.assign(new Event('securitypolicyviolation'), {
        effectiveDirective: 'script-src-elem',
        violatedDirective: 'script-src',
        blockedURI: 'inline',
        sourceFile: `zuvor://localhost/${'a'.repeat(300)}`,
        lineNumber: 3,
        columnNumber: 9,
        disposition: 'enforce',
        sample: 'window.x = 1',
      });
    document.dispatchEvent(violation());
    document.dispatchEvent(violation());
    stop();
    expect(recorded.messages).toHaveLength(1);
    const [message] = recorded.messages;
    expect(message).toMatchObject({
      text: '[csp_violation] CSP blocked script-src-elem: inline',
      level: 'warning',
      tags: { failure: 'csp_violation' },
      extra: { directive: 'script-src-elem', blockedUri: 'inline', line: 3, column: 9 },
    });
    expect((message!.extra!.sourceFile as string).length).toBe(200);
    expect(console.info).toHaveBeenCalledWith(
      '[csp] blocked',
      expect.objectContaining({ line: 3 }),
    );
  });
});

// A page clock and timers the test moves by hand; a stall is time that
// passes while no timer can run.
function manualHost() {
  let now = 0;
  let pending: { fn: () => void; at: number } | null = null;
  let visibility: DocumentVisibilityState = 'visible';
  const doc = document;
  Object.defineProperty(doc, 'visibilityState', { configurable: true, get: () => visibility });
  const reports: Array<{ error: string; tag: string; extra: Record<string, unknown> }> = [];
  const host: WatchdogHost = {
    now: () => now,
    setTimer: (fn, ms) => {
      pending = { fn, at: now + ms };
      return pending;
    },
    clearTimer: () => {
      pending = null;
    },
    doc,
    route: () => '#/library',
    report: (error, tag, extra) => reports.push({ error, tag, extra }),
  };
  return {
    host,
    reports,
    // Runs the timer `late_ms` after it was due (or now, if it is overdue).
    fire(late_ms = 0) {
      const timer = pending!;
      now = Math.max(now, timer.at) + late_ms;
      timer.fn();
    },
    // Time passes and no timer runs (a hidden page's timers are held back).
    advance(ms: number) {
      now += ms;
    },
    idle(ms: number) {
      const end = now + ms;
      while (pending && pending.at <= end) this.fire();
      now = end;
    },
    hide(hidden: boolean) {
      visibility = hidden ? 'hidden' : 'visible';
      doc.dispatchEvent(new Event('visibilitychange'));
    },
  };
}

describe('main-thread watchdog', () => {
  it('reports a stall while visible, at most once in five minutes', () => {
    const clock = manualHost();
    const stop = installWatchdog(clock.host);
    clock.fire(499);
    expect(clock.reports).toHaveLength(0);
    clock.fire(700);
    expect(clock.reports).toHaveLength(1);
    const [report] = clock.reports;
    expect(report).toMatchObject({
      error: 'main thread blocked over 500ms',
      tag: 'main_thread_stall',
      extra: {
        gapMs: 700,
        route: '#/library',
        zuvoModalOpen: false,
        focusedTag: 'body',
        tickOrdinal: 2,
        visibility: { visibleForMs: 0, transitionCount: 0 },
      },
    });
    expect((report!.extra.startup as { phase: string }).phase).toBeTypeOf('string');
    // 100 s later: still within five minutes of the first.
    clock.idle(100_000);
    clock.fire(800);
    expect(clock.reports).toHaveLength(1);
    clock.idle(300_000 - 100_000 - 2000);
    clock.fire(900);
    expect(clock.reports).toHaveLength(2);
    stop();
  });

  it('leaves out the delays of a hidden page, also the one it wakes up with', () => {
    const clock = manualHost();
    const stop = installWatchdog(clock.host);
    clock.hide(true);
    clock.fire(700);
    // Hidden for a minute: the held-back timer runs once the page is back.
    clock.advance(60_000);
    clock.hide(false);
    clock.fire(0);
    expect(clock.reports).toHaveLength(0);
    clock.idle(2000);
    clock.fire(600);
    expect(clock.reports).toHaveLength(1);
    expect(clock.reports[0]!.extra.visibility).toEqual({ visibleForMs: 2850, transitionCount: 2 });
    stop();
  });

  it('stops its timer and listener', () => {
    const clock = manualHost();
    const stop = installWatchdog(clock.host);
    stop();
    clock.hide(true);
    expect(() => clock.fire()).toThrow();
  });
});
