// One Chromium, the built pages on a local server with the program's page
// policy, a fake backend and a fake crash-report ingest; pages open with
// the mock native bridge installed before any of their scripts.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { startFakeBackend, type FakeBackend } from '../../../../tests/fake-backend/server.mjs';
import { createMockShell, type MockDesktop } from '../../../src/native/mock-shell';
import type { MockAnswer, MockCall } from '../../../src/native/types';
import { version } from '../../../tooling/constants';
import { testDist, testOrigins } from './build';
import { pagePolicy, programOrigins } from './csp';
import { fakeIngest, servePages, type FakeIngest, type PageServer } from './servers';

export const artifactsDir = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));

export type Answerer = MockAnswer | ((call: MockCall) => MockAnswer | Promise<MockAnswer>);

export interface OpenOptions {
  // Path and query/hash after the server's origin, e.g. "/index.html?overlay=region".
  path: string;
  label?: string;
  colorScheme?: 'light' | 'dark';
  answers?: Record<string, Answerer>;
  // Requests for matching page paths are held unanswered while the test looks.
  hold?: RegExp[];
  // Requests for matching page paths fail.
  block?: RegExp[];
  // Wait for the surface to be chosen (the default) or only for the load.
  waitForSurface?: boolean;
  // Scripts that run in every document of the page before its own.
  initScripts?: string[];
}

export interface OpenPage {
  page: Page;
  context: BrowserContext;
  label: string;
  // Every command the page invoked, in order.
  calls: MockCall[];
  // What the page's plugin commands did to the mock desktop (clipboard,
  // opened links, notifications, its window's size...).
  desktop: MockDesktop;
  // Policy violations the page saw.
  violations: string[];
  // Fires a native event into the page.
  fire(event: string, payload?: unknown): Promise<void>;
  close(): Promise<void>;
}

export interface Rig {
  origin: string;
  pages: PageServer;
  ingest: FakeIngest;
  backend: FakeBackend;
  policy: string;
  open(options: OpenOptions): Promise<OpenPage>;
  close(): Promise<void>;
}

// Runs in the page before its scripts: the mock's host object.
function installMockHost(label: string) {
  const listeners = new Set<(event: string, payload: unknown) => void>();
  const win = window as unknown as Record<string, unknown>;
  const violations: string[] = [];
  win.__zuvorTestViolations = violations;
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  win.__zuvorMock = {
    label,
    calls: [],
    answer: (call: unknown) => (win.__zuvorMockAnswer as (c: unknown) => Promise<unknown>)(call),
    subscribe(fn: (event: string, payload: unknown) => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    fire(event: string, payload: unknown) {
      for (const fn of [...listeners]) fn(event, payload);
    },
  };
}

export async function startRig(): Promise<Rig> {
  mkdirSync(artifactsDir, { recursive: true });
  const policy = pagePolicy(
    testDist,
    programOrigins({
      web: testOrigins.backend,
      signIn: testOrigins.signIn,
      signInImages: testOrigins.signInImages,
      crashReport: testOrigins.ingest,
    }),
  );
  const [pages, ingest, backend] = await Promise.all([
    servePages(testDist, policy),
    fakeIngest(),
    startFakeBackend(),
  ]);
  // The browser must not reach a display even inside a desktop session.
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const browser: Browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // A made-up camera and microphone that need no permission prompt.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
    env: env as Record<string, string>,
  });
  const openPages = new Set<OpenPage>();
  // What the program answers in every test unless the test says otherwise:
  // its version, and backend requests forwarded to the fake backend.
  const standardAnswers: Record<string, Answerer> = {
    'plugin:app|version': { json: version },
    http_backend_request: (call) => forwardToBackend(backend, call),
    http_backend_request_raw: (call) => forwardToBackend(backend, call),
  };

  async function deliver(target: string | null, event: string, payload: unknown) {
    for (const open of openPages) {
      if (target === null || target === open.label) await open.fire(event, payload);
    }
  }

  async function open(options: OpenOptions): Promise<OpenPage> {
    const label = options.label ?? 'main';
    const context = await browser.newContext({ colorScheme: options.colorScheme ?? 'light' });
    const calls: MockCall[] = [];
    // Plugin commands a test gives no answer for are the mock shell's.
    const shell = createMockShell();
    // Outside hosts the pages talk to are answered by the fakes.
    // A request the page gave up on (an aborted stream, a closed page) has
    // nothing left to answer.
    const forward = (target: string) => async (route: import('playwright-core').Route) => {
      const url = new URL(route.request().url());
      try {
        const response = await route.fetch({ url: target + url.pathname + url.search });
        await route.fulfill({ response });
      } catch {
        await route.abort().catch(() => {});
      }
    };
    await context.route(`${testOrigins.ingest}/**`, forward(ingest.origin));
    await context.route(`${testOrigins.backend}/**`, forward(backend.origin));
    const held: Array<() => void> = [];
    if (options.hold?.length || options.block?.length) {
      await context.route(`${pages.origin}/**`, async (route) => {
        const path = new URL(route.request().url()).pathname;
        if (options.block?.some((re) => re.test(path))) return route.abort();
        if (options.hold?.some((re) => re.test(path))) {
          await new Promise<void>((resolve) => held.push(resolve));
          return route.abort().catch(() => {});
        }
        return route.continue();
      });
    }
    const page = await context.newPage();
    const self: OpenPage = {
      page,
      context,
      label,
      calls,
      desktop: shell.desktop,
      violations: [],
      fire: async (event, payload) => {
        await page.evaluate(
          ([e, p]) =>
            (
              window as unknown as { __zuvorMock: { fire(e: unknown, p: unknown): void } }
            ).__zuvorMock.fire(e, p),
          [event, payload ?? null] as const,
        );
      },
      close: async () => {
        openPages.delete(self);
        held.splice(0).forEach((release) => release());
        await context.close();
      },
    };
    await page.exposeBinding(
      '__zuvorMockAnswer',
      async (_source, call: MockCall): Promise<MockAnswer> => {
        calls.push(call);
        if (call.command === '__event_emit') {
          const { event, payload, target } = call.args as {
            event: string;
            payload: unknown;
            target: string | null;
          };
          // Delivered after the answer, as the shell does.
          setTimeout(() => void deliver(target, event, payload).catch(() => {}), 0);
          return { json: null };
        }
        const answer = options.answers?.[call.command] ?? standardAnswers[call.command];
        if (answer === undefined) {
          return shell.answer(call, label) ?? { error: `${call.command}: no answer in this test` };
        }
        return typeof answer === 'function' ? answer(call) : answer;
      },
    );
    await context.addInitScript(installMockHost, label);
    for (const script of options.initScripts ?? []) await context.addInitScript(script);
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) self.violations.push(message.text());
    });
    openPages.add(self);
    await page.goto(pages.origin + options.path, { waitUntil: 'domcontentloaded' });
    if (options.waitForSurface !== false) {
      await page.waitForFunction(() => document.documentElement.dataset.zuvorSurface !== undefined);
    }
    return self;
  }

  return {
    origin: pages.origin,
    pages,
    ingest,
    backend,
    policy,
    open,
    close: async () => {
      for (const page of [...openPages]) await page.close();
      await browser.close();
      await Promise.all([pages.close(), ingest.close(), backend.close()]);
    },
  };
}

interface ForwardedRequest {
  method: string;
  url: string;
  headers: Array<[string, string]>;
  body?: number[] | null;
}

// The native forwarding commands as the program carries them out, sent to
// the fake backend: the JSON form with the body's bytes listed, the raw form
// with its metadata header. Only the build's backend origin is reachable.
async function forwardToBackend(backend: FakeBackend, call: MockCall): Promise<MockAnswer> {
  let request: ForwardedRequest;
  let body: Uint8Array<ArrayBuffer> | undefined;
  try {
    if (call.command === 'http_backend_request_raw') {
      const meta = call.headers['x-zuvor-http-meta'];
      if (!meta) return { error: 'http_backend_request_raw: missing metadata' };
      request = JSON.parse(meta) as ForwardedRequest;
      body = Uint8Array.from(call.bytes ?? []);
    } else {
      request = (call.args as { request: ForwardedRequest }).request;
      if (request.body) body = Uint8Array.from(request.body);
    }
  } catch (error) {
    return { error: `${call.command}: bad metadata: ${String(error)}` };
  }
  const method = request.method.toUpperCase();
  // The fake hands out viewer addresses on its own origin; those are
  // reached as they stand.
  const base = [testOrigins.backend, backend.origin].find((o) => request.url.startsWith(`${o}/`));
  if (base === undefined) {
    return {
      error: `${method} ${request.url} failed: io: no route to host [zuvor_error_kind=connection_closed attempts=1]`,
    };
  }
  const target = backend.origin + request.url.slice(base.length);
  try {
    const response = await fetch(target, {
      method,
      headers: request.headers,
      body: method === 'GET' || method === 'HEAD' ? undefined : body,
    });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      json: {
        status: response.status,
        headers: [...response.headers.entries()],
        body: Array.from(bytes),
      },
    };
  } catch (error) {
    const cause = (error as { cause?: { code?: string } }).cause?.code ?? String(error);
    return {
      error: `${method} ${request.url} failed: io: ${cause} [zuvor_error_kind=connection_closed attempts=4]`,
    };
  }
}

// Policy violations seen by the page's own listener plus the console.
export async function violationsOf(open: OpenPage): Promise<string[]> {
  const seen = await open.page.evaluate(
    () => (window as unknown as { __zuvorTestViolations?: string[] }).__zuvorTestViolations ?? [],
  );
  return [...seen, ...open.violations];
}
