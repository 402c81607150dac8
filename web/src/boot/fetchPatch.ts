// Wraps fetch and Request so that a request's options carry only the
// standard fields: some libraries add a `fetcher` field, which some web
// views reject. Installed once per document.

export const fetchPatchFlag = '__zuvor_wkwebview_fetch_patch_applied__';
export const fetcherMessage = "[zuvor-patch] 'fetcher' detected in RequestInit and stripped.";

type Level = 'warn' | 'info';
type Host = Window & typeof globalThis;
type PatchedWindow = Host & { [fetchPatchFlag]?: boolean };

const optionFields = [
  'method',
  'headers',
  'body',
  'mode',
  'credentials',
  'cache',
  'redirect',
  'referrer',
  'referrerPolicy',
  'integrity',
  'keepalive',
  'signal',
  'duplex',
] as const;

export function installFetchPatch(win: Host, level: Level): void {
  const target = win as PatchedWindow;
  if (target[fetchPatchFlag]) return;
  target[fetchPatchFlag] = true;

  const NativeRequest = win.Request;
  const nativeFetch = win.fetch.bind(win);

  const cleanHeaders = (headers: unknown): unknown =>
    headers instanceof win.Headers ? Array.from(headers.entries()) : headers;

  const cleanOptions = (options: unknown): unknown => {
    if (options === null || typeof options !== 'object') return options;
    const source = options as Record<string, unknown>;
    if ('fetcher' in source) {
      console[level](fetcherMessage, new Error().stack);
    }
    const out: Record<string, unknown> = {};
    for (const field of optionFields) {
      const value = source[field];
      if (value === undefined) continue;
      out[field] = field === 'headers' ? cleanHeaders(value) : value;
    }
    return out;
  };

  function PatchedRequest(input: RequestInfo | URL, options?: RequestInit): Request {
    return new NativeRequest(input, cleanOptions(options) as RequestInit | undefined);
  }
  PatchedRequest.prototype = NativeRequest.prototype;
  win.Request = PatchedRequest as unknown as typeof Request;

  const isRequest = (input: unknown): input is Request =>
    input instanceof NativeRequest || Object.prototype.toString.call(input) === '[object Request]';

  const isStream = (body: unknown): body is ReadableStream =>
    typeof win.ReadableStream !== 'undefined' && body instanceof win.ReadableStream;

  win.fetch = async function patchedFetch(
    input: RequestInfo | URL,
    options?: RequestInit,
  ): Promise<Response> {
    if (isRequest(input)) {
      const merged: Record<string, unknown> = {
        method: input.method,
        headers: cleanHeaders(input.headers),
        credentials: input.credentials,
        cache: input.cache,
        redirect: input.redirect,
        referrer: input.referrer,
        referrerPolicy: input.referrerPolicy,
        integrity: input.integrity,
        keepalive: input.keepalive,
        signal: input.signal,
        ...(cleanOptions(options) as Record<string, unknown> | undefined),
      };
      if (input.mode !== 'navigate') merged.mode = input.mode;
      if (input.body && !input.bodyUsed) {
        const bytes = await input.arrayBuffer();
        return nativeFetch(input.url, { ...(merged as RequestInit), body: bytes });
      }
      return nativeFetch(input.url, merged as RequestInit);
    }
    const cleaned = cleanOptions(options) as RequestInit | undefined;
    if (cleaned && isStream(cleaned.body)) {
      const bytes = await new win.Response(cleaned.body).arrayBuffer();
      return nativeFetch(input, { ...cleaned, body: bytes });
    }
    return nativeFetch(input, cleaned);
  } as typeof fetch;
}
