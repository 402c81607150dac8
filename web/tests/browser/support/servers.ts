// Servers on 127.0.0.1 that the browser tests start: the built pages served
// as the program's asset scheme serves them and a fake crash-report ingest.
// The fake backend is the one every test uses, in tests/fake-backend/.
import { readFileSync, statSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';

export interface Running {
  origin: string;
  close(): Promise<void>;
}

async function listen(
  handler: (req: IncomingMessage, res: ServerResponse) => void,
): Promise<Running> {
  const server: Server = createServer(handler);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const typesByExtension: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

function contentType(key: string, bytes: Buffer): string {
  const ext = /\.[^./]+$/.exec(key)?.[0] ?? '';
  if (typesByExtension[ext]) return typesByExtension[ext];
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return 'image/png';
  }
  if (bytes.subarray(0, 4).toString() === 'RIFF' && bytes.subarray(8, 12).toString() === 'WEBP') {
    return 'image/webp';
  }
  return 'text/html';
}

// Rewrites the text of one asset for a test (a module that fails, say).
export type Override = (text: string) => string;

export interface PageServer extends Running {
  // Keys ("/assets/vendor-….js") matched by the regular expressions are rewritten.
  overrides: Array<{ key: RegExp; rewrite: Override }>;
}

// Looks a request path up the way the program's asset table does: the key
// itself, then with ".html", then with "/index.html", then "/index.html".
export async function servePages(dist: string, policy: string): Promise<PageServer> {
  const overrides: PageServer['overrides'] = [];
  const read = (key: string): Buffer | null => {
    const path = join(dist, key);
    if (!path.startsWith(dist)) return null;
    try {
      return statSync(path).isFile() ? readFileSync(path) : null;
    } catch {
      return null;
    }
  };
  const running = await listen((req, res) => {
    let path = new URL(req.url ?? '/', 'http://x').pathname;
    if (path.endsWith('/')) path = path.slice(0, -1);
    path = decodeURIComponent(path).replace(/^\//, '') || 'index.html';
    const key =
      '/' +
      path
        .split(/[/\\]/)
        .filter((part) => part && part !== '..')
        .join('/');
    let found: { key: string; bytes: Buffer } | null = null;
    for (const candidate of [key, `${key}.html`, `${key}/index.html`, '/index.html']) {
      const bytes = read(candidate);
      if (bytes) {
        found = { key: candidate, bytes };
        break;
      }
    }
    if (!found) {
      res.writeHead(500).end('no page');
      return;
    }
    let bytes = found.bytes;
    for (const { key: pattern, rewrite } of overrides) {
      if (pattern.test(found.key)) bytes = Buffer.from(rewrite(bytes.toString('utf8')));
    }
    const headers: Record<string, string> = { 'content-type': contentType(found.key, bytes) };
    if (found.key.endsWith('.html')) headers['content-security-policy'] = policy;
    res.writeHead(200, headers).end(bytes);
  });
  return { ...running, overrides };
}

export interface Envelope {
  query: string;
  contentType: string;
  text: string;
}

// The items of an envelope: its header line, then item header and payload
// pairs.
export function envelopeItems(envelope: Envelope): Array<{ type: string; payload: unknown }> {
  const lines = envelope.text.split('\n').filter((line) => line !== '');
  const items: Array<{ type: string; payload: unknown }> = [];
  for (let i = 1; i + 1 < lines.length; i += 2) {
    const header = JSON.parse(lines[i]!) as { type: string };
    let payload: unknown;
    try {
      payload = JSON.parse(lines[i + 1]!);
    } catch {
      payload = lines[i + 1];
    }
    items.push({ type: header.type, payload });
  }
  return items;
}

// The error and message events the ingest received (not sessions, spans or
// the bootstrap guard's hand-made envelope, which has the same form).
export function ingestedEvents(envelopes: Envelope[]): Array<Record<string, unknown>> {
  return envelopes.flatMap((envelope) =>
    envelopeItems(envelope)
      .filter((item) => item.type === 'event')
      .map((item) => item.payload as Record<string, unknown>),
  );
}

export interface FakeIngest extends Running {
  envelopes: Envelope[];
}

// Takes crash-report envelopes and keeps them.
export async function fakeIngest(): Promise<FakeIngest> {
  const envelopes: Envelope[] = [];
  const running = await listen(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url ?? '/', 'http://x');
    if (req.method === 'POST' && /^\/api\/\d+\/envelope\/$/.test(url.pathname)) {
      envelopes.push({
        query: url.search,
        contentType: req.headers['content-type'] ?? '',
        text: body.toString('utf8'),
      });
      res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
      return;
    }
    res.writeHead(404).end();
  });
  return { ...running, envelopes };
}
