import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { dsn } from './support/build';
import { artifactsDir, startRig, type Rig } from './support/rig';
import { ingestedEvents } from './support/servers';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(() => {
  rig.ingest.envelopes.length = 0;
  rig.pages.overrides.length = 0;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// Long enough for a beacon that was going to be sent to arrive.
const quiet_ms = 1000;

const failure = 'build value ZUVOR_UNDEFINED was never defined';

// The library bundle throws while it is evaluated, before the entry module runs.
function breakModuleEvaluation() {
  rig.pages.overrides.push({
    key: /^\/assets\/vendor-[\w-]+\.js$/,
    rewrite: (text) => `throw new ReferenceError(${JSON.stringify(failure)});\n${text}`,
  });
}

// Throws outside any handler, from a timer of the page.
async function throwLater(page: import('playwright-core').Page, kind: 'error' | 'rejection') {
  await page.evaluate((k) => {
    setTimeout(() => {
      if (k === 'error') throw new Error('later failure');
      void Promise.reject(new Error('later rejection'));
    }, 0);
  }, kind);
}

describe('bootstrap guard', () => {
  it('shows the crash screen and sends one fatal envelope when a module fails to evaluate', async () => {
    breakModuleEvaluation();
    const open = await rig.open({ path: '/index.html', waitForSurface: false });
    try {
      const { page } = open;
      await page.getByText('Zuvor failed to load.').waitFor();
      await expect.poll(() => rig.ingest.envelopes.length).toBe(1);

      const [envelope] = rig.ingest.envelopes;
      expect(envelope!.query).toBe(`?sentry_key=${dsn.publicKey}&sentry_version=7`);
      expect(envelope!.contentType).toBe('application/x-sentry-envelope');
      expect(envelope!.text.endsWith('\n')).toBe(true);
      const lines = envelope!.text
        .slice(0, -1)
        .split('\n')
        .map((line) => JSON.parse(line));
      expect(lines).toHaveLength(3);
      const [header, item, event] = lines;
      expect(Object.keys(header)).toEqual(['event_id', 'sent_at']);
      expect(header.event_id).toMatch(/^[0-9a-f]{32}$/);
      expect(header.sent_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      expect(item).toEqual({ type: 'event' });
      expect(Object.keys(event)).toEqual([
        'event_id',
        'timestamp',
        'platform',
        'level',
        'environment',
        'message',
        'tags',
      ]);
      expect(event).toMatchObject({
        event_id: header.event_id,
        platform: 'javascript',
        level: 'fatal',
        environment: 'production',
        tags: { boot_stage: expect.any(String) },
      });
      expect(Number.isInteger(event.timestamp)).toBe(true);
      expect(Math.abs(event.timestamp - Date.now() / 1000)).toBeLessThan(60);
      expect(event.message.formatted).toMatch(new RegExp(`${failure}$`));

      // A later error or rejection in the same document sends nothing more.
      await throwLater(page, 'error');
      await throwLater(page, 'rejection');
      await sleep(quiet_ms);
      expect(rig.ingest.envelopes).toHaveLength(1);
      expect(await page.getByText('Zuvor failed to load.').count()).toBe(1);

      // Reload starts a new document, which fails and reports again.
      await Promise.all([
        page.waitForEvent('load'),
        page.getByRole('button', { name: 'Reload' }).click(),
      ]);
      await page.getByText('Zuvor failed to load.').waitFor();
      await expect.poll(() => rig.ingest.envelopes.length).toBe(2);
      const second = JSON.parse(rig.ingest.envelopes[1]!.text.split('\n')[0]!);
      expect(second.event_id).not.toBe(header.event_id);
    } finally {
      await open.close();
    }
  });

  it.each(['error', 'rejection'] as const)('leaves a %s after boot to the page', async (kind) => {
    const open = await rig.open({ path: '/index.html' });
    try {
      const { page } = open;
      await page.locator('[data-zuvor-page="app-root"]').waitFor();
      await throwLater(page, kind);
      // The page's own crash client reports it, as an error of the page.
      const message = kind === 'error' ? 'later failure' : 'later rejection';
      await expect
        .poll(() =>
          ingestedEvents(rig.ingest.envelopes).map(
            (event) =>
              (event.exception as { values?: Array<{ value?: string }> })?.values?.[0]?.value,
          ),
        )
        .toContain(message);
      await sleep(quiet_ms);
      expect(await page.getByText('Zuvor failed to load.').count()).toBe(0);
      expect(await page.locator('[data-zuvor-page="app-root"]').count()).toBe(1);
      // The bootstrap guard sent nothing: no fatal report, none tagged with a boot stage.
      const events = ingestedEvents(rig.ingest.envelopes);
      expect(events.filter((event) => event.level === 'fatal')).toEqual([]);
      expect(events.filter((event) => (event.tags as Record<string, unknown>)?.boot_stage)).toEqual(
        [],
      );
      expect(events.filter((event) => event.level === 'error')).toHaveLength(1);
    } finally {
      await open.close();
    }
  });

  it.each(['light', 'dark'] as const)('crash screen screenshot, %s system', async (colorScheme) => {
    breakModuleEvaluation();
    const open = await rig.open({ path: '/index.html', waitForSurface: false, colorScheme });
    try {
      await open.page.getByRole('button', { name: 'Reload' }).waitFor();
      await open.page.screenshot({ path: join(artifactsDir, `crash-screen-${colorScheme}.png`) });
    } finally {
      await open.close();
    }
  });
});
