// Start-up milestones of the main page, each marked once, for the reports
// that ask how far the page got.
import { osBreadcrumb } from './report';

export interface PhaseMark {
  phase: string;
  atMs: number;
}

const origin_ms = performance.now();
const marks: PhaseMark[] = [];
const marked = new Set<string>();

const sinceOrigin = () => Math.max(0, Math.round(performance.now() - origin_ms));

export function markStartupPhase(phase: string): void {
  if (marked.has(phase)) return;
  marked.add(phase);
  const mark = { phase, atMs: sinceOrigin() };
  marks.push(mark);
  osBreadcrumb('startup_phase', { ...mark });
}

export interface StartupSnapshot {
  ageMs: number;
  phase: string;
  phaseAgeMs: number;
  milestones: PhaseMark[];
}

export function startupSnapshot(): StartupSnapshot {
  const ageMs = sinceOrigin();
  const last = marks.at(-1);
  return {
    ageMs,
    phase: last?.phase ?? 'not-started',
    phaseAgeMs: last ? Math.max(0, ageMs - last.atMs) : ageMs,
    milestones: marks.map((mark) => ({ ...mark })),
  };
}
