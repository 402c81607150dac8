// Where reports go: the crash-report client once a surface has started it
// (`crashReporting.ts` connects it); before that, and on surfaces that never
// start it, reports go nowhere, as the client's own calls do before it is
// started. Kept apart from the client, so that the windows that never
// report do not load it. Tests put a recording sink in its place.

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

const nowhere: ReportSink = {
  exception: () => null,
  message: () => {},
  breadcrumb: () => {},
};

let client: ReportSink = nowhere;
let replacement: ReportSink | null = null;

export function sink(): ReportSink {
  return replacement ?? client;
}

// The crash-report client's sink, connected when the client is loaded.
export function connectReportSink(clientSink: ReportSink): void {
  client = clientSink;
}

// Replaces the sink until the returned function puts the previous one back.
export function replaceReportSink(standIn: ReportSink): () => void {
  const previous = replacement;
  replacement = standIn;
  return () => {
    replacement = previous;
  };
}
