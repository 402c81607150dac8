// The main window once signed in: the gates, the frame and its account
// menu, the native listeners and the taskbar, against the fake backend.
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { connectStorage } from '../../../tests/fake-backend/storage.mjs';
import type { HarnessAccount, ShellOptions } from './harness/shell';
import { artifactsDir, startRig, type OpenOptions, type OpenPage, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});
afterEach(() => {
  rig.backend.reset();
});

function account(id: string, fields: Record<string, unknown> = {}): HarnessAccount {
  const email = `${id}@example.test`;
  const token = rig.backend.signIn({ id, email, ...fields });
  return { id, email, displayName: null, avatarUrl: null, needsReauth: false, token };
}

async function openShell(
  options: ShellOptions,
  extra: Partial<OpenOptions> & { hash?: string } = {},
): Promise<OpenPage> {
  const open = await rig.open({
    path: `/tests/browser/harness/index.html${extra.hash ?? ''}`,
    ...extra,
    answers: {
      tray_forget_zuvo: { json: null },
      cleanup_legacy_device_token: { json: null },
      ...extra.answers,
    },
  });
  await open.page.evaluate((o) => window.__harness!.showShell(o), options);
  return open;
}

const hashOf = (open: OpenPage) => open.page.evaluate(() => window.location.hash);
// What the page asked of the session, without the profile syncs of focus changes.
const sessionLog = async (open: OpenPage) =>
  (await open.page.evaluate(() => window.__harness!.sessionLog())).filter(
    ([action]) => action !== 'syncActiveProfile',
  );
const emitted = (open: OpenPage, event: string) =>
  open.calls
    .filter((c) => c.command === '__event_emit' && (c.args as { event: string }).event === event)
    .map((c) => (c.args as { payload: unknown }).payload);

async function shot(open: OpenPage, name: string) {
  await open.page.evaluate(() => document.fonts.ready);
  await open.page.screenshot({ path: join(artifactsDir, name) });
}

describe('storage gate and onboarding', () => {
  it('sends a user without storage to onboarding from any route, and lets them through once connected', async () => {
    const user = account('u_new', { hasStorageConnection: false, hasOpenAiKey: false });
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: '#/settings' });
    try {
      const { page } = open;
      await page.getByRole('heading', { name: 'Get started' }).waitFor();
      expect(await hashOf(open)).toBe('#/onboarding');
      await page.getByText('Signed in as').waitFor();
      expect(await page.getByText('u_new@example.test').count()).toBe(1);
      const proceed = page.getByRole('button', { name: 'Continue →' });
      expect(await proceed.isDisabled()).toBe(true);

      // A rejected key leaves the storage row as it was.
      await page.getByRole('button', { name: 'Add key' }).click();
      const keyField = page.getByLabel('OpenAI API key');
      await keyField.fill('   ');
      expect(await page.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
      await keyField.fill('not-a-key');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByText('Key invalid. Check it and try again').waitFor();
      await keyField.fill('sk-test-123');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByRole('button', { name: 'Add key' }).waitFor({ state: 'detached' });
      expect(
        rig.backend.seen({ method: 'PUT', path: '/api/user/openai-key' }).at(-1)!.json,
      ).toEqual({
        key: 'sk-test-123',
      });
      expect(await proceed.isDisabled()).toBe(true);

      await page.getByRole('button', { name: 'Connect Google Drive' }).click();
      await expect.poll(() => open.desktop.opened.length).toBe(1);
      const consent = open.desktop.opened[0]!;
      expect(new URL(consent).pathname).toBe('/oauth/google/consent');
      // The user finishes in the browser and comes back to the window.
      const done = await fetch(
        rig.backend.origin + new URL(consent).pathname + new URL(consent).search,
      );
      expect(done.status).toBe(200);
      await open.fire('zuvor:window:focus-changed', { focused: true });
      await page
        .getByRole('button', { name: 'Connect Google Drive' })
        .waitFor({ state: 'detached' });
      expect(await proceed.isDisabled()).toBe(false);
      // Seeing the connection never continues by itself.
      expect(await hashOf(open)).toBe('#/onboarding');

      await proceed.click();
      await page.locator('[data-zuvor-page="library"]').waitFor();
      expect(await hashOf(open)).toBe('#/');
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.locator('[data-zuvor-page="settings"]').waitFor();
    } finally {
      await open.close();
    }
  });

  it('lets a user whose storage is a bucket connect it from onboarding and continue', async () => {
    const user = account('u_onboard_s3', { hasStorageConnection: false });
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: '#/settings' });
    try {
      const { page } = open;
      await page.getByRole('heading', { name: 'Get started' }).waitFor();
      const proceed = page.getByRole('button', { name: 'Continue →' });
      await page.getByRole('button', { name: 'Connect S3 bucket' }).click();
      const form = page.getByRole('dialog', { name: 'Connect S3 bucket' });
      await form.getByLabel('Access Key ID').fill('AKIA-ONBOARD');
      await form.getByLabel('Secret Access Key').fill('onboard-secret');
      await form.getByLabel('Endpoint URL').fill('http://127.0.0.1:9000');
      await form.getByLabel('Bucket name').fill('missing');
      const connect = form.getByRole('button', { name: 'Connect', exact: true });
      // A refusal keeps the form open with its text, and storage not done.
      await connect.click();
      await form.getByText('Bucket not found. Check the bucket name and endpoint.').waitFor();
      expect(await proceed.isDisabled()).toBe(true);
      await form.getByLabel('Bucket name').fill('zuvos');
      await connect.click();
      await form.waitFor({ state: 'detached' });
      expect(
        rig.backend.seen({ method: 'POST', path: '/api/storage/connections/s3' }).at(-1)!.json,
      ).toEqual({
        accessKeyId: 'AKIA-ONBOARD',
        secretAccessKey: 'onboard-secret',
        endpoint: 'http://127.0.0.1:9000',
        region: 'us-east-1',
        bucket: 'zuvos',
      });
      // The backend checked the bucket: the row is done without a focus
      // change or a poll's wait, and only Continue leaves.
      await page.getByRole('button', { name: 'Connect S3 bucket' }).waitFor({ state: 'detached' });
      expect(await proceed.isDisabled()).toBe(false);
      expect(await hashOf(open)).toBe('#/onboarding');
      await proceed.click();
      await page.locator('[data-zuvor-page="library"]').waitFor();
      expect(await hashOf(open)).toBe('#/');
    } finally {
      await open.close();
    }
  });

  it.each(['light', 'dark'] as const)('onboarding screenshot, %s', async (colorScheme) => {
    const user = account('u_shot', { hasStorageConnection: false, email: 'dana@example.test' });
    const open = await openShell({ accounts: [user], activeId: user.id }, { colorScheme });
    try {
      await open.page.getByRole('heading', { name: 'Get started' }).waitFor();
      await open.page.getByText('dana@example.test').waitFor();
      await shot(open, `onboarding-${colorScheme}.png`);
    } finally {
      await open.close();
    }
  });

  it('connects an S3 bucket on the connect page, mapping the refusals to their texts', async () => {
    const user = account('u_s3');
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: '#/connect' });
    try {
      const { page } = open;
      await page.getByRole('heading', { name: 'Connect storage' }).waitFor();
      await page
        .getByRole('button', { name: 'Why is this safe? How does Zuvor access my Drive?' })
        .click();
      await page.getByText('The short version:').waitFor();
      await page.getByRole('button', { name: 'Connect S3 bucket' }).click();
      const form = page.getByRole('dialog', { name: 'Connect S3 bucket' });
      const connect = form.getByRole('button', { name: 'Connect', exact: true });
      await form.getByLabel('Access Key ID').fill('AKIA1');
      await form.getByLabel('Secret Access Key').fill('secret');
      await form.getByLabel('Bucket name').fill('   ');
      expect(await connect.isDisabled()).toBe(true);
      await form.getByLabel('Bucket name').fill('missing');
      await form.getByLabel('Display name (optional)').fill('   ');
      await connect.click();
      await form.getByText('Bucket not found. Check the bucket name and endpoint.').waitFor();
      await form.getByLabel('Endpoint URL').fill('https://unreachable.test');
      await connect.click();
      await form.getByText("Couldn't reach the endpoint. Check the URL and try again.").waitFor();
      await form.getByLabel('Endpoint URL').fill('https://s3.example.test');
      await form.getByLabel('Bucket name').fill('zuvos');
      await connect.click();
      await page.locator('[data-zuvor-page="library"]').waitFor();
      const posted = rig.backend.seen({ method: 'POST', path: '/api/storage/connections/s3' });
      expect(posted.at(-1)!.json).toEqual({
        accessKeyId: 'AKIA1',
        secretAccessKey: 'secret',
        endpoint: 'https://s3.example.test',
        region: 'us-east-1',
        bucket: 'zuvos',
      });
    } finally {
      await open.close();
    }
  });

  it('keeps polling the connect page while only revoked connections exist', async () => {
    const user = account('u_drive');
    connectStorage(rig.backend, user.id, { revoked: true });
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: '#/connect' });
    try {
      const { page } = open;
      await page.getByRole('button', { name: 'Connect Google Drive' }).click();
      await page.getByText('Checking for connection every 2s…').waitFor();
      const lists = () =>
        rig.backend.seen({ method: 'GET', path: '/api/storage/connections' }).length;
      await expect.poll(lists).toBeGreaterThanOrEqual(2);
      expect(await hashOf(open)).toBe('#/connect');
      connectStorage(rig.backend, user.id);
      await page.locator('[data-zuvor-page="library"]').waitFor();
    } finally {
      await open.close();
    }
  });
});

// A request the network failed: the program's failure text carries the
// transfer layer's tag ("[zuvor_error_kind=… attempts=…]"), which is for the
// pages' decisions and reports, never for the screen.
describe('failures on the screens a user reads', () => {
  const screens: Array<{
    name: string;
    user: Record<string, unknown>;
    hash: string;
    fault: { method: string; path: string };
    act: (page: Page) => Promise<void>;
    shown: (page: Page) => Locator;
    text: RegExp;
  }> = [
    {
      name: 'onboarding, connecting Google Drive',
      user: { hasStorageConnection: false },
      hash: '#/onboarding',
      fault: { method: 'GET', path: '/api/storage/connections/google/start' },
      act: (page) => page.getByRole('button', { name: 'Connect Google Drive' }).click(),
      shown: (page) => page.getByRole('alert'),
      text: /^Couldn't open the Google sign-in: GET \/api\/storage\/connections\/google\/start failed: .*io: /,
    },
    {
      name: 'onboarding, saving the OpenAI key',
      user: { hasStorageConnection: false },
      hash: '#/onboarding',
      fault: { method: 'PUT', path: '/api/user/openai-key' },
      act: async (page) => {
        await page.getByRole('button', { name: 'Add key' }).click();
        await page.getByLabel('OpenAI API key').fill('sk-test-123');
        await page.getByRole('button', { name: 'Save' }).click();
      },
      shown: (page) => page.getByRole('alert'),
      text: /^Couldn't save the key: PUT \/api\/user\/openai-key failed: .*io: /,
    },
    {
      name: 'onboarding, the bucket form',
      user: { hasStorageConnection: false },
      hash: '#/onboarding',
      fault: { method: 'POST', path: '/api/storage/connections/s3' },
      act: (page) => fillBucketForm(page),
      shown: (page) => page.getByRole('dialog', { name: 'Connect S3 bucket' }).getByRole('alert'),
      text: /^POST \/api\/storage\/connections\/s3 failed: .*io: /,
    },
    {
      name: 'the connect page, Google Drive',
      user: {},
      hash: '#/connect',
      fault: { method: 'GET', path: '/api/storage/connections/google/start' },
      act: (page) => page.getByRole('button', { name: 'Connect Google Drive' }).click(),
      shown: (page) => page.getByText(/^Failed: /),
      text: /^Failed: GET \/api\/storage\/connections\/google\/start failed: .*io: /,
    },
    {
      name: 'the problem report',
      user: {},
      hash: '#/settings',
      fault: { method: 'POST', path: '/api/feedback' },
      act: async (page) => {
        await page.getByRole('button', { name: 'Report a problem' }).click();
        const dialog = page.getByRole('dialog', { name: 'Report a problem' });
        await dialog.getByLabel('What happened?').fill('The library is empty');
        await dialog.getByRole('button', { name: 'Send' }).click();
      },
      shown: (page) => page.getByRole('dialog', { name: 'Report a problem' }).getByRole('alert'),
      text: /^POST \/api\/feedback failed: .*io: /,
    },
  ];
  it.each(screens)('$name says what failed without the tag', async (screen) => {
    const user = account(`u_tag_${screens.indexOf(screen)}`, screen.user);
    rig.backend.fault({ ...screen.fault, reset: true });
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: screen.hash });
    try {
      const { page } = open;
      await screen.act(page);
      const shown = screen.shown(page);
      await shown.waitFor();
      const text = (await shown.textContent()) ?? '';
      expect(text).toMatch(screen.text);
      expect(text).not.toMatch(/zuvor_error_kind|\[|\]/);
      expect(await page.locator('body').textContent()).not.toContain('zuvor_error_kind');
    } finally {
      await open.close();
    }
  });
});

async function fillBucketForm(page: Page) {
  await page.getByRole('button', { name: 'Connect S3 bucket' }).click();
  const form = page.getByRole('dialog', { name: 'Connect S3 bucket' });
  await form.getByLabel('Access Key ID').fill('AKIA1');
  await form.getByLabel('Secret Access Key').fill('secret');
  await form.getByLabel('Bucket name').fill('zuvos');
  await form.getByRole('button', { name: 'Connect', exact: true }).click();
}

describe('health gate', () => {
  it('covers the window while the backend is down and recovers on "Retry now"', async () => {
    const user = account('u_health');
    rig.backend.fault({ path: '/healthz', status: 503 });
    const open = await openShell({ accounts: [user], activeId: user.id });
    try {
      const { page } = open;
      await page.getByRole('heading', { name: "Can't reach Zuvor" }).waitFor();
      await page.getByText('Last error: HTTP 503').waitFor();
      await page.getByText('api.zuvor.test', { exact: false }).first().waitFor();
      await page.getByText('every 5s').waitFor();
      rig.backend.faults.length = 0;
      await page.getByRole('button', { name: 'Retry now' }).click();
      await page.locator('.zuvor-shell-header').waitFor();
      expect(await page.getByRole('heading', { name: "Can't reach Zuvor" }).count()).toBe(0);

      // The browser going offline shows it at once, whatever the auth state.
      await page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await page.getByText('Last error: Network offline').waitFor();
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await page.locator('.zuvor-shell-header').waitFor();
    } finally {
      await open.close();
    }
  });

  it.each(['light', 'dark'] as const)('offline screen screenshot, %s', async (colorScheme) => {
    rig.backend.fault({ path: '/healthz', status: 502 });
    const open = await openShell({ accounts: [], activeId: null }, { colorScheme });
    try {
      await open.page.getByText('Last error: HTTP 502').waitFor();
      await shot(open, `offline-${colorScheme}.png`);
    } finally {
      await open.close();
    }
  });
});

describe('native listeners', () => {
  it('opens settings and the shortcuts tab from the tray', async () => {
    const user = account('u_tray');
    const open = await openShell({ accounts: [user], activeId: user.id });
    try {
      await open.page.locator('[data-zuvor-page="library"]').waitFor();
      await open.fire('tray:open-settings');
      await open.page.locator('[data-zuvor-page="settings"]').waitFor();
      expect(await hashOf(open)).toBe('#/settings');
      await open.fire('tray:open-shortcuts');
      await expect.poll(() => hashOf(open)).toBe('#/settings?tab=shortcuts');
      // The profile is synced on mount (and on focus), not again after each
      // reload of the record the sync itself causes.
      const syncs = (await open.page.evaluate(() => window.__harness!.sessionLog())).filter(
        ([action]) => action === 'syncActiveProfile',
      );
      expect(syncs.length).toBeGreaterThanOrEqual(1);
      expect(syncs.length).toBeLessThanOrEqual(2);
    } finally {
      await open.close();
    }
  });

  it('discards a share for the panel: deleted at the backend, forgotten by the tray, answered', async () => {
    const user = account('u_discard');
    const share = rig.backend.addShare({ ownerId: user.id });
    const open = await openShell({ accounts: [user], activeId: user.id });
    try {
      const { page } = open;
      await page.locator('[data-zuvor-page="library"]').waitFor();
      await page.evaluate(() => {
        const seen: unknown[] = [];
        (window as unknown as { __discarded: unknown[] }).__discarded = seen;
        window.addEventListener('zuvor:share-discarded', (e) =>
          seen.push((e as CustomEvent).detail),
        );
      });
      const viewerUrl = `${rig.backend.origin}/v/${share.id}`;
      await open.fire('zuvor:discard-share-from-hud', {
        shareId: share.id,
        viewerUrl,
        requestId: 'r1',
      });
      await expect
        .poll(() => emitted(open, 'zuvor:discard-share-from-hud-result'))
        .toEqual([{ requestId: 'r1', ok: true }]);
      expect(rig.backend.seen({ method: 'DELETE', path: `/api/shares/${share.id}` })).toHaveLength(
        1,
      );
      expect(open.calls.filter((c) => c.command === 'tray_forget_zuvo').map((c) => c.args)).toEqual(
        [{ viewerUrl }],
      );
      expect(
        await page.evaluate(() => (window as unknown as { __discarded: unknown[] }).__discarded),
      ).toEqual([{ shareId: share.id }]);

      // A share the backend does not know: the panel hears the failure.
      await open.fire('zuvor:discard-share-from-hud', { shareId: 'nope_123', requestId: 'r2' });
      await expect.poll(() => emitted(open, 'zuvor:discard-share-from-hud-result').length).toBe(2);
      expect(emitted(open, 'zuvor:discard-share-from-hud-result')[1]).toMatchObject({
        requestId: 'r2',
        ok: false,
        error: expect.any(String),
      });
      expect(open.calls.filter((c) => c.command === 'tray_forget_zuvo')).toHaveLength(1);
    } finally {
      await open.close();
    }
  });

  it('drives the taskbar progress and badge from the pending captures, across windows', async () => {
    const user = account('u_up');
    const key = `zuvor.pendingCaptures.v1::${user.id}`;
    const now = Date.now();
    const entries = [
      {
        localId: 'a',
        contentType: 'video/mp4',
        phase: 'uploading',
        totalBytes: 200,
        uploadedBytes: 100,
        updatedAt: now,
      },
      { localId: 'b', contentType: 'video/mp4', phase: 'creating', updatedAt: now },
      { localId: 'c', contentType: 'image/png', phase: 'processing', updatedAt: now },
      { localId: 'd', contentType: 'image/png', phase: 'ready', updatedAt: now },
      // Stale: not touched for 31 minutes.
      { localId: 'e', contentType: 'video/mp4', phase: 'uploading', updatedAt: now - 31 * 60_000 },
    ];
    const open = await openShell(
      { accounts: [user], activeId: user.id },
      {
        initScripts: [
          `localStorage.setItem(${JSON.stringify(key)}, ${JSON.stringify(JSON.stringify(entries))})`,
        ],
      },
    );
    try {
      await open.page.locator('[data-zuvor-page="library"]').waitFor();
      await expect
        .poll(() => ({ ...open.desktop.windows.main }))
        .toMatchObject({ progress: { status: 'normal', progress: 50 }, badge: 3 });
      const stored = JSON.parse((await open.page.evaluate((k) => localStorage.getItem(k), key))!);
      expect(stored.map((e: { localId: string }) => e.localId)).toEqual(['a', 'b', 'c', 'd']);

      // Another window of the program finishes them.
      const other = await open.context.newPage();
      await other.goto(`${rig.origin}/tests/browser/harness/index.html`);
      await other.evaluate(([k, list]) => localStorage.setItem(k, JSON.stringify(list)), [
        key,
        [{ localId: 'd', contentType: 'image/png', phase: 'ready', updatedAt: now }],
      ] as const);
      await expect
        .poll(() => ({ ...open.desktop.windows.main }))
        .toMatchObject({ progress: { status: 'none' }, badge: null });
    } finally {
      await open.close();
    }
  });
});

describe('frame and account menu', () => {
  it('switches, removes and signs out', async () => {
    const ada = account('ada');
    const bo = account('bo');
    const cy = { ...account('cy'), needsReauth: true };
    const open = await openShell({ accounts: [ada, bo, cy], activeId: ada.id });
    try {
      const { page } = open;
      const trigger = () => page.locator('.zuvor-account-trigger');
      await page.locator('[data-zuvor-page="library"]').waitFor();
      await expect.poll(() => trigger().getAttribute('aria-label')).toBe('ada@example.test');
      expect(await page.getByRole('button', { name: 'Admin' }).count()).toBe(0);

      // An account that must sign in again starts the add-account flow.
      await trigger().click();
      await page.getByText('Switch to').waitFor();
      await page.getByRole('menuitem', { name: /cy@example\.test/ }).click();
      await expect.poll(() => sessionLog(open)).toEqual([['signOutService'], ['setAdding', true]]);
      await page.locator('[data-zuvor-screen="sign-in"]').waitFor();
    } finally {
      await open.close();
    }
  });

  it('switches to another account, removes one and signs out keeping the sign-in session', async () => {
    const ada = account('ada2', { role: 'admin' });
    const bo = account('bo2');
    const cy = account('cy2');
    const open = await openShell({ accounts: [ada, bo, cy], activeId: ada.id });
    try {
      const { page } = open;
      const trigger = page.locator('.zuvor-account-trigger');
      await page.getByRole('button', { name: 'Admin' }).waitFor();
      await trigger.click();
      await page.getByRole('menuitem', { name: /bo2@example\.test/ }).click();
      await expect.poll(() => trigger.getAttribute('aria-label')).toBe('bo2@example.test');
      expect(await page.getByRole('button', { name: 'Admin' }).count()).toBe(0);

      await trigger.click();
      await page.getByRole('button', { name: 'Remove cy2@example.test' }).click();
      await page.keyboard.press('Escape');
      await page.locator('.zuvor-menu').waitFor({ state: 'detached' });

      await trigger.click();
      expect(await page.getByRole('menuitem', { name: /cy2@example\.test/ }).count()).toBe(0);
      await page.getByRole('menuitem', { name: 'Sign out of bo2@example.test' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Sign out of Zuvor?' });
      await dialog
        .getByText('Sign out of bo2@example.test? Your other account stays signed in.')
        .waitFor();
      await dialog.getByRole('button', { name: 'Sign out' }).click();
      await expect.poll(() => trigger.getAttribute('aria-label')).toBe('ada2@example.test');
      expect(await sessionLog(open)).toEqual([
        ['switchAccount', 'bo2'],
        ['removeAccount', 'cy2'],
        ['signOutActive', 'bo2'],
      ]);
    } finally {
      await open.close();
    }
  });

  it('sends a problem report with its diagnostics and shows the reference', async () => {
    const user = account('u_report');
    const open = await openShell({ accounts: [user], activeId: user.id }, { hash: '#/settings' });
    try {
      const { page } = open;
      await page.locator('[data-zuvor-page="settings"]').waitFor();
      await page.getByRole('button', { name: 'Report a problem' }).click();
      const dialog = page.getByRole('dialog', { name: 'Report a problem' });
      await dialog.getByLabel('What happened?').fill('  The library is empty  ');
      await dialog.getByLabel(/What did you expect instead/).fill('   ');
      await dialog.getByRole('button', { name: 'Send' }).click();
      await dialog.getByText("Thanks, it's logged as fb_1. We read every report.").waitFor();
      const sent = rig.backend.seen({ method: 'POST', path: '/api/feedback' }).at(-1)!
        .json as Record<string, unknown>;
      expect(sent).toMatchObject({
        kind: 'bug',
        description: 'The library is empty',
        expected: null,
        clientRequestId: expect.stringMatching(/^[0-9a-f-]{36}$/),
        diagnostics: { surface: 'desktop', route: '/settings', appVersion: expect.any(String) },
      });
    } finally {
      await open.close();
    }
  });

  it.each(['light', 'dark'] as const)(
    'frame screenshot with the account menu, %s',
    async (colorScheme) => {
      const ada = account('ada3', { email: 'ada@example.test', role: 'admin' });
      const bo = account('bo3', { email: 'bo@example.test' });
      const open = await openShell(
        { accounts: [ada, { ...bo, email: 'bo@example.test' }], activeId: ada.id },
        { colorScheme },
      );
      try {
        const { page } = open;
        await page.getByRole('button', { name: 'Admin' }).waitFor();
        await shot(open, `frame-${colorScheme}.png`);
        await page.locator('.zuvor-account-trigger').click();
        await page.getByText('Switch to').waitFor();
        await shot(open, `frame-account-menu-${colorScheme}.png`);
      } finally {
        await open.close();
      }
    },
  );

  it.each(['light', 'dark'] as const)('error screen screenshot, %s', async (colorScheme) => {
    const open = await rig.open({ path: '/tests/browser/harness/index.html', colorScheme });
    try {
      await open.page.evaluate(() => window.__harness!.showCrash());
      await open.page.getByRole('heading', { name: 'Zuvor hit a problem' }).waitFor();
      await open.page.getByLabel('What were you doing?').waitFor();
      await shot(open, `error-screen-${colorScheme}.png`);
    } finally {
      await open.close();
    }
  });
});
