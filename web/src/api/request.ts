// The request paths of the backend client: the request step every call
// takes, the JSON path of almost every method, the raw-body path, and the
// helpers of the methods with their own handling.
import { invoke } from '../native';
import { forwardsBackendRequests } from '../native/backend';
import { osBreadcrumb, reportFailure } from '../telemetry/report';
import {
  ApiError,
  isTransientNetworkFailure,
  notSignedIn,
  reasonAndCode,
  ReleasesAuthError,
  retryAfterSeconds,
} from './errors';
import { pageTransport, type BackendResponse, type BodyLike, type Transport } from './transport';

// The account layer's token provider: a token, or null when none can be
// had; given the token the backend rejected, it renews or refuses.
export type TokenProvider = (options?: { rejectedToken?: string }) => Promise<string | null>;

export interface RequestOptions {
  body?: unknown;
  headers?: Record<string, string>;
}

export interface RawOptions {
  contentType: string;
  headers?: Record<string, string>;
}

export interface Requester {
  origin: string;
  json<T>(
    tokens: TokenProvider,
    method: string,
    path: string,
    options?: RequestOptions,
  ): Promise<T>;
  raw<T>(
    tokens: TokenProvider,
    method: string,
    path: string,
    bytes: BodyLike,
    options: RawOptions,
  ): Promise<T>;
  // The request step with a bearer token of the caller's; no status checks.
  send(
    method: string,
    path: string,
    headers: Record<string, string>,
    body?: BodyLike,
  ): Promise<BackendResponse>;
  versionHeaders(): Promise<Record<string, string>>;
  apiError(
    method: string,
    path: string,
    response: BackendResponse,
    withRetryAfter?: boolean,
  ): Promise<ApiError>;
  requireToken(tokens: TokenProvider): Promise<string>;
}

export interface RequesterOptions {
  origin: string;
  transport?: () => Transport;
  appVersion?: () => Promise<string>;
  forwarded?: () => boolean;
  now?: () => number;
}

// The application version, read once from the shell for the life of the page.
export function shellAppVersion(): Promise<string> {
  return invoke<unknown>('plugin:app|version').then(
    (version) => (typeof version === 'string' && version ? version : 'unknown'),
    () => 'unknown',
  );
}

// The `sub` claim of a token's payload, or null.
export function tokenSubject(token: string): string | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const base64 = parts[1]!.replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const payload = JSON.parse(new TextDecoder().decode(bytes)) as { sub?: unknown };
    return typeof payload.sub === 'string' && payload.sub !== '' ? payload.sub : null;
  } catch {
    return null;
  }
}

// The library's first load runs while the network may still be coming up;
// its failures are the library's to show, not the crash reports'.
const unrecordedPrefix = '/api/library/bootstrap';

export function createRequester(options: RequesterOptions): Requester {
  const origin = options.origin.replace(/\/+$/, '');
  const transport = options.transport ?? pageTransport;
  const forwarded = options.forwarded ?? forwardsBackendRequests;
  const now = options.now ?? (() => performance.now());
  const readVersion = options.appVersion ?? shellAppVersion;
  let version: Promise<string> | null = null;
  const inFlight = new Map<string, Promise<unknown>>();

  async function versionHeaders(): Promise<Record<string, string>> {
    version ??= readVersion().catch(() => 'unknown');
    return {
      'x-zuvor-version': await version,
      'x-zuvor-platform': forwarded() ? 'desktop-linux' : 'web',
    };
  }

  async function send(
    method: string,
    path: string,
    headers: Record<string, string>,
    body?: BodyLike,
    cache?: RequestCache,
  ): Promise<BackendResponse> {
    const verb = method.toUpperCase();
    const url = origin + path;
    const started = now();
    try {
      return await transport()(url, { method: verb, headers, body: body ?? null, cache });
    } catch (failure) {
      const rawMessage =
        typeof failure === 'string'
          ? failure
          : failure instanceof Error
            ? failure.message
            : String(failure);
      const error = new Error(`${verb} ${path} failed: ${rawMessage}`);
      if (!(verb === 'GET' && path.startsWith(unrecordedPrefix))) {
        const data = {
          method: verb,
          path,
          url,
          rawMessage,
          elapsedMs: Math.round(now() - started),
          online: typeof navigator === 'undefined' ? true : navigator.onLine,
        };
        if (isTransientNetworkFailure(rawMessage)) osBreadcrumb('api:network_transient', data);
        else reportFailure(error, 'api:network', data);
      }
      throw error;
    }
  }

  async function apiError(
    method: string,
    path: string,
    response: BackendResponse,
    withRetryAfter = true,
  ): Promise<ApiError> {
    const rawBody = await response.text().catch(() => '');
    const { reason, code } = reasonAndCode(
      response.status,
      response.headers.get('content-type'),
      rawBody,
    );
    return new ApiError({
      status: response.status,
      method: method.toUpperCase(),
      path,
      reason,
      code,
      rawBody,
      retryAfterSeconds: withRetryAfter
        ? retryAfterSeconds(response.headers.get('retry-after'))
        : null,
    });
  }

  async function parseSuccess<T>(response: BackendResponse): Promise<T> {
    if (response.status === 204) return undefined as T;
    const text = await response.text();
    return (text === '' ? undefined : JSON.parse(text)) as T;
  }

  function jsonHeaders(
    token: string,
    versionPart: Record<string, string>,
    extra: Record<string, string> | undefined,
    hasBody: boolean,
  ): Record<string, string> {
    // Later entries win over earlier ones of the same name, whatever the
    // letter case the caller wrote.
    const merged = new Map<string, string>();
    const put = (entries: Record<string, string>) => {
      for (const [name, value] of Object.entries(entries)) merged.set(name.toLowerCase(), value);
    };
    put({ authorization: `Bearer ${token}` });
    put(versionPart);
    if (extra) put(extra);
    if (hasBody) put({ 'content-type': 'application/json' });
    return Object.fromEntries(merged);
  }

  async function runJson<T>(
    tokens: TokenProvider,
    method: string,
    path: string,
    options: RequestOptions,
  ): Promise<T> {
    const verb = method.toUpperCase();
    const [token, versionPart] = await Promise.all([tokens(), versionHeaders()]);
    if (!token) throw new ReleasesAuthError();
    const hasBody = options.body !== undefined;
    const body = hasBody ? JSON.stringify(options.body) : undefined;
    const cache = forwarded() ? undefined : ('no-store' as const);
    let response = await send(
      verb,
      path,
      jsonHeaders(token, versionPart, options.headers, hasBody),
      body,
      cache,
    );
    if (verb === 'GET' && response.status === 401) {
      const renewed = await tokens({ rejectedToken: token });
      const subject = tokenSubject(token);
      if (renewed && renewed !== token && subject !== null && tokenSubject(renewed) === subject) {
        response = await send(
          verb,
          path,
          jsonHeaders(renewed, versionPart, options.headers, hasBody),
          body,
          cache,
        );
      }
    }
    if (response.status === 204) return undefined as T;
    if (!response.ok) throw await apiError(verb, path, response);
    return parseSuccess<T>(response);
  }

  function json<T>(
    tokens: TokenProvider,
    method: string,
    path: string,
    options: RequestOptions = {},
  ): Promise<T> {
    const verb = method.toUpperCase();
    if (verb !== 'GET' || options.headers) return runJson<T>(tokens, verb, path, options);
    const pending = inFlight.get(path);
    if (pending) return pending as Promise<T>;
    const request = runJson<T>(tokens, verb, path, options).finally(() => {
      inFlight.delete(path);
    });
    inFlight.set(path, request);
    return request;
  }

  async function requireToken(tokens: TokenProvider): Promise<string> {
    const token = await tokens();
    if (!token) throw new Error(notSignedIn);
    return token;
  }

  async function raw<T>(
    tokens: TokenProvider,
    method: string,
    path: string,
    bytes: BodyLike,
    rawOptions: RawOptions,
  ): Promise<T> {
    const token = await requireToken(tokens);
    const headers: Record<string, string> = {
      authorization: `Bearer ${token}`,
      'content-type': rawOptions.contentType,
      ...rawOptions.headers,
    };
    const response = await send(method, path, headers, bytes);
    if (response.status === 204) return undefined as T;
    if (!response.ok) throw await apiError(method, path, response, false);
    return parseSuccess<T>(response);
  }

  return {
    origin,
    json,
    raw,
    send: (method, path, headers, body) => send(method, path, headers, body),
    versionHeaders,
    apiError,
    requireToken,
  };
}
