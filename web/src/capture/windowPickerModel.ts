// How the window picker orders what it offers: one group per display, and
// for a meeting the likely meeting windows first.
import type { MonitorInfo, WindowInfo } from '../native/capture';

export type PickerPurpose = 'capture' | 'meeting';

// The primary display sorts before every other whatever its position.
const kPrimaryRankOffset = 1_000_000_000;

const strongMeeting = ['google meet', 'meet.google', 'zoom', 'microsoft teams', 'teams'];
const weakMeeting = ['webex', 'gotomeeting', 'bluejeans', 'whereby', 'slack huddle', 'huddle'];

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function wordsPattern(words: readonly string[]): RegExp {
  // Whole words: no letter, digit or underscore on either side.
  return new RegExp(
    `(?<![\\p{L}\\p{N}_])(?:${words.map(escapeRegExp).join('|')})(?![\\p{L}\\p{N}_])`,
    'iu',
  );
}

const strongPattern = wordsPattern(strongMeeting);
const weakPattern = wordsPattern(weakMeeting);

export function meetingScore(window: Pick<WindowInfo, 'app_name' | 'title'>): number {
  const text = `${window.app_name ?? ''} ${window.title ?? ''}`;
  if (strongPattern.test(text)) return 2;
  if (weakPattern.test(text)) return 1;
  return 0;
}

export interface WindowGroup {
  displayId: number;
  label: string;
  windows: WindowInfo[];
}

function rankOf(displayId: number, monitors: readonly MonitorInfo[]): number {
  const monitor = monitors.find((m) => m.id === displayId);
  if (!monitor) return displayId;
  return monitor.is_primary ? monitor.x - kPrimaryRankOffset : monitor.x;
}

function labelOf(displayId: number, monitors: readonly MonitorInfo[]): string {
  const monitor = monitors.find((m) => m.id === displayId);
  if (!monitor) return 'Other display';
  return monitor.is_primary ? `${monitor.name} (primary)` : monitor.name;
}

export function groupWindows(
  windows: readonly WindowInfo[],
  monitors: readonly MonitorInfo[],
  purpose: PickerPurpose,
): WindowGroup[] {
  const byDisplay = new Map<number, WindowInfo[]>();
  for (const window of windows) {
    const list = byDisplay.get(window.display_id) ?? [];
    list.push(window);
    byDisplay.set(window.display_id, list);
  }
  const compare = (a: WindowInfo, b: WindowInfo) => {
    if (purpose === 'meeting') {
      const score = meetingScore(b) - meetingScore(a);
      if (score !== 0) return score;
    }
    if (a.is_on_screen !== b.is_on_screen) return a.is_on_screen ? -1 : 1;
    return (
      (a.app_name ?? '').localeCompare(b.app_name ?? '') ||
      (a.title ?? '').localeCompare(b.title ?? '')
    );
  };
  return [...byDisplay.entries()]
    .map(([displayId, list]) => ({
      displayId,
      label: labelOf(displayId, monitors),
      rank: rankOf(displayId, monitors),
      windows: [...list].sort(compare),
    }))
    .sort((a, b) => a.rank - b.rank)
    .map(({ displayId, label, windows: list }) => ({ displayId, label, windows: list }));
}

// Runs at most `limit` tasks at once; the others wait in the order they came.
export function createGate(limit: number) {
  let running = 0;
  const waiting: Array<() => void> = [];
  // A finished task hands its slot straight to the first waiter.
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  };
  return async function run<T>(task: () => Promise<T>): Promise<T> {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    else running += 1;
    try {
      return await task();
    } finally {
      release();
    }
  };
}
