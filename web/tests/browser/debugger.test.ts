// The debugger window beside the main window: the main page's shortcut asks
// for it, its snapshots come from the main page's caches, storage, clicks
// and cache events, and no secret the main page holds reaches it.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, startRig, until, type Rig } from './support/rig';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

// A JWT as the backend hands them out, kept by the page under a key that
// names no secret.
const jwt =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyX2RlYnVnIiwiZXhwIjoxOTAwMDAwMDAwfQ.ZGVidWdnZXItc2lnbmF0dXJl';
const innocentKey = 'zuvor-last-note';

describe('the debugger window', () => {
  it.each(['light', 'dark'] as const)(
    'opens on Ctrl+Shift+D and shows the main page without its secrets (%s)',
    async (colorScheme) => {
      const program = `debugger-${colorScheme}`;
      const main = await rig.open({
        path: '/index.html',
        label: 'main',
        program,
        colorScheme,
        answers: { show_debugger_window: { json: null } },
        initScripts: [
          `localStorage.setItem(${JSON.stringify(innocentKey)}, ${JSON.stringify(jwt)});`,
        ],
      });
      await main.page.waitForSelector('[data-zuvor-page="app-root"]');
      await main.page.keyboard.press('Control+Shift+KeyD');
      await until(() => main.calls.some((c) => c.command === 'show_debugger_window'), {
        what: 'show_debugger_window from the shortcut',
      });

      // What the native side opens for it.
      const debug = await rig.open({
        path: '/index.html?debugger=1',
        label: 'debugger',
        program,
        colorScheme,
      });
      const page = debug.page;
      await expect
        .poll(() => page.locator('[data-zuvor-part="debugger-status"]').textContent())
        .toMatch(/^updated /);

      // A write and a click in the main page after the debugger opened.
      await main.page.evaluate(() => localStorage.setItem('zuvor-probe', '{"a":1}'));
      await main.page.mouse.click(20, 20);

      await page.getByPlaceholder('Filter caches, keys, tags...').fill(innocentKey);
      await expect
        .poll(() => page.locator('[data-zuvor-part="debugger-count"]').textContent())
        .toMatch(/^1 \/ \d+$/);
      await page.locator('[data-zuvor-part="debugger-row"]').first().click();
      await expect
        .poll(() => page.locator('[data-zuvor-part="debugger-value"]').textContent())
        .toBe('[redacted]');
      await expect
        .poll(() => page.locator('[data-zuvor-part="debugger-detail"]').textContent())
        .toContain('existing browser storage; original write time is not available');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifactsDir, `debugger-cache-${colorScheme}.png`) });

      // The rows of the page's own caches are there too.
      await page.getByPlaceholder('Filter caches, keys, tags...').fill('');
      const names = await page
        .locator('[data-zuvor-part="debugger-row"] td:first-child')
        .allTextContents();
      expect(names).toEqual(expect.arrayContaining(['backend-edge-cache', 'localStorage']));

      await page.getByRole('tab', { name: 'Cache Events' }).click();
      await expect.poll(() => page.locator('tbody').textContent()).toContain('zuvor-probe');
      await page.getByRole('tab', { name: 'Clicks' }).click();
      await expect.poll(() => page.locator('tbody tr').count()).toBeGreaterThan(0);
      await page.screenshot({ path: join(artifactsDir, `debugger-clicks-${colorScheme}.png`) });

      // Nothing the debugger was sent, nor anything it shows, holds the token.
      const answers = debug.received.filter((r) => r.event === 'zuvor:debugger:snapshot-response');
      expect(answers.length).toBeGreaterThan(0);
      expect(JSON.stringify(answers)).not.toContain(jwt);
      expect(await page.content()).not.toContain(jwt);
      await debug.close();
      await main.close();
    },
  );

  it('waits for the main window while there is none', async () => {
    const debug = await rig.open({
      path: '/index.html?debugger=1',
      label: 'debugger',
      program: 'debugger-alone',
    });
    await until(
      () =>
        debug.calls.filter(
          (c) =>
            c.command === '__event_emit' &&
            (c.args as { event: string }).event === 'zuvor:debugger:snapshot-request',
        ).length >= 2,
      { what: 'two snapshot requests' },
    );
    expect(await debug.page.locator('[data-zuvor-part="debugger-status"]').textContent()).toBe(
      'waiting for main window...',
    );
    expect(await debug.page.getByRole('button', { name: 'Copy JSON' }).isDisabled()).toBe(true);
    expect(await debug.page.locator('[data-zuvor-part="debugger-detail"]').textContent()).toBe(
      'Select a cache row.',
    );
    await debug.close();
  });
});
