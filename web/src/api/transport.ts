// Backend requests as fetch-like calls: through the native side when the
// page runs in the program (or in the tests' stand-in for it), through the
// browser's fetch otherwise.
import {
  forwardsBackendRequests,
  httpBackendRequest,
  httpBackendRequestRaw,
  type HeaderPairs,
} from '../native/backend';

export type HeadersLike = Headers | HeaderPairs | Record<string, string>;
export type BodyLike = string | URLSearchParams | ArrayBuffer | ArrayBufferView | Blob | null;

export interface TransportInit {
  method?: string;
  headers?: HeadersLike;
  body?: BodyLike;
  // Only the browser's fetch honours these.
  cache?: RequestCache;
  signal?: AbortSignal;
}

// The part of a fetch Response the pages use. The native answer may carry
// any status, which the browser's Response refuses to hold (1xx).
export interface BackendResponse {
  readonly status: number;
  readonly ok: boolean;
  readonly headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
  arrayBuffer(): Promise<ArrayBuffer>;
  blob(): Promise<Blob>;
}

export type Transport = (url: string, init: TransportInit) => Promise<BackendResponse>;

export function headerPairs(init: HeadersLike | undefined): HeaderPairs {
  if (!init) return [];
  if (init instanceof Headers) return [...init.entries()];
  if (Array.isArray(init)) return init.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(init).map(([name, value]) => [name, String(value)]);
}

// Statuses whose answers have no body by definition.
const bodiless = (status: number) =>
  status === 204 || status === 205 || status === 304 || (status >= 100 && status <= 199);

class BridgeResponse implements BackendResponse {
  readonly ok: boolean;
  readonly headers = new Headers();
  // In a buffer of their own (the native answer's): a blob can take them as
  // they are.
  readonly #bytes: Uint8Array<ArrayBuffer>;

  constructor(
    readonly status: number,
    pairs: HeaderPairs,
    bytes: Uint8Array<ArrayBuffer>,
  ) {
    this.ok = status >= 200 && status <= 299;
    for (const [name, value] of pairs) {
      try {
        this.headers.append(name, value);
      } catch {
        // A name or value the browser cannot hold; the native side already
        // leaves out values that are not visible ASCII.
      }
    }
    this.#bytes = bodiless(status) ? new Uint8Array(0) : bytes;
  }

  async text() {
    return new TextDecoder().decode(this.#bytes);
  }
  async json() {
    return JSON.parse(await this.text()) as unknown;
  }
  async arrayBuffer() {
    return this.#bytes.slice().buffer;
  }
  async blob() {
    const type = this.headers.get('content-type') ?? '';
    // The blob takes its own copy of the bytes.
    return new Blob([this.#bytes], { type });
  }
}

function isBinary(body: BodyLike | undefined): body is ArrayBuffer | ArrayBufferView | Blob {
  return (
    body instanceof ArrayBuffer ||
    ArrayBuffer.isView(body) ||
    (typeof Blob !== 'undefined' && body instanceof Blob)
  );
}

async function bytesOf(body: ArrayBuffer | ArrayBufferView | Blob): Promise<Uint8Array> {
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body))
    return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return new Uint8Array(await body.arrayBuffer());
}

// The native forwarding, steps as the native commands expect them: byte
// bodies raw, everything else as JSON with the body's bytes listed.
export const bridgeTransport: Transport = async (url, init) => {
  const method = (init.method ?? 'GET').toUpperCase();
  const headers = headerPairs(init.headers);
  const body = init.body ?? null;
  const answer = isBinary(body)
    ? await httpBackendRequestRaw({ method, url, headers }, await bytesOf(body))
    : await httpBackendRequest({
        method,
        url,
        headers,
        ...(body === null ? {} : { body: Array.from(new TextEncoder().encode(body.toString())) }),
      });
  return new BridgeResponse(answer.status, answer.headers, answer.body);
};

export const browserTransport: Transport = (url, init) =>
  fetch(url, {
    method: (init.method ?? 'GET').toUpperCase(),
    headers: headerPairs(init.headers),
    body: (init.body ?? undefined) as BodyInit | undefined,
    cache: init.cache,
    signal: init.signal,
  }) as Promise<BackendResponse>;

export function pageTransport(): Transport {
  return forwardsBackendRequests() ? bridgeTransport : browserTransport;
}

// A fetch-like call with a full URL, for the account endpoints and share
// content: the same road as the client's own requests.
export function desktopFetch(url: string, init: TransportInit = {}): Promise<BackendResponse> {
  return pageTransport()(url, init);
}
