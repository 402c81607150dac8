// Running uploads shown on the taskbar: a progress bar over all of them and
// a badge with their number.
import { useEffect, useRef } from 'react';
import { currentWindow } from '../native/window';
import type { PendingCapture } from '../pending-captures/store';
import { usePendingCaptures } from '../pending-captures/store';
import { reportWarning } from '../telemetry/report';

const activePhases = new Set(['creating', 'uploading', 'finalizing', 'processing']);
// An upload without a known size counts as half done: it moves the bar
// without claiming to be finished.
const kUnknownShare = 0.5;

export interface TaskbarState {
  count: number;
  // 1..99 while something runs; null with nothing to show.
  percent: number | null;
}

export function taskbarState(pending: PendingCapture[]): TaskbarState {
  const active = pending.filter((e) => activePhases.has(e.phase));
  if (active.length === 0) return { count: 0, percent: null };
  const sized = active.filter((e) => (e.totalBytes ?? 0) > 0);
  const total = sized.reduce((sum, e) => sum + (e.totalBytes ?? 0), 0);
  const uploaded = sized.reduce((sum, e) => sum + (e.uploadedBytes ?? 0), 0);
  const sizedShare = sized.length > 0 ? (uploaded / total) * sized.length : 0;
  const fraction = (sizedShare + kUnknownShare * (active.length - sized.length)) / active.length;
  // Never 0 (nothing would show) nor 100 (it is not done yet).
  const percent = Math.min(99, Math.max(1, Math.round(fraction * 100)));
  return { count: active.length, percent };
}

async function show(state: TaskbarState) {
  const win = currentWindow();
  if (state.percent === null) {
    await win.setProgressBar({ status: 'none' });
    await win.setBadgeCount();
  } else {
    await win.setProgressBar({ status: 'normal', progress: state.percent });
    await win.setBadgeCount(state.count);
  }
}

export function TaskbarProgress() {
  const { pending } = usePendingCaptures();
  const shown = useRef<string | null>(null);
  const state = taskbarState(pending);
  const key = `${state.count}:${state.percent}`;
  useEffect(() => {
    if (shown.current === key) return;
    shown.current = key;
    show(state).catch((error: unknown) => reportWarning(error, 'native_task_progress_failed'));
    // `key` holds all of `state`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(
    () => () => {
      void show({ count: 0, percent: null }).catch(() => {});
    },
    [],
  );
  return null;
}
