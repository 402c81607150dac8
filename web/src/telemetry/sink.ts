// Where reports go: the crash-report client once it is started (before that,
// and on surfaces that never start it, its calls do nothing). Tests put a
// recording sink in its place.
import * as Sentry from '@sentry/browser';

export type ReportLevel = 'fatal' | 'error' | 'warning' | 'info';

export interface ReportContext {
  tags?: Record<string, string>;
  extra?: Record<string, unknown>;
}

export interface Breadcrumb {
  category: string;
  message: string;
  level: ReportLevel;
  data?: Record<string, unknown>;
}

export interface ReportSink {
  exception(error: Error, context: ReportContext): string | null;
  message(text: string, level: ReportLevel, context: ReportContext): void;
  breadcrumb(breadcrumb: Breadcrumb): void;
}

const sentrySink: ReportSink = {
  exception: (error, context) =>
    Sentry.getClient() ? Sentry.captureException(error, context) : null,
  message: (text, level, context) => {
    Sentry.captureMessage(text, { level, ...context });
  },
  breadcrumb: (breadcrumb) => Sentry.addBreadcrumb(breadcrumb),
};

let current: ReportSink = sentrySink;

export function sink(): ReportSink {
  return current;
}

// Replaces the sink until the returned function puts the previous one back.
export function replaceReportSink(replacement: ReportSink): () => void {
  const previous = current;
  current = replacement;
  return () => {
    current = previous;
  };
}
