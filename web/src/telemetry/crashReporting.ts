// The pages' crash reporting. Only its start and the start-up phase marks
// exist so far; the client that sends reports comes with the page
// diagnostics work, which replaces these bodies.

export type CrashReportingLevel = 'reduced' | 'full';

let started: CrashReportingLevel | null = null;
const phases = new Set<string>();

// Starts once per page; a second start keeps the first level.
export function startCrashReporting(level: CrashReportingLevel): void {
  if (started) return;
  started = level;
  document.documentElement.dataset.zuvorCrashReporting = level;
}

export function crashReportingLevel(): CrashReportingLevel | null {
  return started;
}

// Records a rendering failure; answers the report's event id when one was made.
export function captureException(error: unknown): string | null {
  console.error('[zuvor] render failed', error);
  return null;
}

// Each start-up phase is marked at most once.
export function markStartupPhase(phase: string): void {
  phases.add(phase);
}

export function startupPhases(): string[] {
  return [...phases];
}
