// The reporting vocabulary of the pages: failure and warning reports, sent
// at most once per error, and breadcrumbs.
import { sink } from './sink';

const reportedObjects = new WeakSet<object>();
const reportedTexts = new Set<string>();

// Reported when the object was reported, or when its message (or the text
// itself) was: the same failure raised twice, as two objects, is one report.
export function isReported(error: unknown): boolean {
  if (typeof error === 'object' && error !== null) {
    if (reportedObjects.has(error)) return true;
    return error instanceof Error && reportedTexts.has(error.message);
  }
  // A text, or another value thrown as it is (a number, undefined): by the
  // text it is reported under.
  return reportedTexts.has(typeof error === 'string' ? error : toError(error).message);
}

// Marks the error as reported without sending it (an expected failure that
// a caller may pass on to a generic handler).
export function markReported(error: unknown, asError?: Error): void {
  if (typeof error === 'string') reportedTexts.add(error);
  else if (typeof error === 'object' && error !== null) reportedObjects.add(error);
  if (error instanceof Error) reportedTexts.add(error.message);
  if (asError) {
    reportedObjects.add(asError);
    reportedTexts.add(asError.message);
  }
}

export function toError(error: unknown): Error {
  if (error instanceof Error) return error;
  if (typeof error === 'string') return new Error(error);
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return new Error(json);
  } catch {
    // Cyclic or otherwise unserialisable: its text form below.
  }
  return new Error(String(error));
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return toError(error).message;
}

export type Extra = Record<string, unknown>;

// Answers the crash report's event id when one was sent.
export function reportFailure(error: unknown, tag: string, extra?: Extra): string | null {
  if (isReported(error)) return null;
  console.info(`[${tag}]`, error);
  const object = toError(error);
  markReported(error, object);
  return sink().exception(object, { tags: { failure: tag }, extra });
}

export function reportWarning(error: unknown, tag: string, extra?: Extra): void {
  if (isReported(error)) return;
  markReported(error, error instanceof Error ? error : undefined);
  sendWarning(error, tag, extra);
}

// A warning sent every time it is raised, for sensors that limit their own
// rate (the same text again later is a new occurrence, not a repeat).
export function sendWarning(error: unknown, tag: string, extra?: Extra): void {
  console.info(`[${tag}]`, error);
  sink().message(`[${tag}] ${errorMessage(error)}`, 'warning', { tags: { failure: tag }, extra });
}

export function osBreadcrumb(message: string, data?: Extra): void {
  sink().breadcrumb({ category: 'os-integration', message, level: 'info', data });
}

export function lifecycleBreadcrumb(message: string, data?: Extra): void {
  console.info(`[info] ${message}`, data ?? {});
  sink().breadcrumb({ category: 'lifecycle', message, level: 'info', data });
}

export function nativeBreadcrumb(message: string, data?: Extra): void {
  sink().breadcrumb({ category: 'native', message, level: 'info', data });
}
