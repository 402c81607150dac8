// The id of the last crash report this page sent, for problem reports.
import * as Sentry from '@sentry/browser';

export function lastCrashEventId(): string | null {
  return Sentry.lastEventId() ?? null;
}
