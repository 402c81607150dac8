// The one error type of failed backend answers, with a reason a person can
// read, and the tests the pages make on failure texts.

export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly status: number;
  readonly method: string;
  // The backend path as requested, without the origin.
  readonly path: string;
  readonly reason: string;
  readonly code: string | null;
  readonly rawBody: string;
  readonly retryAfterSeconds: number | null;

  constructor(fields: {
    status: number;
    method: string;
    path: string;
    reason: string;
    code: string | null;
    rawBody: string;
    retryAfterSeconds: number | null;
  }) {
    super(fields.reason);
    this.status = fields.status;
    this.method = fields.method;
    this.path = fields.path;
    this.reason = fields.reason;
    this.code = fields.code;
    this.rawBody = fields.rawBody;
    this.retryAfterSeconds = fields.retryAfterSeconds;
  }
}

export const notSignedIn = 'Not signed in';

// What the JSON path throws when no access token can be had.
export class ReleasesAuthError extends Error {
  override readonly name = 'ReleasesAuthError';
  constructor() {
    super(notSignedIn);
  }
}

// A backend reason is a sentence for a message box, not a page of text.
const reason_chars = 200;

function statusReason(status: number): string {
  if (status === 408 || status === 504) return 'Request timed out.';
  if (status >= 500 && status <= 599) return 'Server error. Please try again in a moment.';
  if (status === 401) return "You've been signed out.";
  if (status === 403) return "You don't have access to this resource.";
  if (status === 404) return 'Not found.';
  if (status === 429) return 'Too many requests. Please wait a moment.';
  if (status >= 400 && status <= 499) return 'Request failed.';
  return `Unexpected response (${status}).`;
}

export function reasonAndCode(
  status: number,
  contentType: string | null,
  body: string,
): { reason: string; code: string | null } {
  if ((contentType ?? '').includes('application/json')) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = undefined;
    }
    if (typeof parsed === 'object' && parsed !== null) {
      const { error, message } = parsed as { error?: unknown; message?: unknown };
      let reason: unknown;
      let code: unknown = null;
      if (typeof error === 'object' && error !== null) {
        reason = (error as { message?: unknown }).message;
        code = (error as { code?: unknown }).code;
      } else if (typeof error === 'string') {
        reason = error;
      }
      if (typeof reason !== 'string') reason = typeof message === 'string' ? message : undefined;
      if (typeof reason === 'string' && reason.trim() !== '') {
        return {
          reason: reason.trim().slice(0, reason_chars),
          code: typeof code === 'string' ? code : null,
        };
      }
    }
  }
  return { reason: statusReason(status), code: null };
}

// A wait in whole or fractional seconds; a date or a zero is no wait the
// pages act on.
export function retryAfterSeconds(header: string | null): number | null {
  if (header === null || header.trim() === '') return null;
  const seconds = Number(header);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

const transientMarks = [
  'zuvor_error_kind=dns_resolution',
  'zuvor_error_kind=network_timeout',
  'zuvor_error_kind=connection_closed',
  'timeout',
  'timed out',
  'offline',
  'connection reset',
  'io: peer disconnected',
  'peer closed connection without sending tls close_notify',
  'failed to lookup address',
  'network connection was lost',
  'the network connection',
];

// A failure the network may mend by itself (the user is offline, a name
// did not resolve, a connection dropped): worth a breadcrumb, not a report.
export function isTransientNetworkFailure(message: string): boolean {
  const text = message.toLowerCase();
  return transientMarks.some((mark) => text.includes(mark));
}

export function errorKind(message: string): string | null {
  return /zuvor_error_kind=([a-z_]+)/.exec(message)?.[1] ?? null;
}
