// The native side's forwarding of backend requests: the pages hand every
// backend call to it and get the status, headers and body back.
import { bridge, invoke } from './index';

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
  body: number[];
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

export function httpBackendRequest(request: BackendHttpRequest): Promise<BackendHttpResponse> {
  return invoke<BackendHttpResponse>('http_backend_request', { request: { ...request } });
}

// For byte bodies: the bytes go as the raw command body.
export function httpBackendRequestRaw(
  meta: BackendHttpMeta,
  body: Uint8Array,
): Promise<BackendHttpResponse> {
  return invoke<BackendHttpResponse>('http_backend_request_raw', body, {
    headers: { [metaHeader]: asciiJson(meta) },
  });
}

// Whether backend calls go through the native side (the program, or the
// tests' stand-in for it) or through the browser's own fetch.
export function forwardsBackendRequests(): boolean {
  return bridge().kind !== 'none';
}
