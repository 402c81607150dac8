// The library in the main window at its real size, against the backend
// stand-in: grouping by date, search (its pause and speaker mentions),
// Move to Trash with its undo pill against a list reload, restoring from
// the Trash one after another, preview pictures kept across starts, the
// cards of captures still on their way, and a thousand cards drawn a
// window at a time.
import {
  copyFileSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Locator } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { libraryState, seedLibrary, useLinkOrigin } from '../../../tests/fake-backend/library.mjs';
import { uploadRecords } from '../../../tests/fake-backend/uploads.mjs';
import { bucketLabels, bucketOf, buckets, topicColors } from '../../src/library/rules';
import { testOrigins } from './support/build';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { floatingPendingCards, gridPendingCards } from './support/pending';
import { openSignedInMain } from './support/signedIn';
import { mockStorage } from './support/storage';

const fixturePng = fileURLToPath(new URL('../../src/helpers/fixtures/37x21.png', import.meta.url));

let rig: Rig;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
  // The page reaches the stand-in under the test origin; share links too.
  useLinkOrigin(rig.backend, testOrigins.backend);
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
  rig.backend.faults.length = 0;
});
afterAll(async () => {
  await rig?.close();
});

async function openLibrary(
  user: string,
  options: {
    colorScheme?: 'light' | 'dark';
    answers?: Parameters<typeof openSignedInMain>[2];
  } = {},
) {
  const main = await openSignedInMain(rig, user, options.answers ?? {}, options);
  opened.push(main);
  await main.page.waitForSelector('[data-zuvor-page="library"]');
  return main;
}

const cards = (main: OpenPage) => main.page.locator('[data-zuvor-part="zuvo-card"]');
const sections = (main: OpenPage) =>
  main.page.locator('[data-zuvor-part="library-section"]').allTextContents();
// Requests of one user (by the bearer token the stand-in gave out).
const requestsOf = (user: string, path: string | RegExp) =>
  rig.backend
    .seen({ path })
    .filter((r) => rig.backend.state.tokens.get(String(r.headers.authorization).slice(7)) === user);

const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();

function addShares(user: string, ages_h: number[], fields: Record<string, unknown> = {}) {
  return ages_h.map((h, i) =>
    rig.backend.addShare({
      ownerId: user,
      title: `Note ${i + 1}`,
      contentType: 'image/png',
      createdAt: hoursAgo(h),
      ...fields,
    }),
  );
}

describe('date groups', () => {
  it('keep seven Zuvos over three days flat, and group them once an eighth arrives', async () => {
    const user = 'lib_groups';
    // Minutes ago, a day ago and two days ago: three days, as the calendar sees them.
    addShares(user, [0.01, 0.02, 0.03, 24.5, 25, 48.5, 49]);
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(7);
    expect(await sections(main)).toEqual([]);
    const [eighth] = addShares(user, [0.005]);
    await main.page.evaluate(
      (shareId) =>
        window.dispatchEvent(new CustomEvent('zuvor:share-created', { detail: { shareId } })),
      eighth!.id,
    );
    await expect.poll(() => cards(main).count()).toBe(8);
    const headers = await sections(main);
    expect(headers.slice(0, 2)).toEqual(['Today', 'Yesterday']);
    // Newest first: the new one leads the day.
    expect(await cards(main).first().getAttribute('data-zuvo-id')).toBe(eighth!.id);
    // Any search text flattens the list again.
    await main.page.getByLabel('Search library').fill('Note');
    await expect.poll(() => sections(main)).toEqual([]);
  });
});

describe('search', () => {
  it('waits for the pause, skips one letter, and sends a mention as a speaker', async () => {
    const user = 'lib_search';
    const [ann, other] = addShares(user, [1, 2], {});
    Object.assign(ann!, {
      title: 'Standup',
      transcript: 'hello from the standup',
      speakers: ['Ann'],
    });
    Object.assign(other!, { title: 'Planning', transcript: 'hello planning' });
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(2);
    const box = main.page.getByLabel('Search library');
    await box.fill('a');
    // Past the pause, the one-letter text is applied to the address...
    await main.page.waitForFunction(() => location.hash.includes('q=a'));
    // ...and never reached the backend.
    expect(requestsOf(user, '/api/zuvos/search')).toHaveLength(0);
    await box.fill('@Ann hello');
    await expect.poll(() => requestsOf(user, '/api/zuvos/search').length).toBe(1);
    const sent = new URL(requestsOf(user, '/api/zuvos/search')[0]!.path, 'http://x').searchParams;
    expect(sent.get('q')).toBe('hello');
    expect(sent.getAll('speaker')).toEqual(['Ann']);
    await expect.poll(() => cards(main).count()).toBe(1);
    expect(await cards(main).first().getAttribute('data-zuvo-id')).toBe(ann!.id);
  });
});

describe('Move to Trash', () => {
  it('asks, hides the Zuvo through a list reload, and Undo puts it back in its place', async () => {
    const user = 'lib_trash';
    const shares = addShares(user, [1, 2, 3]);
    const middle = shares[1]!;
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(3);
    // The backend is slow to answer the delete: a reload comes first.
    rig.backend.fault({
      method: 'DELETE',
      path: `/api/shares/${middle.id}`,
      delayMs: 1500,
      times: 1,
    });
    await main.page.locator(`[data-zuvo-id="${middle.id}"]`).click({ button: 'right' });
    await main.page.getByRole('menuitem', { name: 'Move to Trash' }).click();
    const dialog = main.page.getByRole('alertdialog', { name: 'Move to Trash?' });
    await dialog.getByRole('button', { name: 'Move to Trash' }).click();
    await expect.poll(() => cards(main).count()).toBe(2);
    const pill = main.page.locator('[data-zuvor-part="library-undo"]');
    await expect.poll(() => pill.textContent()).toContain('Deleted "Note 2"');
    const before = requestsOf(user, '/api/library/bootstrap').length;
    await main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:capture-complete')));
    await expect.poll(() => requestsOf(user, '/api/library/bootstrap').length).toBe(before + 1);
    await main.page.screenshot({ path: join(artifactsDir, 'library-undo-pill.png') });
    expect(await cards(main).count()).toBe(2);
    await expect.poll(() => Boolean(rig.backend.state.shares.get(middle.id)?.deletedAt)).toBe(true);
    await pill.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => cards(main).count()).toBe(3);
    expect(await cards(main).nth(1).getAttribute('data-zuvo-id')).toBe(middle.id);
    await expect.poll(() => rig.backend.state.shares.get(middle.id)?.deletedAt ?? null).toBe(null);
    expect(await pill.count()).toBe(0);
  });
});

describe('the Trash', () => {
  it('restores the chosen Zuvos one after another and stops at the first failure', async () => {
    const user = 'lib_restore';
    const [first, second, third] = addShares(user, [1, 2, 3]).map((share, i) =>
      Object.assign(share, { deletedAt: hoursAgo(i + 0.5) }),
    );
    const main = await openLibrary(user);
    await main.page.evaluate(() => (location.hash = '#/?owner=trash'));
    const rows = main.page.locator('[data-zuvor-part="trash-row"]');
    await expect.poll(() => rows.count()).toBe(3);
    rig.backend.fault({
      method: 'POST',
      path: `/api/shares/${second!.id}/restore`,
      status: 500,
      body: { error: { message: 'restore: storage unavailable', code: 'fake' } },
      times: 1,
    });
    for (const share of [first, second, third]) {
      await main.page
        .locator(`[data-zuvo-id="${share!.id}"]`)
        .getByRole('button', { name: 'Select zuvo' })
        .click();
    }
    const bar = main.page.locator('[data-zuvor-part="library-bulk-bar"]');
    await expect.poll(() => bar.textContent()).toContain('3 selected');
    await bar.getByRole('button', { name: 'Restore' }).click();
    await expect
      .poll(() => main.toasts('library-toast'))
      .toContainEqual(expect.stringContaining('storage unavailable'));
    const left = async () =>
      (await rows.evaluateAll((els) => els.map((el) => el.getAttribute('data-zuvo-id')))).sort();
    await expect.poll(left).toEqual([second!.id, third!.id].sort());
    expect(rig.backend.state.shares.get(first!.id)?.deletedAt).toBe(null);
    expect(rig.backend.state.shares.get(second!.id)?.deletedAt).not.toBe(null);
    expect(rig.backend.state.shares.get(third!.id)?.deletedAt).not.toBe(null);
    expect(requestsOf(user, `/api/shares/${third!.id}/restore`)).toHaveLength(0);
  });
});

describe('preview pictures', () => {
  it('are fetched once, and a second start paints them from the cache without a request', async () => {
    const user = 'lib_previews';
    seedLibrary(rig.backend, user, { count: 12, color: '#1fb8a6' });
    const thumbs = () => rig.backend.seen({ path: /^\/v\/[^/]+\/thumb\?/ }).length;
    const first = await openLibrary(user);
    const pictures = first.page.locator('[data-zuvor-part="zuvo-card"] img.zuvo-card__image');
    await expect.poll(() => pictures.count()).toBe(12);
    expect(thumbs()).toBe(12);
    // Both themes at the window's real size.
    await first.page.screenshot({ path: join(artifactsDir, 'library-grid-light.png') });
    await first.page.reload();
    await first.page.waitForSelector('[data-zuvor-page="library"]');
    await expect.poll(() => pictures.count()).toBe(12);
    expect(thumbs()).toBe(12);
    const dark = await openLibrary(user, { colorScheme: 'dark' });
    await expect
      .poll(() => dark.page.locator('[data-zuvor-part="zuvo-card"] img.zuvo-card__image').count())
      .toBe(12);
    await dark.page.screenshot({ path: join(artifactsDir, 'library-grid-dark.png') });
  });
});

describe('dropped files', () => {
  it('send a large video from its path, queue a small picture for review, and name what they skip', async () => {
    const user = 'lib_drop';
    const folder = mkdtempSync(join(tmpdir(), 'zuvor-drop-'));
    try {
      const video = join(folder, 'Walkthrough.mp4');
      writeFileSync(video, Buffer.alloc(0));
      truncateSync(video, 30 * 1024 * 1024);
      const picture = join(folder, 'Chart.png');
      copyFileSync(fixturePng, picture);
      // A megabyte: the picture, then padding past its end.
      writeFileSync(picture, Buffer.alloc(1024 * 1024 - readFileSync(fixturePng).length), {
        flag: 'a',
      });
      const program = join(folder, 'setup.exe');
      writeFileSync(program, 'MZ');
      const storage = mockStorage();
      const main = await openLibrary(user, {
        answers: {
          ...storage.answers,
          fs_read_bytes: (call) => ({
            bytes: [...readFileSync((call.args as { path: string }).path)],
          }),
        },
      });
      storage.attach(main);
      await main.fire('zuvor:window:drag-enter', { paths: [video], position: { x: 10, y: 10 } });
      await main.page.waitForSelector('[data-zuvor-part="library-drop-overlay"]');
      await main.page.screenshot({ path: join(artifactsDir, 'library-drop-overlay.png') });
      await main.fire('zuvor:window:drag-drop', {
        paths: [video, picture, program],
        position: { x: 10, y: 10 },
      });
      // The megabyte travels into the page before the toast names the rest.
      await expect
        .poll(() => main.toasts('library-toast'), { timeout: 60_000 })
        .toContainEqual('Skipped unsupported: setup.exe');
      await main.page.waitForSelector('[data-zuvor-part="screenshot-dialog"]');
      await expect
        .poll(() => requestsOf(user, '/api/shares').filter((r) => r.method === 'POST').length, {
          timeout: 60_000,
        })
        .toBe(1);
      const created = requestsOf(user, '/api/shares').find((r) => r.method === 'POST')!;
      expect((created.json as { sizeBytes: number }).sizeBytes).toBe(30 * 1024 * 1024);
      expect(main.calls.filter((c) => c.command === 'fs_read_bytes').map((c) => c.args)).toEqual([
        { path: picture },
      ]);
      expect(await main.page.locator('[data-zuvor-part="library-drop-overlay"]').count()).toBe(0);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('an upload on its way', () => {
  it('stands for its listed Zuvo until the backend has processed it', async () => {
    const user = 'lib_pending';
    // (A video: a listed picture whose file is there needs no pending card.)
    const [share] = addShares(user, [0.01], {
      descriptionStatus: 'pending',
      title: 'Fresh note',
      contentType: 'video/mp4',
      hasThumbnail: true,
    });
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(1);
    // The listed card says what the backend still does.
    await expect
      .poll(() => cards(main).first().locator('[data-zuvor-part="zuvo-processing"]').textContent())
      .toBe('Generating title…');
    const pending = main.page.locator('[data-zuvor-part="library-pending-card"]');
    await main.page.evaluate((shareId) => {
      const fire = (name: string, detail: Record<string, unknown>) =>
        window.dispatchEvent(new CustomEvent(name, { detail: { tempId: 't_pending', ...detail } }));
      fire('zuvor:upload-starting', { contentType: 'video/mp4', title: 'Fresh note' });
      fire('zuvor:upload-phase', { phase: 'processing' });
      fire('zuvor:share-created', { shareId });
    }, share!.id);
    await expect.poll(() => pending.getAttribute('data-pending-phase')).toBe('processing');
    expect(await cards(main).count()).toBe(0);
    // The backend's phase reaches the card through the status poll.
    rig.backend.setProcessing(share!.id, { processingPhase: 'describing' });
    await expect.poll(() => pending.textContent()).toContain('Generating title & summary…');
    rig.backend.setProcessing(share!.id, { processingDone: true });
    await expect.poll(() => pending.count()).toBe(0);
    await expect.poll(() => cards(main).count()).toBe(1);
  });
});

// Window events of the upload pipeline for one capture, as it sends them.
async function uploadEvents(main: OpenPage, events: Array<[string, Record<string, unknown>]>) {
  await main.page.evaluate((list) => {
    for (const [name, detail] of list) window.dispatchEvent(new CustomEvent(name, { detail }));
  }, events);
}
const pendingCards = gridPendingCards;

describe('pending capture cards', () => {
  it('lead the grid with their phase and progress, below the header and any dialog', async () => {
    const user = 'lib_pending_grid';
    addShares(user, [1, 2, 3]);
    for (const colorScheme of ['light', 'dark'] as const) {
      const main = await openLibrary(user, { colorScheme });
      await expect.poll(() => cards(main).count()).toBe(3);
      const t = `t_grid_${colorScheme}`;
      await uploadEvents(main, [
        ['zuvor:upload-starting', { tempId: t, contentType: 'video/mp4', title: 'Demo take' }],
        ['zuvor:upload-progress-tagged', { tempId: t, uploaded: 3_250_000, total: 10_000_000 }],
        ['zuvor:upload-starting', { tempId: `${t}_b`, contentType: 'image/png', title: 'Chart' }],
        ['zuvor:upload-phase', { tempId: `${t}_b`, phase: 'finalizing' }],
      ]);
      await expect.poll(() => pendingCards(main).count()).toBe(2);
      // In front of the finished ones, in the grid.
      const order = await main.page
        .locator('[data-zuvor-part="library-pending-card"], [data-zuvor-part="zuvo-card"]')
        .evaluateAll((els) => els.map((el) => el.getAttribute('data-zuvor-part')));
      expect(order.slice(0, 2)).toEqual(['library-pending-card', 'library-pending-card']);
      const uploading = pendingCards(main).filter({ hasText: 'Demo take' });
      expect(await uploading.getAttribute('data-pending-phase')).toBe('uploading');
      expect(await uploading.getAttribute('data-pending-tab')).toBe('videos');
      await expect.poll(() => uploading.textContent()).toContain('Uploading…33%');
      expect(await uploading.textContent()).toContain('3.1 MB of 9.5 MB');
      expect(await uploading.getByRole('button', { name: 'Cancel this upload' }).count()).toBe(1);
      expect(await pendingCards(main).filter({ hasText: 'Chart' }).textContent()).toContain(
        'Finishing upload…',
      );
      await main.page.screenshot({
        path: join(artifactsDir, `library-pending-${colorScheme}.png`),
      });
      // Scrolled under the header, the header stays on top.
      await main.page.evaluate(() => {
        const body = document.querySelector('.zuvo-library')!.closest('main, [class*="scroll"]');
        (body ?? document.scrollingElement)?.scrollBy(0, 60);
      });
      const onTop = async (selector: string) =>
        main.page.evaluate((sel) => {
          const box = document.querySelector(sel)!.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.bottom - 4);
          return Boolean(hit?.closest(sel));
        }, selector);
      expect(await onTop('.zuvo-library__header')).toBe(true);
      // A dialog over a pending card covers it.
      await main.page.locator(`[data-zuvo-id]`).first().click({ button: 'right' });
      await main.page.getByRole('menuitem', { name: 'Move to Trash' }).click();
      const dialog = main.page.getByRole('alertdialog', { name: 'Move to Trash?' });
      await dialog.waitFor();
      const covered = await main.page.evaluate(() => {
        const card = document.querySelector('[data-zuvor-part="library-pending-card"]')!;
        const box = card.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return !card.contains(hit);
      });
      expect(covered).toBe(true);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
    }
  });

  it('report a discard whose delete fails and keep the card; the next discard deletes the share', async () => {
    const user = 'lib_pending_discard';
    const [share] = addShares(user, [0.01], { title: 'Broken upload', status: 'pending' });
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(1);
    await uploadEvents(main, [
      [
        'zuvor:upload-starting',
        { tempId: 't_discard', contentType: 'video/mp4', title: 'Broken upload' },
      ],
      ['zuvor:share-created', { tempId: 't_discard', shareId: share!.id }],
      [
        'zuvor:upload-failed',
        { tempId: 't_discard', error: 'upload: the storage answered HTTP 503' },
      ],
    ]);
    const card = pendingCards(main);
    await expect.poll(() => card.getAttribute('data-pending-phase')).toBe('failed');
    // The listed Zuvo gives way to its capture's card.
    await expect.poll(() => cards(main).count()).toBe(0);
    expect(await card.textContent()).toContain('Upload failed');
    expect(await card.textContent()).toContain('upload: the storage answered HTTP 503');
    // No retry source in this page: only Discard is offered.
    expect(await card.getByRole('button', { name: 'Retry' }).count()).toBe(0);
    await main.page.screenshot({ path: join(artifactsDir, 'library-pending-failed.png') });
    rig.backend.fault({
      method: 'DELETE',
      path: `/api/shares/${share!.id}`,
      status: 503,
      body: { error: { message: 'delete_share: database unavailable', code: 'fake' } },
      times: 1,
    });
    await card.getByRole('button', { name: 'Discard this failed upload' }).click();
    await expect
      .poll(() => main.toasts('library-toast'))
      .toContainEqual(
        expect.stringContaining('Discard failed: delete_share: database unavailable'),
      );
    expect(await card.count()).toBe(1);
    expect(await card.getByRole('button', { name: 'Discard this failed upload' }).isEnabled()).toBe(
      true,
    );
    expect(rig.backend.state.shares.get(share!.id)?.deletedAt ?? null).toBe(null);
    await card.getByRole('button', { name: 'Discard this failed upload' }).click();
    await expect.poll(() => card.count()).toBe(0);
    await expect.poll(() => Boolean(rig.backend.state.shares.get(share!.id)?.deletedAt)).toBe(true);
    expect(await cards(main).count()).toBe(0);
    expect(
      requestsOf(user, `/api/shares/${share!.id}`).filter((r) => r.method === 'DELETE'),
    ).toHaveLength(2);
  });
});

// Where one capture on its way shows: how many grid cards, floating cards
// and texts of its title the page has.
async function placesOf(main: OpenPage, title: string) {
  return {
    grid: await gridPendingCards(main).filter({ hasText: title }).count(),
    floating: await floatingPendingCards(main).filter({ hasText: title }).count(),
    titles: await main.page.getByText(title, { exact: true }).count(),
  };
}
const inTheGrid = { grid: 1, floating: 0, titles: 1 };
const floating = { grid: 0, floating: 1, titles: 1 };

async function goTo(main: OpenPage, hash: string, settled: (main: OpenPage) => Locator) {
  await main.page.evaluate((to) => {
    window.location.hash = to;
  }, hash);
  await settled(main).first().waitFor();
}

const home = (main: OpenPage) => main.page.locator('[data-zuvor-part="library-pending-card"]');
// Views without the grid's card of a video on its way, each with what
// shows once it has settled.
const viewsWithoutIt: Array<{ view: string; hash: string; settled: (main: OpenPage) => Locator }> =
  [
    {
      view: 'another route',
      hash: '#/settings',
      settled: (m) => m.page.locator('[data-zuvor-page="settings"]'),
    },
    {
      view: 'a topic filter',
      hash: '#/?topics=topic_elsewhere',
      settled: (m) => m.page.locator('[data-zuvor-part="library-empty"]'),
    },
    {
      view: 'the archive',
      hash: '#/?owner=archived',
      settled: (m) =>
        m.page.locator('[data-collection="archived"] [data-zuvor-part="library-empty"]'),
    },
    {
      view: 'the Trash',
      hash: '#/?owner=trash',
      settled: (m) => m.page.getByText('Trash is empty'),
    },
    {
      view: 'the shared Zuvos',
      hash: '#/?owner=shared',
      settled: (m) => m.page.getByText('No shared zuvos yet'),
    },
    {
      view: 'a type it is not of',
      hash: '#/?type=images',
      settled: (m) => m.page.locator('[data-zuvor-part="zuvo-card"]'),
    },
    {
      view: 'a search its title lacks',
      hash: '#/?q=chart',
      settled: (m) => m.page.getByText('No matches for'),
    },
  ];

describe('a capture on its way', () => {
  it("shows once: as the grid's card at home, floating wherever the grid has none of it", async () => {
    const user = 'lib_pending_once';
    const [note] = addShares(user, [1, 2]);
    const main = await openLibrary(user);
    await expect.poll(() => cards(main).count()).toBe(2);
    await uploadEvents(main, [
      [
        'zuvor:upload-starting',
        { tempId: 't_once', contentType: 'video/mp4', title: 'Once only take', sizeBytes: 4e6 },
      ],
      ['zuvor:upload-progress-tagged', { tempId: 't_once', uploaded: 1e6, total: 4e6 }],
    ]);
    await expect.poll(() => placesOf(main, 'Once only take')).toEqual(inTheGrid);
    for (const { view, hash, settled } of viewsWithoutIt) {
      await goTo(main, hash, settled);
      await expect
        .poll(() => placesOf(main, 'Once only take'), { message: view })
        .toEqual(floating);
      // Floating, it still offers what the grid's card does.
      expect(
        await floatingPendingCards(main).getByRole('button', { name: 'Cancel' }).count(),
        view,
      ).toBe(1);
      await goTo(main, '#/', home);
      await expect
        .poll(() => placesOf(main, 'Once only take'), { message: view })
        .toEqual(inTheGrid);
    }
    // The list view is the grid's too.
    await goTo(main, '#/?view=list', home);
    await expect.poll(() => placesOf(main, 'Once only take')).toEqual(inTheGrid);

    // An upload that is over, waiting for the backend, whose listed picture
    // needs no pending card: that Zuvo's card stands for it at home.
    await uploadEvents(main, [
      [
        'zuvor:upload-starting',
        { tempId: 't_done', contentType: 'image/png', title: 'Done capture' },
      ],
      ['zuvor:share-created', { tempId: 't_done', shareId: note!.id }],
      ['zuvor:upload-phase', { tempId: 't_done', phase: 'processing' }],
    ]);
    await goTo(main, '#/', home);
    await expect
      .poll(() => placesOf(main, 'Done capture'))
      .toEqual({ grid: 0, floating: 0, titles: 0 });
    expect(await cards(main).filter({ hasText: 'Note 1' }).count()).toBe(1);
    await goTo(main, '#/settings', viewsWithoutIt[0]!.settled);
    await expect.poll(() => placesOf(main, 'Done capture')).toEqual(floating);
  });
});

describe("a card's topics and extras", () => {
  it('create, accept and remove topics on the card, each reaching the backend, in the topic colours', async () => {
    const user = 'lib_topics';
    const topic = (id: string, name: string, pinned: boolean) =>
      rig.backend.state.topics.set(id, { id, ownerId: user, name, pinned });
    topic('tp_design', 'design', true);
    topic('tp_research', 'research', false);
    const [share] = addShares(user, [1], {
      title: 'Sketches',
      topicIds: ['tp_design', 'tp_research'],
      pinnedTopicIds: ['tp_design'],
    });
    const main = await openLibrary(user);
    const card = main.page.locator(`[data-zuvo-id="${share!.id}"]`);
    const editor = card.locator('[data-zuvor-part="card-topics"]');
    await expect.poll(() => editor.textContent()).toContain('#design');
    const background = await editor
      .locator('.zuvo-topic-chip')
      .first()
      .evaluate((el) => getComputedStyle(el).backgroundColor);
    const probe = await main.page.evaluate((color) => {
      const el = document.createElement('span');
      el.style.background = color;
      document.body.append(el);
      const value = getComputedStyle(el).backgroundColor;
      el.remove();
      return value;
    }, topicColors('design').background);
    expect(background).toBe(probe);
    expect(await editor.getByRole('button', { name: '1 suggested topic' }).count()).toBe(1);
    const puts = () =>
      requestsOf(user, `/api/shares/${share!.id}/topics`)
        .filter((r) => r.method === 'PUT')
        .map((r) => (r.json as { topicIds: string[] }).topicIds);

    // Escape closes the menu and sends nothing.
    const menu = main.page.locator('[data-zuvor-part="topic-menu"]');
    await editor.getByRole('button', { name: 'Add topic' }).click();
    await menu.waitFor();
    await main.page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(puts()).toHaveLength(0);

    // A new topic: the box keeps the name's slug as it is typed.
    await editor.getByRole('button', { name: 'Add topic' }).click();
    const box = main.page.getByLabel('Find or create topic');
    await box.pressSequentially('Café Meetings!');
    expect(await box.inputValue()).toBe('cafe_meetings_');
    await main.page.screenshot({ path: join(artifactsDir, 'library-topic-menu-light.png') });
    await box.press('Enter');
    await expect.poll(() => puts().length).toBe(1);
    const created = [...rig.backend.state.topics.values()].find((t) => t.name === 'cafe_meetings');
    expect(created).toBeDefined();
    expect(puts()[0]).toEqual(['tp_design', created!.id]);
    await expect.poll(() => editor.textContent()).toContain('#cafe_meetings');
    expect(await main.page.locator('[data-zuvor-part="topic-menu"]').count()).toBe(0);
    // Clicking the card's chips never opens the Zuvo.
    expect(await main.page.locator('[data-zuvor-part="share-detail"]').count()).toBe(0);

    // The suggestion, not pinned yet: pinned first, then confirmed on the Zuvo.
    await editor.getByRole('button', { name: '1 suggested topic' }).click();
    await main.page.getByRole('button', { name: 'Accept #research' }).click();
    await expect.poll(() => puts().length).toBe(2);
    expect(requestsOf(user, '/api/topics/tp_research/pin')).toHaveLength(1);
    expect(puts()[1]).toEqual(['tp_design', created!.id, 'tp_research']);
    await expect.poll(() => editor.textContent()).toContain('#research');
    expect(await editor.getByRole('button', { name: /suggested topic/ }).count()).toBe(0);

    // Off again with its "x"; a chip's name filters the library.
    await editor.getByRole('button', { name: 'Remove #design' }).click();
    await expect.poll(() => puts().length).toBe(3);
    expect(puts()[2]).toEqual([created!.id, 'tp_research']);
    expect(rig.backend.state.shares.get(share!.id)?.pinnedTopicIds).toEqual([
      created!.id,
      'tp_research',
    ]);
    await editor.getByRole('button', { name: '#research', exact: true }).click();
    await main.page.waitForFunction(() => location.hash.includes('topics=tp_research'));
    const dark = await openLibrary(user, { colorScheme: 'dark' });
    await dark.page
      .locator(`[data-zuvo-id="${share!.id}"] [data-zuvor-part="card-topics"]`)
      .getByRole('button', { name: 'Add topic' })
      .click();
    await dark.page.locator('[data-zuvor-part="topic-menu"]').waitFor();
    await dark.page.screenshot({ path: join(artifactsDir, 'library-topic-menu-dark.png') });
  });

  it('play the voice note from its link and share through the split menu', async () => {
    const user = 'lib_extras';
    const [share] = addShares(user, [1], {
      title: 'Walkthrough',
      hasVoice: true,
      voiceDurationMs: 12_000,
    });
    uploadRecords(rig.backend).voices.push({
      shareId: share!.id,
      durationMs: 12_000,
      contentType: 'audio/wav',
      bytes: Buffer.alloc(0),
    });
    const main = await openLibrary(user);
    const card = main.page.locator(`[data-zuvo-id="${share!.id}"]`);
    await card.waitFor();
    await card.hover();
    const voice = card.getByRole('button', { name: 'Play voice note (12s)' });
    await voice.click();
    await expect.poll(() => rig.backend.seen({ path: /^\/v\/[^/]+\/voice\?ot=/ }).length).toBe(1);
    expect(rig.backend.seen({ path: /^\/v\/[^/]+\/voice\?ot=/ })[0]!.path).toContain(share!.id);
    await card.getByRole('button', { name: 'More share options' }).click();
    const items = await main.page.getByRole('menuitem').allTextContents();
    expect(items.slice(0, 4)).toEqual(['Copy link', 'Email', 'Post on X', 'Share on LinkedIn']);
    await main.page.screenshot({ path: join(artifactsDir, 'library-card-share-menu.png') });
    await main.page.getByRole('menuitem', { name: 'Copy link' }).click();
    await expect.poll(() => main.toasts('library-toast')).toContainEqual('Link copied');
    expect(await main.page.locator('[data-zuvor-part="share-detail"]').count()).toBe(0);
  });
});

describe('thumbnail backfill', () => {
  it('makes the missing picture of an image, and gives a video up once its file gives none', async () => {
    const user = 'lib_backfill';
    const [image, video] = addShares(user, [1, 2], { hasThumbnail: false });
    Object.assign(image!, { title: 'Chart', stored: readFileSync(fixturePng) });
    Object.assign(video!, {
      title: 'Clip',
      contentType: 'video/mp4',
      stored: Buffer.from('not a video at all'),
    });
    const main = await openLibrary(user);
    const records = uploadRecords(rig.backend);
    await expect
      .poll(() => records.thumbnails.filter((t) => t.shareId === image!.id).length)
      .toBeGreaterThan(0);
    const made = records.thumbnails.find((t) => t.shareId === image!.id)!;
    expect(made.variant).toBe('small-v2');
    expect(made.bytes.length).toBeGreaterThan(0);
    await expect
      .poll(() => records.thumbnailFailures.filter((f) => f.shareId === video!.id))
      .toEqual([{ shareId: video!.id, error: 'Client-side video thumbnail generation failed' }]);
    // Given up: the card no longer says it waits for one.
    const clip = main.page.locator(`[data-zuvo-id="${video!.id}"]`);
    await expect.poll(() => clip.locator('[data-zuvor-part="zuvo-processing"]').count()).toBe(0);
    await main.page.reload();
    await main.page.waitForSelector('[data-zuvor-page="library"]');
    await expect.poll(() => cards(main).count()).toBe(2);
    // Each Zuvo is tried once per page life: the image now has its picture.
    expect(
      records.thumbnails.filter((t) => t.shareId === image!.id && t.fmt === null),
    ).toHaveLength(1);
  });
});

// The grid as the page lays it out: the scrolling box's numbers, the
// window's height, and every drawn card and header with its box relative
// to the top of the list.
async function gridNow(main: OpenPage) {
  return main.page.evaluate(() => {
    const list = document.querySelector<HTMLElement>('.zuvo-library__window')!;
    let scroller = list.parentElement!;
    while (!/(auto|scroll)/.test(getComputedStyle(scroller).overflowY))
      scroller = scroller.parentElement!;
    const top = list.getBoundingClientRect().top;
    const view = scroller.getBoundingClientRect();
    const box = (el: Element) => {
      const r = el.getBoundingClientRect();
      return { top: r.top - top, bottom: r.bottom - top, left: r.left };
    };
    return {
      scrollTop: scroller.scrollTop,
      scrollHeight: scroller.scrollHeight,
      clientHeight: scroller.clientHeight,
      // The screen over the list, in the list's coordinates.
      viewTop: view.top - top,
      viewBottom: view.bottom - top,
      height: list.getBoundingClientRect().height,
      cards: [...list.querySelectorAll('[data-zuvor-part="zuvo-card"]')].map((el) => {
        const img = el.querySelector<HTMLImageElement>('img.zuvo-card__image');
        return {
          id: el.getAttribute('data-zuvo-id')!,
          ...box(el),
          picture: Boolean(img?.complete && img.naturalWidth > 0),
        };
      }),
      headers: [...list.querySelectorAll('[data-zuvor-part="library-section"]')].map((el) => ({
        text: el.textContent!,
        ...box(el),
        rowTop: box(el.closest('[data-row]')!).top,
      })),
    };
  });
}
const scrollListTo = (main: OpenPage, top: number) =>
  main.page.evaluate((y) => {
    let scroller = document.querySelector('.zuvo-library__window')!.parentElement!;
    while (!/(auto|scroll)/.test(getComputedStyle(scroller).overflowY))
      scroller = scroller.parentElement!;
    scroller.scrollTop = y;
  }, top);

describe('a thousand cards', () => {
  const count = 1000;
  let ids: string[] = [];
  const user = 'lib_thousand';
  beforeAll(() => {
    ids = seedLibrary(rig.backend, user, { count, hoursApart: 1 });
  });
  // One page holds them all, as after "Load more" to the end.
  const onePage = () => (libraryState(rig.backend).pageSize = count);
  afterEach(() => void (libraryState(rig.backend).pageSize = 0));
  const thumbsOf = (id: string) =>
    rig.backend.seen({ path: new RegExp(`^/v/${id}/thumb\\?`) }).length;
  const thumbReads = () => rig.backend.seen({ path: /^\/v\/[^/]+\/thumb\?/ }).length;

  // The grid's rows as the date groups make them: a header per group, then
  // rows of whole columns.
  function expectedRows(columns: number) {
    const now = new Date();
    const counts = new Map<string, number>();
    for (const id of ids) {
      const bucket = bucketOf(String(rig.backend.state.shares.get(id)!.createdAt), now);
      counts.set(bucket, (counts.get(bucket) ?? 0) + 1);
    }
    return buckets
      .filter((b) => counts.has(b))
      .map((b) => ({ label: bucketLabels[b], rows: Math.ceil(counts.get(b)! / columns) }));
  }

  it.each(['grid', 'list'] as const)(
    'draw only the rows near the screen in a %s of the height of all rows, and show the last ones with their pictures at the end',
    async (view) => {
      onePage();
      const before = thumbReads();
      const lastBefore = thumbsOf(ids[count - 1]!);
      const middleBefore = thumbsOf(ids[count / 2]!);
      const main = await openLibrary(user);
      if (view === 'list') await main.page.evaluate(() => (location.hash = '#/?view=list'));
      await main.page.waitForSelector(`.zuvo-library__${view}.zuvo-library__window`);
      await expect.poll(async () => (await gridNow(main)).cards.some((c) => c.picture)).toBe(true);
      const start = await gridNow(main);
      // The first row: its cards side by side in the grid, one in the list.
      const columns = start.cards.filter((c) => c.top === start.cards[0]!.top).length;
      if (view === 'grid') expect(columns).toBeGreaterThan(1);
      else expect(columns).toBe(1);
      // A window of rows: a few screens' worth, not a thousand cards.
      expect(start.cards.length).toBeGreaterThan(columns);
      expect(start.cards.length).toBeLessThan(100);
      expect(start.cards[0]!.id).toBe(ids[0]);
      // The list is as tall as all its rows: rows of cards at the pitch of
      // the drawn ones, the headers at the height of the first.
      const tops = [...new Set(start.cards.map((c) => c.top))];
      const pitch = tops[1]! - tops[0]!;
      const header = start.headers[0]!;
      const headerPitch = start.cards[0]!.top - header.rowTop;
      const groups = expectedRows(columns);
      expect(header.text).toBe(groups[0]!.label);
      const total = groups.reduce((sum, g) => sum + headerPitch + g.rows * pitch, 0);
      expect(Math.abs(start.height - total)).toBeLessThan(1);
      expect(start.scrollHeight).toBeGreaterThan(total);

      // To the end: the last cards, the oldest last, with their pictures.
      await scrollListTo(main, start.scrollHeight);
      await expect
        .poll(async () => (await gridNow(main)).cards.some((c) => c.id === ids[count - 1]))
        .toBe(true);
      const onScreen = async () => {
        const now = await gridNow(main);
        return now.cards.filter((c) => c.bottom > now.viewTop && c.top < now.viewBottom);
      };
      await expect
        .poll(async () => (await onScreen()).every((c) => c.picture), { timeout: 30_000 })
        .toBe(true);
      const end = await gridNow(main);
      expect(end.scrollTop + end.clientHeight).toBeGreaterThanOrEqual(end.scrollHeight - 1);
      expect(Math.abs(end.height - total)).toBeLessThan(1);
      expect(end.cards.length).toBeLessThan(100);
      const last = end.cards.find((c) => c.id === ids[count - 1])!;
      expect(last.bottom).toBeLessThanOrEqual(end.viewBottom);
      expect(last.bottom).toBeGreaterThan(end.height - pitch);
      expect(last.picture).toBe(true);
      expect(thumbsOf(ids[count - 1]!) - lastBefore).toBeLessThanOrEqual(1);
      // Only the cards near where the screen was: the middle was never read.
      expect(thumbsOf(ids[count / 2]!)).toBe(middleBefore);
      expect(thumbReads() - before).toBeLessThan(3 * 96);
      await main.page.screenshot({ path: join(artifactsDir, `library-thousand-end-${view}.png`) });
    },
  );

  it('put a date header between its group and the one before, wherever the screen is', async () => {
    onePage();
    const main = await openLibrary(user);
    await expect.poll(async () => (await gridNow(main)).cards.length).toBeGreaterThan(0);
    const start = await gridNow(main);
    const columns = start.cards.filter((c) => c.top === start.cards[0]!.top).length;
    const tops = [...new Set(start.cards.map((c) => c.top))];
    const pitch = tops[1]! - tops[0]!;
    const headerPitch = start.cards[0]!.top - start.headers[0]!.rowTop;
    // The last group's header, deep in the list: where the rows before it
    // put it.
    const groups = expectedRows(columns);
    const lastGroup = groups.at(-1)!;
    const offset = groups.slice(0, -1).reduce((sum, g) => sum + headerPitch + g.rows * pitch, 0);
    await scrollListTo(main, start.scrollTop + offset - start.clientHeight / 2);
    const shown = async () => (await gridNow(main)).headers.find((h) => h.text === lastGroup.label);
    await expect.poll(async () => (await shown()) !== undefined).toBe(true);
    const at = await gridNow(main);
    const head = at.headers.find((h) => h.text === lastGroup.label)!;
    expect(Math.abs(head.rowTop - offset)).toBeLessThan(1);
    // Above it the last row of the group before, below it the first of its
    // own, neither over it.
    const above = at.cards.filter((c) => c.bottom <= head.rowTop + 1);
    const below = at.cards.filter((c) => c.top >= head.bottom);
    expect(above.length).toBeGreaterThan(0);
    expect(below.length).toBeGreaterThan(0);
    expect(at.cards.every((c) => c.bottom <= head.rowTop + 1 || c.top >= head.bottom)).toBe(true);
    const bucketOfId = (id: string) =>
      bucketLabels[bucketOf(String(rig.backend.state.shares.get(id)!.createdAt))];
    expect(above.map((c) => bucketOfId(c.id))).toEqual(above.map(() => groups.at(-2)!.label));
    expect(below.map((c) => bucketOfId(c.id))).toEqual(below.map(() => lastGroup.label));
    // The group's first card leads the row right under the header.
    const firstRow = Math.min(...below.map((c) => c.top));
    const lead = below.filter((c) => c.top === firstRow).sort((a, b) => a.left - b.left)[0]!;
    const leadIndex = ids.indexOf(lead.id);
    expect(bucketOfId(ids[leadIndex - 1]!)).toBe(groups.at(-2)!.label);
  });

  it('keep the focused card, its selection and its menu working as the window moves', async () => {
    onePage();
    const main = await openLibrary(user);
    await expect.poll(async () => (await gridNow(main)).cards.length).toBeGreaterThan(0);
    const start = await gridNow(main);
    // A card in the middle of the list, reached by scrolling.
    await scrollListTo(main, start.scrollHeight / 2);
    const middle = async () => {
      const now = await gridNow(main);
      return now.cards.find((c) => c.top >= now.viewTop + 80 && c.bottom < now.viewBottom);
    };
    await expect.poll(async () => (await middle()) !== undefined).toBe(true);
    const chosen = (await middle())!;
    const card = main.page.locator(`[data-zuvo-id="${chosen.id}"]`);
    // The keyboard selects it.
    const select = card.getByRole('button', { name: 'Select zuvo' });
    await select.focus();
    await main.page.keyboard.press('Space');
    const bar = main.page.locator('[data-zuvor-part="library-bulk-bar"]');
    await expect.poll(() => bar.textContent()).toContain('1 selected');
    // Far away and back: the focused card stays drawn, the selection holds.
    await scrollListTo(main, 0);
    await expect.poll(async () => (await gridNow(main)).cards[0]?.id).toBe(ids[0]);
    expect(
      await main.page.evaluate(
        (id) =>
          document.activeElement?.closest('[data-zuvo-id]')?.getAttribute('data-zuvo-id') === id,
        chosen.id,
      ),
    ).toBe(true);
    await main.page.keyboard.press('Space');
    await expect.poll(() => bar.count()).toBe(0);
    await main.page.keyboard.press('Space');
    await expect.poll(() => bar.textContent()).toContain('1 selected');
    // Once the focus is elsewhere (the bulk bar) the card leaves with its
    // rows; the selection does not, and the card comes back selected.
    await bar.getByRole('button', { name: 'Done' }).focus();
    await expect.poll(() => card.count()).toBe(0);
    expect(await bar.textContent()).toContain('1 selected');
    const top = await gridNow(main);
    await scrollListTo(main, top.scrollTop + chosen.top - 200 - top.viewTop);
    await expect.poll(() => card.getAttribute('class')).toContain('is-selected');
    await main.page.getByRole('button', { name: 'Done' }).click();

    // Its menu: Move to Trash takes it out of the list.
    await card.click({ button: 'right' });
    await main.page.getByRole('menuitem', { name: 'Move to Trash' }).click();
    const dialog = main.page.getByRole('alertdialog', { name: 'Move to Trash?' });
    await dialog.getByRole('button', { name: 'Move to Trash' }).click();
    await expect.poll(() => card.count()).toBe(0);
    await expect.poll(() => Boolean(rig.backend.state.shares.get(chosen.id)?.deletedAt)).toBe(true);
    // Restored for the other cases of this user.
    await main.page
      .locator('[data-zuvor-part="library-undo"]')
      .getByRole('button', { name: 'Undo' })
      .click();
    await expect.poll(() => rig.backend.state.shares.get(chosen.id)?.deletedAt ?? null).toBe(null);
  });
});
