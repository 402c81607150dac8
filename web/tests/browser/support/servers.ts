// Servers on 127.0.0.1 that the browser tests start: the built pages served
// as the program's asset scheme serves them, a fake backend and a fake
// crash-report ingest.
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

export interface BackendRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

export type BackendRoute = (request: BackendRequest) => { status: number; body?: unknown } | null;

export interface FakeBackend extends Running {
  requests: BackendRequest[];
  routes: BackendRoute[];
}

// Answers backend requests from its routes ("/healthz" always answers);
// anything unrouted gets 404.
export async function fakeBackend(): Promise<FakeBackend> {
  const requests: BackendRequest[] = [];
  const routes: BackendRoute[] = [
    (r) =>
      r.method === 'GET' && r.path === '/healthz' ? { status: 200, body: { ok: true } } : null,
  ];
  const running = await listen(async (req, res) => {
    const request: BackendRequest = {
      method: req.method ?? 'GET',
      path: req.url ?? '/',
      headers: req.headers,
      body: await readBody(req),
    };
    requests.push(request);
    const answer = routes.map((route) => route(request)).find((a) => a !== null) ?? {
      status: 404,
      body: { error: 'not found' },
    };
    res
      .writeHead(answer.status, { 'content-type': 'application/json' })
      .end(answer.body === undefined ? '' : JSON.stringify(answer.body));
  });
  return { ...running, requests, routes };
}
