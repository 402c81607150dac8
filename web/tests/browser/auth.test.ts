import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fakeSignInScript, type FakeSignInConfig } from './support/fakeSignIn';
import { keyring, type Keyring } from './support/keyring';
import { ingestedEvents } from './support/servers';
import { artifactsDir, startRig, violationsOf, type OpenPage, type Rig } from './support/rig';
import { viewportFor } from './support/windows';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(() => {
  rig.backend.reset();
  rig.ingest.envelopes.length = 0;
});

// The main window's size in the program.
const mainWindow = viewportFor('main');

async function openMain(
  ring: Keyring,
  signIn: FakeSignInConfig,
  options: { colorScheme?: 'light' | 'dark'; startUrls?: string[]; path?: string } = {},
): Promise<OpenPage> {
  const open = await rig.open({
    path: options.path ?? '/index.html',
    colorScheme: options.colorScheme,
    answers: {
      ...ring.answers,
      'plugin:deep-link|get_current': { json: options.startUrls ?? null },
    },
    initScripts: [fakeSignInScript(signIn)],
  });
  return open;
}

const landing = (page: Page) => page.getByRole('heading', { name: 'Sign in or create an account' });
const signedIn = (page: Page) => page.locator('[data-zuvor-page="signed-in"]');
const commands = (open: OpenPage, name: string) =>
  open.calls.filter((c) => c.command === name).map((c) => c.args);
const fakeCalls = (page: Page) =>
  page.evaluate(
    () =>
      (window as unknown as { __fakeSignIn: { calls: Array<{ op: string; strategy?: string }> } })
        .__fakeSignIn.calls,
  );
const ticketSignIns = async (page: Page) =>
  (await fakeCalls(page)).filter((c) => c.op === 'signIn.create' && c.strategy === 'ticket').length;

describe('signed out', () => {
  it.each(['light', 'dark'] as const)('shows the landing screen, %s', async (colorScheme) => {
    const open = await openMain(keyring(), {}, { colorScheme });
    try {
      const { page } = open;
      await landing(page).waitFor();
      await page.getByText('Desktop v').waitFor();
      await page.evaluate(() => document.fonts.ready);
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(
        colorScheme,
      );
      // Everything fits the main window: nothing of the pane is cut off.
      const pane = await page.locator('.zuvor-signin-pane').boundingBox();
      expect(pane!.y + pane!.height).toBeLessThanOrEqual(mainWindow.height);
      await page.screenshot({ path: join(artifactsDir, `landing-${colorScheme}.png`) });
      expect(commands(open, 'set_auth_state')).toEqual([{ signedIn: false }]);
      expect(await violationsOf(open)).toEqual([]);
    } finally {
      await open.close();
    }
  });
});

describe('password sign-in', () => {
  it('by keyboard alone: exchanges the session, stores the document, and a reload comes back signed in', async () => {
    const session = rig.backend.auth.sessionToken('user_pw');
    rig.backend.signIn({ id: 'user_pw', email: 'pw@example.test', displayName: 'Pat' });
    const ring = keyring();
    const open = await openMain(ring, {
      accounts: [{ email: 'pw@example.test', password: 'hunter22', sessionToken: session }],
    });
    try {
      const { page } = open;
      await landing(page).waitFor();
      // Tab order: the browser sign-in button, then the e-mail and password fields.
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(
        'Continue with a connected account',
      );
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw@example.test');
      await page.keyboard.press('Tab');
      await page.keyboard.type('wrong');
      await page.keyboard.press('Enter');
      await page
        .getByRole('alert')
        .filter({ hasText: 'Password is incorrect. Try again, or use another method.' })
        .waitFor();
      await page.getByLabel('Password').fill('');
      await page.getByLabel('Password').focus();
      await page.keyboard.type('hunter22');
      await page.keyboard.press('Enter');
      await signedIn(page).waitFor();

      // The health checks run at their own pace beside the sign-in.
      const seen = rig.backend
        .seen()
        .filter((r) => r.pathname !== '/healthz')
        .map((r) => `${r.method} ${r.pathname}`);
      expect(seen.slice(0, 2)).toEqual(['POST /api/auth/session', 'GET /api/user/me']);
      const saved = commands(open, 'save_refresh_token') as Array<{ token: string }>;
      expect(saved).toHaveLength(1);
      const doc = JSON.parse(saved[0]!.token);
      expect(doc).toEqual({
        active: 'user_pw',
        accounts: [
          {
            userId: 'user_pw',
            refreshToken: expect.stringMatching(/^rt_/),
            email: 'pw@example.test',
            displayName: 'Pat',
            avatarUrl: null,
          },
        ],
      });
      expect(commands(open, 'set_auth_state')).toContainEqual({ signedIn: true });
      expect(commands(open, 'set_sentry_user')).toContainEqual({ userId: 'user_pw' });
      // The tokens stay out of the page's storage.
      const storage = await page.evaluate(() =>
        JSON.stringify({ ...localStorage, ...sessionStorage }),
      );
      expect(storage).not.toContain(doc.accounts[0].refreshToken);

      rig.backend.requests.length = 0;
      await page.reload({ waitUntil: 'domcontentloaded' });
      await signedIn(page).waitFor();
      // Of the sign-in's calls only the refresh; the signed-in shell makes
      // its own.
      const authCalls = rig.backend.seen().filter((r) => r.pathname.startsWith('/api/auth/'));
      expect(authCalls.map((r) => `${r.method} ${r.pathname}`)).toEqual(['POST /api/auth/refresh']);
      expect(authCalls[0]!.headers.authorization).toBe(`Bearer ${doc.accounts[0].refreshToken}`);
      // The rotated token is what the keyring holds now.
      expect(JSON.parse(ring.value!).accounts[0].refreshToken).not.toBe(
        doc.accounts[0].refreshToken,
      );
    } finally {
      await open.close();
    }
  });
});

describe('stored accounts', () => {
  it('a rejected refresh token with a second stored account lands on the other account', async () => {
    const backend = rig.backend;
    const goodToken = backend.auth.refreshToken('user_two');
    const doc = {
      active: 'user_one',
      accounts: [
        {
          userId: 'user_one',
          refreshToken: 'rt_revoked',
          email: 'one@x.test',
          displayName: null,
          avatarUrl: null,
        },
        {
          userId: 'user_two',
          refreshToken: goodToken,
          email: 'two@x.test',
          displayName: null,
          avatarUrl: null,
        },
      ],
    };
    const ring = keyring(JSON.stringify(doc));
    const open = await openMain(ring, {});
    try {
      await signedIn(open.page).waitFor();
      const refreshes = backend.seen({ path: '/api/auth/refresh' });
      expect(refreshes.map((r) => r.headers.authorization)).toEqual([
        'Bearer rt_revoked',
        `Bearer ${goodToken}`,
      ]);
      const stored = JSON.parse(ring.value!);
      expect(stored.active).toBe('user_two');
      expect(
        stored.accounts.find((a: { userId: string }) => a.userId === 'user_one').needsReauth,
      ).toBe(true);
      expect(commands(open, 'set_sentry_user').at(-1)).toEqual({ userId: 'user_two' });
    } finally {
      await open.close();
    }
  });

  it('an access token that expires at the backend is renewed by a refresh, and the call goes through', async () => {
    const backend = rig.backend;
    backend.signIn({ id: 'user_exp' });
    const ring = keyring(
      JSON.stringify({
        active: 'user_exp',
        accounts: [
          {
            userId: 'user_exp',
            refreshToken: backend.auth.refreshToken('user_exp'),
            email: null,
            displayName: null,
            avatarUrl: null,
          },
        ],
      }),
    );
    const open = await rig.open({
      path: '/tests/browser/harness/index.html',
      answers: ring.answers,
      waitForSurface: false,
    });
    try {
      const { page } = open;
      await page.waitForFunction(
        () => 'accountsGetMe' in ((window as unknown as { __harness?: object }).__harness ?? {}),
      );
      const getMe = () =>
        page.evaluate(() =>
          (
            window as unknown as {
              __harness: { accountsGetMe(): Promise<{ ok: boolean; value?: { id: string } }> };
            }
          ).__harness.accountsGetMe(),
        );
      expect(await getMe()).toMatchObject({ ok: true, value: { id: 'user_exp' } });
      backend.auth.expireAccessTokens();
      expect(await getMe()).toMatchObject({ ok: true, value: { id: 'user_exp' } });
      expect(
        backend
          .seen()
          .map((r) =>
            `${r.method} ${r.pathname} ${r.headers.authorization ? 'bearer' : ''}`.trim(),
          ),
      ).toEqual([
        'POST /api/auth/refresh bearer',
        'GET /api/user/me bearer',
        'GET /api/user/me bearer',
        'POST /api/auth/refresh bearer',
        'GET /api/user/me bearer',
      ]);
    } finally {
      await open.close();
    }
  });
});

// Links are handled in order of delivery: once a last, different link has
// been acted on, every link before it has been too.
const focusRequests = (open: OpenPage) =>
  open.calls.filter((c) => c.command === 'plugin:window|set_focus').length;

async function deliveredAll(open: OpenPage) {
  await open.page.evaluate(() => {
    window.addEventListener('zuvor:oauth-complete', () => {
      (window as unknown as { __probed: boolean }).__probed = true;
    });
  });
  await open.fire('zuvor:deeplink', { url: 'zuvor://oauth-complete?service=probe' });
  await open.page.waitForFunction(() => (window as unknown as { __probed?: boolean }).__probed);
}

describe('sign-in links', () => {
  it('the same ticket at launch and twice while running signs in once', async () => {
    const session = rig.backend.auth.sessionToken('user_sso');
    const url = 'zuvor://auth-callback?sign_in_token=tkt_one';
    const open = await openMain(
      keyring(),
      { tickets: { tkt_one: { sessionToken: session } } },
      { startUrls: [url] },
    );
    try {
      const { page } = open;
      await signedIn(page).waitFor();
      expect(await page.evaluate(() => location.hash)).toBe('#/');
      await open.fire('zuvor:deeplink', { url });
      await open.fire('zuvor:deeplink', { url });
      await deliveredAll(open);
      expect(await ticketSignIns(page)).toBe(1);
      expect(rig.backend.seen({ path: '/api/auth/session' })).toHaveLength(1);
      // A duplicate neither navigates nor brings the window forward: the
      // window was focused for the ticket and for the last link only.
      expect(focusRequests(open)).toBe(2);
      // Neither the ticket nor its link is kept in the page's storage.
      expect(await page.evaluate(() => JSON.stringify({ ...localStorage }))).not.toContain(
        'tkt_one',
      );
    } finally {
      await open.close();
    }
  });

  it('a ticket delivered twice while signed out signs in once', async () => {
    const session = rig.backend.auth.sessionToken('user_sso2');
    const url = 'zuvor://auth-callback?sign_in_token=tkt_two';
    const open = await openMain(keyring(), { tickets: { tkt_two: { sessionToken: session } } });
    try {
      const { page } = open;
      await landing(page).waitFor();
      await open.fire('zuvor:deeplink', { url });
      await open.fire('zuvor:deeplink', { url });
      await signedIn(page).waitFor();
      await deliveredAll(open);
      expect(await ticketSignIns(page)).toBe(1);
      expect(focusRequests(open)).toBe(2);
    } finally {
      await open.close();
    }
  });

  it('an expired ticket shows why, and "Try again" leads back to the landing screen', async () => {
    const url = 'zuvor://auth-callback?sign_in_token=tkt_old';
    const open = await openMain(keyring(), {
      tickets: {
        tkt_old: {
          error: {
            code: 'ticket_expired',
            message: 'Ticket expired',
            longMessage: 'The ticket has expired.',
          },
        },
      },
    });
    try {
      const { page } = open;
      await landing(page).waitFor();
      await open.fire('zuvor:deeplink', { url });
      await page.getByRole('heading', { name: 'Sign-in failed' }).waitFor();
      await page
        .getByText('This sign-in link was already used or expired. Please try signing in again.')
        .waitFor();
      // The failure is reported without the ticket (a one-time credential).
      await expect
        .poll(() =>
          ingestedEvents(rig.ingest.envelopes).filter(
            (e) => (e.tags as Record<string, unknown>)?.failure === 'sso_callback_ticket_failure',
          ),
        )
        .toHaveLength(1);
      expect(rig.ingest.envelopes.map((e) => e.text).join('\n')).not.toContain('tkt_old');
      await page.keyboard.press('Enter');
      await landing(page).waitFor();
      expect(await page.evaluate(() => location.hash)).toBe('#/');
    } finally {
      await open.close();
    }
  });
});

describe('one-time code', () => {
  it('an unknown e-mail signs up, and the code completes it', async () => {
    const session = rig.backend.auth.sessionToken('user_new');
    const open = await openMain(keyring(), {
      signUps: [{ email: 'new@example.test', code: '123456', sessionToken: session }],
    });
    try {
      const { page } = open;
      await landing(page).waitFor();
      await page.getByRole('button', { name: 'Email me a one-time code instead' }).click();
      await page.getByLabel('Email', { exact: true }).fill('new@example.test');
      await page.getByRole('button', { name: 'Send code' }).click();
      const code = page.getByLabel('6-digit code (check your email)');
      await code.waitFor();
      expect(await page.getByLabel('Email', { exact: true }).isDisabled()).toBe(true);
      expect(await code.evaluate((e) => e === document.activeElement)).toBe(true);
      await page.keyboard.type('123456');
      await page.keyboard.press('Enter');
      await signedIn(page).waitFor();
      expect((await fakeCalls(page)).map((c) => c.op)).toEqual(
        expect.arrayContaining([
          'signUp.create',
          'signUp.attemptEmailAddressVerification',
          'setActive',
        ]),
      );
    } finally {
      await open.close();
    }
  });

  it('an expired service session shows its message and no code field', async () => {
    const open = await openMain(keyring(), { sessionExpired: true });
    try {
      const { page } = open;
      await landing(page).waitFor();
      await page.getByRole('button', { name: 'Email me a one-time code instead' }).click();
      await page.getByLabel('Email', { exact: true }).fill('someone@example.test');
      await page.getByRole('button', { name: 'Send code' }).click();
      await page.getByText('Your previous session expired. Please try again.').waitFor();
      expect(await page.getByLabel('6-digit code (check your email)').count()).toBe(0);
      expect((await fakeCalls(page)).map((c) => c.op)).toContain('signOut');
    } finally {
      await open.close();
    }
  });
});
