// Where a signed-in user starts a capture: the New Zuvo button in the main
// window's header and the menu it opens, the capture launcher, and the
// hotkeys and tray items that reach the main page. Each offers the same
// actions; an action whose flow the program does not have yet is disabled
// in every list and, asked for by a hotkey, says so and starts nothing.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { captureCatalogue, unavailableText, unbuiltLeaves } from '../../src/capture/catalogue';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { openSignedInMain } from './support/signedIn';
import { viewportFor, type WindowState } from './support/windows';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

const leaves = captureCatalogue.flatMap((group) => group.leaves.map((leaf) => leaf.id));
const argsOf = (page: OpenPage, command: string) =>
  page.calls.filter((c) => c.command === command).map((c) => c.args);

let users = 0;
const main = (windowState: WindowState, colorScheme: 'light' | 'dark' = 'light') =>
  openSignedInMain(
    rig,
    `entries_${++users}`,
    { pick_import_file: { json: null } },
    { windowState, colorScheme },
  );

describe('the New Zuvo button of the main window', () => {
  const cases = (['size', 'min'] as const).flatMap((windowState) =>
    (['light', 'dark'] as const).map((theme) => ({ windowState, theme })),
  );
  it.each(cases)(
    'opens the menu, every row of which can be reached and chosen ($windowState window, $theme)',
    async ({ windowState, theme }) => {
      const open = await main(windowState, theme);
      try {
        const { page } = open;
        const { width, height } = viewportFor('main', windowState);
        const button = page.locator('header [data-zuvor-part="new-zuvo"]');
        await button.waitFor();
        expect((await button.textContent())?.replace(/\s+/g, ' ').trim()).toBe('New Zuvo ▾');
        const box = (await button.boundingBox())!;
        expect(box.x + box.width).toBeLessThanOrEqual(width);
        await button.hover();
        await expect
          .poll(() => page.getByRole('tooltip').textContent())
          .toBe('New Zuvo (Ctrl+Shift+K)');

        await button.click();
        const menu = page.locator('[data-zuvor-part="new-zuvo-menu"]');
        await menu.waitFor();
        expect(await button.getAttribute('aria-expanded')).toBe('true');
        // The button's name does not lie over the menu it opened.
        expect(await page.getByRole('tooltip').count()).toBe(0);
        await page.screenshot({
          path: join(artifactsDir, `new-zuvo-menu-${windowState}-${theme}.png`),
        });
        // Each row, scrolled to, lies inside the window; the rows that
        // cannot run here are disabled.
        for (const id of leaves) {
          const row = menu.locator(`[data-zuvor-leaf="${id}"]`);
          await row.scrollIntoViewIfNeeded();
          const r = (await row.boundingBox())!;
          expect(r.y).toBeGreaterThanOrEqual(0);
          expect(r.y + r.height).toBeLessThanOrEqual(height);
          expect(await row.isDisabled(), id).toBe(unbuiltLeaves.has(id));
        }
        // The last row is reached and runs its flow; the menu closes.
        await menu.locator('[data-zuvor-leaf="import"]').click();
        await expect.poll(() => argsOf(open, 'pick_import_file').length).toBe(1);
        await menu.waitFor({ state: 'detached' });
        expect(await button.getAttribute('aria-expanded')).toBe('false');

        // A second press of the button closes what the first opened.
        await button.click();
        await menu.waitFor();
        await button.click();
        await menu.waitFor({ state: 'detached' });
      } finally {
        await open.close();
      }
    },
  );
});

describe('actions whose flow is not there yet', () => {
  it('are disabled in the capture launcher, and a click on one hands nothing on', async () => {
    const launcher = await rig.open({
      path: '/index.html?overlay=capture-launcher',
      label: 'capture-launcher',
    });
    try {
      const { page } = launcher;
      await page.locator('[data-zuvor-leaf]').first().waitFor();
      for (const id of leaves) {
        const row = page.locator(`[data-zuvor-leaf="${id}"]`);
        expect(await row.isDisabled(), id).toBe(unbuiltLeaves.has(id));
      }
      for (const id of unbuiltLeaves) {
        await page.locator(`[data-zuvor-leaf="${id}"]`).click({ force: true });
      }
      await page.locator('[data-zuvor-leaf="image.capture.region"]').click();
      await expect.poll(() => argsOf(launcher, 'close_capture_launcher').length).toBe(1);
      expect(argsOf(launcher, 'trigger_capture_from_launcher')).toEqual([
        { leafId: 'image.capture.region' },
      ]);
    } finally {
      await launcher.close();
    }
  });

  it.each([...unbuiltLeaves])(
    'asked for by a hotkey or the tray (%s), say so in the main window and start nothing',
    async (id) => {
      const open = await main('size');
      try {
        const before = open.calls.length;
        await open.page.evaluate(
          (leaf) =>
            (window as { __zuvorHotkeyCapture?: (id: string) => void }).__zuvorHotkeyCapture!(leaf),
          id,
        );
        await expect.poll(() => open.toasts('capture-toast')).toEqual([unavailableText(id)]);
        const asked = open.calls
          .slice(before)
          .map((c) => c.command)
          .filter((command) => !command.startsWith('http_backend_request'));
        // Nothing that would start a capture: no picker, no recorder.
        expect(asked.filter((command) => /picker|record|camera|audio/.test(command))).toEqual([]);
      } finally {
        await open.close();
      }
    },
  );
});
