// One Chromium, the built pages on a local server with the program's page
// policy, a fake backend and a fake crash-report ingest; pages open with
// the mock native bridge installed before any of their scripts.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { startFakeBackend, type FakeBackend } from '../../../../tests/fake-backend/server.mjs';
import { responseMetaHeaders } from '../../../src/native/backend';
import { createMockShell, newWindow, type MockDesktop } from '../../../src/native/mock-shell';
import type { MockAnswer, MockCall } from '../../../src/native/types';
import { version } from '../../../tooling/constants';
import { testDist, testOrigins } from './build';
import { pagePolicy, programOrigins } from './csp';
import { fakeIngest, servePages, type FakeIngest, type PageServer } from './servers';
import { viewportFor, windowOf, windowSizes, type Extent, type WindowState } from './windows';

export const artifactsDir = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));

// How long closing a page waits for the commands it sent to be answered.
const kAnswerDrain_ms = 10_000;
// A page's first load: the suite runs beside the native tests, which can
// keep every core busy for a minute, and a starved renderer has been seen
// to take over Playwright's own 30 s. Within a test's 120 s.
const kNavigation_ms = 90_000;

export type Answerer = MockAnswer | ((call: MockCall) => MockAnswer | Promise<MockAnswer>);

export interface OpenOptions {
  // Path and query/hash after the server's origin, e.g. "/index.html?overlay=region".
  path: string;
  // The window's label; it decides the window's size (support/windows.ts).
  label?: string;
  // The window at the size it opens at (the default) or at its least.
  windowState?: WindowState;
  // The program this window belongs to: native events go between the
  // windows of one program only, so tests that run at the same time each
  // have their own.
  program?: string;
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
  program: string;
  // Every command the page invoked, in order.
  calls: MockCall[];
  // What the page's plugin commands did to the mock desktop (clipboard,
  // opened links, notifications, its window's size...).
  desktop: MockDesktop;
  // Policy violations the page saw.
  violations: string[];
  // Native events fired into the page (by the test or by another window),
  // each once the page's listeners have run.
  received: Array<{ event: string; payload: unknown }>;
  // Fires a native event into the page.
  fire(event: string, payload?: unknown): Promise<void>;
  // The texts the page's toast of this part ("recording-toast") showed
  // since the document loaded, in order.
  toasts(part: string): Promise<string[]>;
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
  // Every text the page's toasts showed, in order: a toast leaves after a
  // few seconds, sooner than a loaded machine lets a test look.
  const toasts: Array<{ part: string; text: string }> = [];
  win.__zuvorToasts = toasts;
  const showing = new Map<string, string>();
  new MutationObserver(() => {
    const now = new Map<string, string>();
    for (const el of document.querySelectorAll('[data-zuvor-part$="toast"]')) {
      const text = el.textContent ?? '';
      if (text) now.set(el.getAttribute('data-zuvor-part')!, text);
    }
    for (const [part, text] of now) {
      if (showing.get(part) !== text) toasts.push({ part, text });
    }
    showing.clear();
    for (const [part, text] of now) showing.set(part, text);
  }).observe(document, { childList: true, subtree: true, characterData: true });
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
      // Every test opens fresh contexts; a renderer started ahead for the
      // next one is one process more each time (measured: a tenth of the
      // processor time of opening a window).
      '--disable-features=SpareRendererForSitePerProcess',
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

  async function deliver(program: string, target: string | null, event: string, payload: unknown) {
    for (const open of openPages) {
      if (open.program !== program) continue;
      if (target === null || target === open.label) await open.fire(event, payload);
    }
  }

  async function open(options: OpenOptions): Promise<OpenPage> {
    const label = options.label ?? 'main';
    const viewport = viewportFor(label, options.windowState);
    const context = await browser.newContext({
      colorScheme: options.colorScheme ?? 'light',
      viewport,
    });
    context.setDefaultNavigationTimeout(kNavigation_ms);
    const calls: MockCall[] = [];
    // Plugin commands a test gives no answer for are the mock shell's; the
    // page's own window is as large as the page's viewport.
    const shell = createMockShell({ windows: { [label]: newWindow(viewport) } });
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
      program: options.program ?? '',
      calls,
      desktop: shell.desktop,
      violations: [],
      received: [],
      fire: async (event, payload) => {
        await page.evaluate(
          ([e, p]) =>
            (
              window as unknown as { __zuvorMock: { fire(e: unknown, p: unknown): void } }
            ).__zuvorMock.fire(e, p),
          [event, payload ?? null] as const,
        );
        self.received.push({ event, payload: payload ?? null });
      },
      toasts: (part) =>
        page.evaluate(
          (p) =>
            (
              (window as unknown as { __zuvorToasts?: Array<{ part: string; text: string }> })
                .__zuvorToasts ?? []
            )
              .filter((t) => t.part === p)
              .map((t) => t.text),
          part,
        ),
      close: async () => {
        openPages.delete(self);
        held.splice(0).forEach((release) => release());
        await context.close();
        // A command the page sent before it closed may still be under way
        // (a backend request forwarded by this process): it ends before the
        // test does, so the next test's backend never sees it. Bounded, for
        // an answer a failed test left held.
        let timer: ReturnType<typeof setTimeout> | undefined;
        await Promise.race([
          Promise.allSettled([...answering]),
          new Promise((resolve) => (timer = setTimeout(resolve, kAnswerDrain_ms))),
        ]);
        clearTimeout(timer);
      },
    };
    const answering = new Set<Promise<MockAnswer>>();
    let geometry: Promise<void> = Promise.resolve();
    const answerCall = async (call: MockCall): Promise<MockAnswer> => {
      calls.push(call);
      if (call.command === '__event_emit') {
        const { event, payload, target } = call.args as {
          event: string;
          payload: unknown;
          target: string | null;
        };
        // Delivered after the answer, as the shell does.
        setTimeout(() => void deliver(self.program, target, event, payload).catch(() => {}), 0);
        return { json: null };
      }
      const moving = call.command === 'plugin:window|set_position';
      const own = shell.desktop.windows[label];
      const was = moving && own ? { ...own.position } : null;
      const heightWas = page.viewportSize()?.height;
      const answer = options.answers?.[call.command] ?? standardAnswers[call.command];
      const answered =
        answer === undefined
          ? (shell.answer(call, label) ?? { error: `${call.command}: no answer in this test` })
          : typeof answer === 'function'
            ? await answer(call)
            : answer;
      // The shell resizes the window as the page asks, within its limits;
      // sizes and moves take effect one at a time, in the order asked.
      if (call.command === 'plugin:window|set_size' && !('error' in answered)) {
        const asked = requestedSize(call, label, shell.desktop);
        // A page that closed meanwhile has no window left to size.
        if (asked) {
          geometry = geometry.then(() =>
            page.setViewportSize(withinLimits(label, asked)).catch(() => {}),
          );
          await geometry;
        }
      }
      if (was && own && !('error' in answered)) {
        const by = {
          x: (own.position.x - was.x) / own.scaleFactor,
          y: (own.position.y - was.y) / own.scaleFactor,
        };
        if (by.y > 0) {
          // Moved down: the window gives room back at its top, in the size
          // asked beside this move; the pointer moves before that.
          geometry = geometry.then(() => keepPointerOnScreen(page, by));
          await geometry;
        } else if (by.y < 0 || by.x !== 0) {
          // Moved up: it grows at its top; the pointer follows once the
          // view has grown (bounded, for a window only moved).
          const kGrowWait_ms = 2_000;
          const end = Date.now() + kGrowWait_ms;
          while (by.y < 0 && page.viewportSize()?.height === heightWas && Date.now() < end) {
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
          await keepPointerOnScreen(page, by);
        }
      }
      return answered;
    };
    await page.exposeBinding('__zuvorMockAnswer', (_source, call: MockCall) => {
      const work = answerCall(call);
      answering.add(work);
      void work.finally(() => answering.delete(work)).catch(() => {});
      return work;
    });
    await context.addInitScript(installMockHost, label);
    await context.addInitScript(trackPointer);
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

// The logical size a `plugin:window|set_size` call asks for its own window.
function requestedSize(call: MockCall, label: string, desktop: MockDesktop): Extent | null {
  const args = call.args as {
    label?: string;
    value?: Record<string, { width?: number; height?: number }>;
  };
  if ((args.label ?? label) !== label || !args.value) return null;
  const [kind, size] = Object.entries(args.value)[0] ?? [];
  if (!size || typeof size.width !== 'number' || typeof size.height !== 'number') return null;
  const scale = kind === 'Physical' ? (desktop.windows[label]?.scaleFactor ?? 1) : 1;
  return { width: Math.round(size.width / scale), height: Math.round(size.height / scale) };
}

// A size kept within the window's least and most sizes, as the window
// manager keeps it.
function withinLimits(label: string, size: Extent): Extent {
  const name = windowOf(label);
  if (name === 'overlay') return size;
  const { min, max } = windowSizes[name];
  const clamp = (value: number, low = 1, high = Infinity) => Math.min(high, Math.max(low, value));
  return {
    width: clamp(size.width, min?.width, max?.width),
    height: clamp(size.height, min?.height, max?.height),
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
// with its metadata header; the answer is the body's bytes with the status
// and headers in the answer's metadata header. Only the build's backend
// origin is reachable.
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
  const send = () =>
    fetch(target, {
      method,
      headers: request.headers,
      body: method === 'GET' || method === 'HEAD' ? undefined : body,
    });
  try {
    let response: Response;
    try {
      response = await send();
    } catch (error) {
      // A kept-alive connection that the fake backend closed for idleness
      // just as this request went out on it is reset before any answer; the
      // program's HTTP client sends such a request again on a new
      // connection, and so does this.
      if (!diedBeforeAnswer(error)) throw error;
      response = await send();
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      bytes: Array.from(bytes),
      headers: responseMetaHeaders({
        status: response.status,
        headers: [...response.headers.entries()],
      }),
    };
  } catch (error) {
    const cause = (error as { cause?: { code?: string } }).cause?.code ?? String(error);
    return {
      error: `${method} ${request.url} failed: io: ${cause} [zuvor_error_kind=connection_closed attempts=4]`,
    };
  }
}

// Where the page last saw the pointer, in its window, and whether a button
// was held.
interface SeenPointer {
  x: number;
  y: number;
  buttons: number;
}
declare global {
  interface Window {
    __zuvorPointer?: SeenPointer;
  }
}
function trackPointer() {
  addEventListener(
    'mousemove',
    (e) => {
      window.__zuvorPointer = { x: e.clientX, y: e.clientY, buttons: e.buttons };
    },
    true,
  );
}

// On a desktop a window that moves leaves the pointer where it is on the
// screen, so the pointer moves within the window the other way: the bar that
// grows upwards for its microphone list, and gives the room back once a
// microphone is chosen, leaves the pointer above itself, not over the
// toggle that opens the list. A drag (a button held) moves the window with
// the pointer, which stays where it is in it.
async function keepPointerOnScreen(page: Page, by: { x: number; y: number }) {
  const pointer = await page.evaluate(() => window.__zuvorPointer ?? null).catch(() => null);
  if (!pointer || pointer.buttons !== 0) return;
  await page.mouse.move(pointer.x - by.x, pointer.y - by.y).catch(() => {});
}

function diedBeforeAnswer(error: unknown): boolean {
  const code = (error as { cause?: { code?: string } }).cause?.code;
  return code === 'ECONNRESET' || code === 'UND_ERR_SOCKET' || code === 'EPIPE';
}

// Waits until `condition` holds, looking again every few milliseconds, for
// checks of what the test process itself saw (a page's calls), which may
// run in tests of a file that run at the same time.
export async function until(
  condition: () => boolean,
  { timeout_ms = 30_000, what = 'the condition' }: { timeout_ms?: number; what?: string } = {},
): Promise<void> {
  // Often enough not to add to a test's time, rarely enough to cost nothing.
  const kLookAgain_ms = 20;
  const end = Date.now() + timeout_ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`until: ${what} did not hold in ${timeout_ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, kLookAgain_ms));
  }
}

// Policy violations seen by the page's own listener plus the console.
export async function violationsOf(open: OpenPage): Promise<string[]> {
  const seen = await open.page.evaluate(
    () => (window as unknown as { __zuvorTestViolations?: string[] }).__zuvorTestViolations ?? [],
  );
  return [...seen, ...open.violations];
}
