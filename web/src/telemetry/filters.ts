// What the pages' crash reports leave out, and what they add: the filters
// every event passes before it is sent, the removal of secrets, and the
// classification of failures of the sign-in service's scripts.
import type { Breadcrumb, ErrorEvent, EventHint } from '@sentry/browser';

type Event = ErrorEvent;

// The 3-D library used by the graph view warns about its clock on every
// start; the warning is the library's, not ours.
const clockDeprecation = /THREE\.Clock: This module has been deprecated/;

// Backend answers that say nothing about the program: the user's own
// mistakes and refusals, and the gateway's passing troubles.
export function isQuietApiStatus(status: unknown): boolean {
  return (
    typeof status === 'number' &&
    ((status >= 400 && status <= 499) || status === 502 || status === 503 || status === 504)
  );
}

function isQuietApiError(value: unknown): boolean {
  if (typeof value !== 'object' || value === null) return false;
  const { name, status } = value as { name?: unknown; status?: unknown };
  return name === 'ApiError' && isQuietApiStatus(status);
}

const consoleArguments = (event: Event): unknown[] => {
  const args = event.extra?.arguments;
  return Array.isArray(args) ? args : [];
};

const textOf = (value: unknown): string =>
  typeof value === 'string'
    ? value
    : typeof value === 'object' && value !== null && typeof (value as Error).message === 'string'
      ? (value as Error).message
      : '';

const exceptionValues = (event: Event): string[] =>
  (event.exception?.values ?? []).map((value) => value.value ?? '');

function isConsoleWarning(event: Event): boolean {
  return event.logger === 'console' && event.level === 'warning';
}

function isClockWarning(event: Event): boolean {
  if (!isConsoleWarning(event)) return false;
  const texts = [event.message ?? '', ...consoleArguments(event).map(textOf)];
  return texts.some((text) => clockDeprecation.test(text));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A console error whose only argument is two positions in our own script
// assets: a stack with no message, which a library logs for a failure it
// already handled.
export function isBareStackNoise(text: string, assetOrigin: string): boolean {
  const position = `@${escapeRegExp(assetOrigin)}/assets/[^\\s/:]+\\.js:\\d+:\\d+`;
  return new RegExp(`^\\s*${position}\\s+[\\w$.<>-]+\\s*${position}\\s*$`).test(
    text.replace(/[\r\n]+/g, ' '),
  );
}

export function pageAssetOrigin(loc: Location = window.location): string {
  return loc.origin && loc.origin !== 'null' ? loc.origin : `${loc.protocol}//${loc.host}`;
}

// Drops only the clock warnings: the small windows send everything else.
export function reducedFilter(event: Event): Event | null {
  return isClockWarning(event) ? null : event;
}

export function fullFilter(event: Event, hint: EventHint, assetOrigin: string): Event | null {
  const withContext = attachAuthFailureContext(event, hint);
  if (isClockWarning(withContext)) return null;
  if (isQuietApiError(hint.originalException)) return null;

  const args = consoleArguments(withContext);
  if (args.length > 0) {
    if (
      withContext.logger === 'console' &&
      withContext.level === 'error' &&
      (withContext.exception?.values ?? []).length === 0 &&
      args.length === 1 &&
      typeof args[0] === 'string' &&
      isBareStackNoise(args[0], assetOrigin)
    ) {
      return null;
    }
    if (args.some(isQuietApiError)) return null;
  }

  const message = withContext.message ?? '';
  const values = exceptionValues(withContext);
  const combined = `${message} ${textOf(hint.originalException)}`;
  if (combined.includes("Couldn't find callback id")) return null;
  if (combined.includes('listeners[eventId].handlerId')) return null;
  if (values.some((value) => value.includes('listeners[eventId].handlerId'))) return null;
  if (message.includes('IPC custom protocol failed')) return null;
  if (values.some((value) => value.includes('Load failed (localhost)'))) return null;
  if (message.includes('permission_denied:')) return null;
  if (values.some((value) => value.includes('permission_denied:'))) return null;
  if (args.some((arg) => typeof arg === 'string' && arg.includes('permission_denied:'))) {
    return null;
  }
  if (values.some((value) => value.includes('EmptyRanges'))) return null;
  return withContext;
}

// --- Sign-in failure context ---

export interface AuthFailureContext {
  stage: 'sdk-script-load' | 'sdk-error';
  assetCategory: 'clerk-js' | 'clerk-ui';
  errorShape: string;
  status: number | null;
}

const knownShapes = new Set([
  'Error',
  'TypeError',
  'ReferenceError',
  'SyntaxError',
  'NetworkError',
  'TimeoutError',
  'ClerkRuntimeError',
]);
// Enough of a message to find the script's name in it.
const candidateText_chars = 8192;

type Category = AuthFailureContext['assetCategory'];

function loadFailureCategory(code: unknown, text: string): Category | null {
  if (
    code === 'failed_to_load_clerk_js' ||
    text.includes('Failed to load Clerk JS') ||
    text.includes('failed_to_load_clerk_js')
  ) {
    return 'clerk-js';
  }
  if (
    code === 'failed_to_load_clerk_ui' ||
    text.includes('Failed to load Clerk UI') ||
    text.includes('failed_to_load_clerk_ui')
  ) {
    return 'clerk-ui';
  }
  return null;
}

function scriptCategory(text: string): Category | null {
  if (/(?:^|[/\s@(])clerk(?:\.headless)?\.browser\.js\b/.test(text) || /clerk-js[@/]/.test(text)) {
    return 'clerk-js';
  }
  if (
    (/(?:^|[/\s@(])ui(?:\.shared)?\.browser\.js\b/.test(text) || /clerk-ui[@/]/.test(text)) &&
    text.includes('clerk')
  ) {
    return 'clerk-ui';
  }
  return null;
}

function statusOf(candidate: unknown): number | null {
  if (typeof candidate !== 'object' || candidate === null) return null;
  for (const key of ['status', 'statusCode'] as const) {
    const value = (candidate as Record<string, unknown>)[key];
    if (typeof value === 'number' && Number.isInteger(value) && value >= 100 && value <= 599) {
      return value;
    }
  }
  return null;
}

export function authFailureContext(event: Event, hint: EventHint): AuthFailureContext | null {
  const first: unknown[] = [hint.originalException, event.message];
  first.push(...consoleArguments(event).slice(0, 8));
  for (const value of (event.exception?.values ?? []).slice(0, 4)) {
    first.push({ name: value.type, message: value.value });
    for (const frame of (value.stacktrace?.frames ?? []).slice(-16)) first.push(frame.filename);
  }
  const causes = first
    .map((c) =>
      typeof c === 'object' && c !== null ? (c as { cause?: unknown }).cause : undefined,
    )
    .filter((c) => c !== undefined);

  let category: Category | null = null;
  let stage: AuthFailureContext['stage'] = 'sdk-error';
  let shape: string | null = null;
  let status: number | null = null;
  let categoryCandidate: unknown = null;

  for (const candidate of [...first, ...causes]) {
    if (candidate === undefined || candidate === null) continue;
    const text = textOf(candidate).slice(0, candidateText_chars);
    const code = typeof candidate === 'object' ? (candidate as { code?: unknown }).code : undefined;
    const loadCategory = loadFailureCategory(code, text);
    if (loadCategory) {
      category = loadCategory;
      stage = 'sdk-script-load';
      categoryCandidate = candidate;
    } else if (!category) {
      const named = scriptCategory(text);
      if (named) {
        category = named;
        stage = 'sdk-error';
        categoryCandidate = candidate;
      }
    }
    if (shape === null && typeof candidate === 'object') {
      const name = (candidate as { name?: unknown }).name;
      if (typeof name === 'string' && knownShapes.has(name)) shape = name;
    }
    if (shape === null && typeof candidate === 'string' && scriptCategory(text))
      shape = 'stack-only';
  }
  if (!category) return null;
  status = statusOf(categoryCandidate);
  return { stage, assetCategory: category, errorShape: shape ?? 'other', status };
}

function attachAuthFailureContext(event: Event, hint: EventHint): Event {
  const context = authFailureContext(event, hint);
  if (!context) return event;
  return { ...event, contexts: { ...event.contexts, auth_failure: { ...context } } };
}

// --- Secrets ---

const redacted = '[redacted]';
const secretKeys =
  /^(authorization|cookie|set-cookie|x-zuvor-http-meta|(refresh|session|access|id)_?token|token|ticket|sign_in_token|password)$/i;
const textRules: Array<[RegExp, string]> = [
  [/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, `Bearer ${redacted}`],
  [/\beyJ[\w-]{4,}\.[\w-]{4,}\.[\w-]*/g, redacted],
  [
    /([?&#](?:ot|token|sign_in_token|session|access_token|refresh_token|__clerk_ticket|ticket|code)=)[^&#\s"'<>]*/gi,
    `$1${redacted}`,
  ],
  // A deep link's query carries tickets and session tokens.
  [/(zuvor:\/\/[^\s?#"'<>]*)[?#][^\s"'<>]*/gi, `$1?${redacted}`],
];

export function redactText(text: string): string {
  return textRules.reduce((out, [pattern, replacement]) => out.replace(pattern, replacement), text);
}

// Walks a value, redacting secrets in texts and the values of secret keys.
export function redactValue<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return redactText(value) as T;
  if (depth > 12 || typeof value !== 'object' || value === null) return value;
  if (Array.isArray(value)) return value.map((item) => redactValue(item, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    out[key] = secretKeys.test(key) ? redacted : redactValue(item, depth + 1);
  }
  return out as T;
}

export function redactEvent<T extends object>(event: T): T {
  return redactValue(event);
}

export function redactBreadcrumb(breadcrumb: Breadcrumb): Breadcrumb {
  return redactValue(breadcrumb);
}
