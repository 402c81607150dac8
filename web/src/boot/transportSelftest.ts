// `selftest=transport`: the pages' backend transport, for the test that runs
// the program's main page against a loopback server. The self-test's answer
// is "ready"; `window.__zuvor_transport_selftest` then offers one request
// through the transport (and so through the native forwarding) and tells
// what the page got back.
import { bridgeTransport } from '../api/transport';

export interface TransportReply {
  status: number;
  headers: Array<[string, string]>;
  length: number;
  // FNV-1a (32 bits) of the body's bytes, as hex: the test compares it with
  // the server's body without carrying megabytes back.
  fnv1a: string;
}

export interface TransportSelftest {
  request(url: string, method?: string): Promise<TransportReply>;
}

declare global {
  interface Window {
    __zuvor_transport_selftest?: TransportSelftest;
  }
}

function fnv1a(bytes: Uint8Array): string {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

async function request(url: string, method = 'GET'): Promise<TransportReply> {
  const response = await bridgeTransport(url, { method });
  const bytes = new Uint8Array(await response.arrayBuffer());
  return {
    status: response.status,
    headers: [...response.headers.entries()],
    length: bytes.length,
    fnv1a: fnv1a(bytes),
  };
}

export function runTransportSelftest(): string {
  window.__zuvor_transport_selftest = { request };
  return 'ready';
}
