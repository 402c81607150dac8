// The pages' crash-report client: started once per page by the surfaces
// that report (the main window with the full filter, three small windows
// with the reduced one), speaking to the ingest the build names.
import * as Sentry from '@sentry/browser';
import { env } from '../env';
import {
  fullFilter,
  pageAssetOrigin,
  redactBreadcrumb,
  redactEvent,
  redactText,
  reducedFilter,
} from './filters';
import { markReported } from './report';
import { connectReportSink, type ReportSink } from './sink';

export { markStartupPhase, startupSnapshot } from './phases';

export type CrashReportingLevel = 'reduced' | 'full';

// A tenth of the page loads carry performance traces: enough to see trends.
const tracesSampleRate = 0.1;

let started: CrashReportingLevel | null = null;

// Until the client is started its calls do nothing, as before it loaded.
const clientSink: ReportSink = {
  exception: (error, context) =>
    Sentry.getClient() ? Sentry.captureException(error, context) : null,
  message: (text, level, context) => {
    Sentry.captureMessage(text, { level, ...context });
  },
  breadcrumb: (breadcrumb) => Sentry.addBreadcrumb(breadcrumb),
};
connectReportSink(clientSink);

// The IPC channel's own requests are same-origin POSTs to /ipc/; spans of
// them say nothing about the page.
const ipcSpans = [/ipc:\/\/localhost/, /^[A-Z]+ (?:[a-z][\w+.-]*:\/\/[^/\s]+)?\/ipc\//];

export function crashReportOptions(level: CrashReportingLevel): Sentry.BrowserOptions {
  const assetOrigin = pageAssetOrigin();
  return {
    dsn: env.crashReportDsn,
    release: env.release,
    environment: env.environment,
    tracesSampleRate,
    // No trace headers on any request: the native IPC and the backend get
    // exactly the headers the pages set.
    tracePropagationTargets: [],
    ignoreSpans: ipcSpans,
    integrations: [
      Sentry.browserTracingIntegration(),
      Sentry.captureConsoleIntegration({ levels: ['error', 'warn'] }),
    ],
    beforeSend: (event, hint) => {
      const kept = level === 'full' ? fullFilter(event, hint, assetOrigin) : reducedFilter(event);
      return kept && redactEvent(kept);
    },
    beforeBreadcrumb: (breadcrumb) => redactBreadcrumb(breadcrumb),
    beforeSendSpan: Sentry.withStreamedSpan((span) => ({
      ...span,
      name: redactText(span.name),
      attributes: redactEvent(span.attributes),
    })),
  };
}

// Starts once per page; a second start keeps the first level. Without a
// DSN in the build nothing is sent.
export function startCrashReporting(level: CrashReportingLevel): void {
  if (started) return;
  started = level;
  document.documentElement.dataset.zuvorCrashReporting = level;
  if (env.crashReportDsn) Sentry.init(crashReportOptions(level));
}

export function crashReportingLevel(): CrashReportingLevel | null {
  return started;
}

// Records a rendering failure; answers the report's event id when one was
// sent. The error then counts as reported for every later report.
export function captureException(error: unknown): string | null {
  console.error('[zuvor] render failed', error);
  const eventId = Sentry.getClient() ? Sentry.captureException(error) : null;
  markReported(error);
  return eventId;
}

// What the user wrote on the error screen, attached to the crash report
// the screen stands for.
export async function sendCrashFeedback(text: string, eventId: string): Promise<void> {
  if (!Sentry.getClient()) throw new Error('crash feedback: crash reporting is not running');
  Sentry.captureFeedback({ message: text, associatedEventId: eventId, source: 'crash_screen' });
  if (!(await Sentry.flush(5000))) throw new Error('crash feedback: not sent in time');
}
