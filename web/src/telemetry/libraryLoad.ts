// Milestones of the library's loads (list fetch, graph layout, first
// frames), kept for the reports of a stalled main thread.

export const libraryLoadStages = [
  'owner-mine',
  'owner-shared',
  'owner-archived',
  'load-start',
  'load-ready',
  'load-failed',
  'load-cancelled',
  'react-commit',
  'radii-built',
  'worker-start',
  'worker-first-tick',
  'frame-first',
  'frame-gap',
] as const;
export type LibraryLoadStage = (typeof libraryLoadStages)[number];

export type LoadScope = 'mine' | 'shared' | 'archived';
export type LoadState = 'pending' | 'ready' | 'failed' | 'cancelled';

export interface LoadMilestone {
  stage: LibraryLoadStage;
  atMs: number;
  nodes?: number;
  edges?: number;
  durationMs?: number;
}

export interface LoadNumbers {
  nodes?: number;
  edges?: number;
  durationMs?: number;
}

// Enough to see one load and the frames after it.
const kept_milestones = 16;
// A day: any larger time is a clock fault, not a measurement.
const maxTime_ms = 86_400_000;
const maxCount = 100_000;

const stageSet: ReadonlySet<string> = new Set(libraryLoadStages);
const clamp = (value: number, max: number) => Math.min(max, Math.max(0, Math.round(value)));

interface CurrentLoad {
  id: number;
  scope: LoadScope;
  started: number;
  ended: number | null;
  state: LoadState;
}

export interface LibraryLoadRecorder {
  mark(stage: string, numbers?: LoadNumbers): void;
  beginLoad(scope: string): number;
  finishLoad(id: number, outcome: 'ready' | 'failed' | 'cancelled', numbers?: LoadNumbers): void;
  snapshot(): {
    scope: LoadScope | 'none';
    loadState: LoadState | 'none';
    loadAgeMs: number;
    milestones: LoadMilestone[];
  };
}

export function libraryLoadRecorder(
  now: () => number = () => performance.now(),
): LibraryLoadRecorder {
  const origin = now();
  const milestones: LoadMilestone[] = [];
  let current: CurrentLoad | null = null;
  let nextId = 1;

  function mark(stage: string, numbers: LoadNumbers = {}) {
    if (!stageSet.has(stage)) return;
    const milestone: LoadMilestone = {
      stage: stage as LibraryLoadStage,
      atMs: clamp(now() - origin, maxTime_ms),
    };
    if (Number.isFinite(numbers.nodes)) milestone.nodes = clamp(numbers.nodes!, maxCount);
    if (Number.isFinite(numbers.edges)) milestone.edges = clamp(numbers.edges!, maxCount);
    if (Number.isFinite(numbers.durationMs)) {
      milestone.durationMs = clamp(numbers.durationMs!, maxTime_ms);
    }
    milestones.push(milestone);
    if (milestones.length > kept_milestones)
      milestones.splice(0, milestones.length - kept_milestones);
  }

  return {
    mark,
    beginLoad(scope) {
      const id = nextId++;
      current = {
        id,
        scope: scope === 'shared' || scope === 'archived' ? scope : 'mine',
        started: now(),
        ended: null,
        state: 'pending',
      };
      mark('load-start');
      return id;
    },
    finishLoad(id, outcome, numbers) {
      if (!current || current.id !== id || current.state !== 'pending') return;
      current.state = outcome;
      current.ended = now();
      mark(`load-${outcome}`, numbers);
    },
    snapshot() {
      return {
        scope: current?.scope ?? 'none',
        loadState: current?.state ?? 'none',
        loadAgeMs: current ? clamp((current.ended ?? now()) - current.started, maxTime_ms) : 0,
        milestones: milestones.map((m) => ({ ...m })),
      };
    },
  };
}

// The page's one recorder, used by the library and read by the watchdog.
export const libraryLoad = libraryLoadRecorder();
