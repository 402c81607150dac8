// The native side's forwarding of backend requests: the pages hand every
// backend call to it and get the status, headers and body back. The body
// comes back as raw bytes, the status and headers as JSON in the answer
// header "x-zuvor-http-meta"; a long body arrives while the server still
// sends it. A body that breaks off on its way (a closed connection, a
// timeout, longer than the native side keeps) is left out: the response
// stands with its status and headers and an empty body, as the native side
// answers a body it could not read whole before it had given any of it.
import { bridge, invoke } from './index';
import type { RawAnswer } from './types';

export type HeaderPairs = Array<[string, string]>;

export interface BackendHttpRequest {
  method: string;
  url: string;
  headers: HeaderPairs;
  // The body's bytes; absent when there is none.
  body?: number[];
}

export interface BackendHttpMeta {
  method: string;
  url: string;
  headers: HeaderPairs;
}

export interface BackendHttpResponse {
  status: number;
  headers: HeaderPairs;
  body: Uint8Array<ArrayBuffer>;
}

// What comes beside the body.
export interface BackendHttpResponseMeta {
  status: number;
  headers: HeaderPairs;
}

export const metaHeader = 'x-zuvor-http-meta';

// The metadata travels as a request header, which carries visible ASCII
// only: any other character is written as a JSON escape, which reads back
// as the same text.
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[\u007f-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}

// The answer headers of a forwarded response as the native side writes
// them (stand-ins of the native side answer with these too).
export function responseMetaHeaders(meta: BackendHttpResponseMeta): Record<string, string> {
  return { [metaHeader]: asciiJson({ status: meta.status, headers: meta.headers }) };
}

function isHeaderPairs(value: unknown): value is HeaderPairs {
  return (
    Array.isArray(value) &&
    value.every(
      (pair) =>
        Array.isArray(pair) &&
        pair.length === 2 &&
        typeof pair[0] === 'string' &&
        typeof pair[1] === 'string',
    )
  );
}

function responseOf(command: string, answer: RawAnswer | null): BackendHttpResponse {
  let meta: unknown = null;
  try {
    meta = JSON.parse(answer?.headers?.[metaHeader] ?? '');
  } catch {
    // Told below.
  }
  const { status, headers } = (meta ?? {}) as Partial<BackendHttpResponseMeta>;
  if (answer?.bytes === undefined || typeof status !== 'number' || !isHeaderPairs(headers)) {
    throw `${command}: the answer is not a response (no body, status or headers)`;
  }
  return { status, headers, body: new Uint8Array(answer.bytes) };
}

export async function httpBackendRequest(
  request: BackendHttpRequest,
): Promise<BackendHttpResponse> {
  const command = 'http_backend_request';
  const answer = await invoke<RawAnswer>(
    command,
    { request: { ...request } },
    { answerHeaders: true, emptyOnBodyFailure: true },
  );
  return responseOf(command, answer);
}

// For byte bodies: the bytes go as the raw command body.
export async function httpBackendRequestRaw(
  meta: BackendHttpMeta,
  body: Uint8Array,
): Promise<BackendHttpResponse> {
  const command = 'http_backend_request_raw';
  const answer = await invoke<RawAnswer>(command, body, {
    headers: { [metaHeader]: asciiJson(meta) },
    answerHeaders: true,
    emptyOnBodyFailure: true,
  });
  return responseOf(command, answer);
}

// Whether backend calls go through the native side (the program, or the
// tests' stand-in for it) or through the browser's own fetch.
export function forwardsBackendRequests(): boolean {
  return bridge().kind !== 'none';
}
