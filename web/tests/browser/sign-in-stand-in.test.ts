// The sign-in stand-in of the program's tests (tests/fake-signin) against
// the sign-in service's real client library, as the program's pages start
// it (the proxy option, not a standard browser), from a page of another
// origin. The program's end-to-end sign-in rests on what this shows: a
// password sign-in yields a session token the fake backend exchanges, and
// the service's refusals arrive as the library's errors with their codes.
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { fileURLToPath } from 'node:url';
import type { Clerk as Library } from '@clerk/clerk-js/no-rhc';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../../../tests/fake-backend/server.mjs';
import { publishableKeyFor, startFakeSignIn } from '../../../tests/fake-signin/server.mjs';

const account = { userId: 'user_standin', email: 'standin@example.test', password: 'right one' };
const library = readFileSync(
  fileURLToPath(
    new URL('../../node_modules/@clerk/clerk-js/dist/clerk.no-rhc.mjs', import.meta.url),
  ),
);

let backend: FakeBackend;
let signIn: Awaited<ReturnType<typeof startFakeSignIn>>;
let pages: Server;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  backend = await startFakeBackend();
  signIn = await startFakeSignIn({
    accounts: [account],
    registerSessionToken: (userId, token) => {
      backend.auth.sessionToken(userId, token);
    },
  });
  pages = createServer((req, res) => {
    if (req.url === '/library.mjs') {
      res.writeHead(200, { 'content-type': 'text/javascript' }).end(library);
      return;
    }
    // The library as a module of the page (a function evaluated in the page
    // cannot import it: the test runner rewrites its imports).
    res
      .writeHead(200, { 'content-type': 'text/html' })
      .end(
        '<!doctype html><script type="module">' +
          "import { Clerk } from '/library.mjs'; window.Clerk = Clerk;</script>",
      );
  });
  await new Promise<void>((resolve) => pages.listen(0, '127.0.0.1', resolve));
  const env = { ...process.env };
  delete env.DISPLAY;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    env: env as Record<string, string>,
  });
  page = await browser.newPage();
  const address = pages.address();
  if (!address || typeof address === 'string') throw new Error('no page server port');
  await page.goto(`http://127.0.0.1:${address.port}/`);
  await page.waitForFunction(() => 'Clerk' in window);
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => pages?.close(resolve));
  await signIn?.close();
  await backend?.close();
});

interface Outcome {
  status?: string | null;
  token?: string | null;
  codes?: string[];
}

// Starts the library in the page and signs in with the given password.
function attempt(email: string, password: string): Promise<Outcome> {
  return page.evaluate(
    async ({ key, proxyUrl, email, password }) => {
      const Clerk = (window as unknown as { Clerk: typeof Library }).Clerk;
      const clerk = new Clerk(key, { proxyUrl });
      await clerk.load({ standardBrowser: false });
      try {
        const signIn = await clerk.client!.signIn.create({ identifier: email, password });
        await clerk.setActive({ session: signIn.createdSessionId });
        return { status: signIn.status, token: (await clerk.session?.getToken()) ?? null };
      } catch (error) {
        return {
          codes: ((error as { errors?: { code: string }[] }).errors ?? []).map((e) => e.code),
        };
      }
    },
    { key: publishableKeyFor('clerk.zuvor.test'), proxyUrl: signIn.origin, email, password },
  );
}

describe('the sign-in stand-in under the real sign-in library', () => {
  it('signs in with the password, and the backend exchanges the session token', async () => {
    const outcome = await attempt(account.email, account.password);
    expect(outcome.status).toBe('complete');
    expect(outcome.token).toBe(signIn.tokens.at(-1));
    const exchange = await fetch(`${backend.origin}/api/auth/session`, {
      method: 'POST',
      headers: { authorization: `Bearer ${outcome.token}` },
    });
    expect(exchange.status).toBe(200);
    const pair = (await exchange.json()) as { refreshToken: string };
    expect(backend.auth.state().refresh.get(pair.refreshToken)).toBe(account.userId);
    // The library asked for what the program's sign-in needs, and the log
    // keeps no password.
    expect(signIn.requests.map((r) => `${r.method} ${r.path}`)).toEqual(
      expect.arrayContaining([
        'GET /v1/environment',
        'GET /v1/client',
        'POST /v1/client/sign_ins',
        expect.stringMatching(/^POST \/v1\/client\/sessions\/sess_[^/]+\/touch$/),
      ]),
    );
    expect(JSON.stringify(signIn.requests)).not.toContain(account.password);
  });

  it.each([
    ['a wrong password', account.email, 'wrong one', 'form_password_incorrect'],
    ['an unknown e-mail', 'nobody@example.test', account.password, 'form_identifier_not_found'],
  ])('refuses %s with the service error code', async (_, email, password, code) => {
    const before = signIn.tokens.length;
    expect(await attempt(email, password)).toEqual({ codes: [code] });
    expect(signIn.tokens.length).toBe(before);
  });
});
