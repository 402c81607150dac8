// Uploads from the main page end to end: the fake backend creates the
// share and hands out a presigned PUT of a real S3-compatible server on
// 127.0.0.1, the mocked upload command sends the bytes there, and the page
// completes the share and attaches its thumbnail.
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  startObjectStorage,
  uploadRecords,
  useObjectStorage,
} from '../../../tests/fake-backend/uploads.mjs';
import { mockPicture } from '../../src/native/mock-capture';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { floatingPendingCards, gridPendingCards, storedPending } from './support/pending';
import { openSignedInMain } from './support/signedIn';
import { mockStorage, type MockStorage } from './support/storage';

declare global {
  interface Window {
    __zuvorHotkeyCapture?: (id?: string) => void;
  }
}

const fixturePng = fileURLToPath(new URL('../../src/helpers/fixtures/37x21.png', import.meta.url));

let rig: Rig;
let objects: Awaited<ReturnType<typeof startObjectStorage>>;
let folder: string;
const opened: OpenPage[] = [];
beforeAll(async () => {
  [rig, objects] = await Promise.all([startRig(), startObjectStorage()]);
  useObjectStorage(rig.backend, objects);
  folder = mkdtempSync(join(tmpdir(), 'zuvor-import-'));
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
  rig.backend.faults.length = 0;
});
afterAll(async () => {
  await rig?.close();
  await objects?.close();
  rmSync(folder, { recursive: true, force: true });
});

async function openMain(user: string, storage: MockStorage) {
  const main = await openSignedInMain(rig, user, storage.answers);
  opened.push(main);
  storage.attach(main);
  return main;
}

const zuvoCard = (main: OpenPage, shareId: string | undefined) =>
  main.page.locator(`[data-zuvor-part="zuvo-card"][data-zuvo-id="${shareId}"]`);
const mine = (user: string) =>
  [...rig.backend.state.shares.values()].filter((s) => s.ownerId === user);
const created = (user: string) =>
  rig.backend
    .seen({ method: 'POST', path: '/api/shares' })
    .filter((r) => rig.backend.state.tokens.get(String(r.headers.authorization).slice(7)) === user);

describe('an image picked from disk', () => {
  it('is uploaded from its path to real storage with exactly the target’s headers', async () => {
    const storage = mockStorage();
    const main = await openMain('user_pick', storage);
    const path = join(folder, 'Quarterly chart.png');
    copyFileSync(fixturePng, path);
    storage.pick(path);
    const held = storage.holdNextPut();
    await main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:import-file')));
    await held.reached;
    // Half the bytes reported: the grid's card shows the upload under way
    // (its share, listed already, gives way to it), and nothing floats.
    const listed = zuvoCard(main, mine('user_pick')[0]?.id);
    const card = gridPendingCards(main);
    await expect.poll(() => card.getAttribute('data-pending-phase')).toBe('uploading');
    await expect.poll(() => card.textContent()).toContain('Uploading…50%');
    expect(await listed.count()).toBe(0);
    expect(await floatingPendingCards(main).count()).toBe(0);
    await main.page.screenshot({ path: join(artifactsDir, 'upload-pending-card.png') });
    held.release();
    await expect
      .poll(() => main.toasts('still-capture-toast'))
      .toContainEqual(expect.stringMatching(/^Uploaded • \d+ KB$/));
    // Uploaded, it waits for the backend: its listed picture stands for it.
    await expect
      .poll(async () => (await storedPending(main, 'user_pick')).map((e) => e.phase))
      .toEqual(['processing']);
    await expect.poll(() => listed.count()).toBe(1);
    expect(await card.count()).toBe(0);
    expect(await floatingPendingCards(main).count()).toBe(0);

    const [create] = created('user_pick');
    expect(create?.json).toEqual({
      contentType: 'image/png',
      sizeBytes: readFileSync(path).length,
      title: 'Quarterly chart',
    });
    const [share] = mine('user_pick');
    expect(share?.status).toBe('active');
    // The PUT carried the target's headers and nothing else of the page's.
    expect(storage.puts).toHaveLength(1);
    const put = storage.puts[0]!;
    expect(put.url.startsWith(objects.origin)).toBe(true);
    expect(put.headers).toEqual({ 'content-type': 'image/png' });
    expect(put.status).toBe(200);
    const stored = await objects.read(String(share?.storageRef));
    expect(stored?.bytes.equals(readFileSync(path))).toBe(true);
    // A file on disk is never read into the page, so it has no drawn thumbnail.
    expect(uploadRecords(rig.backend).thumbnailFailures).toContainEqual({
      shareId: share?.id,
      error: 'Thumbnail skipped for large path upload',
    });
    expect(storage.tempFiles.size).toBe(0);
  });

  it('of a type Zuvor does not take is refused before anything is sent', async () => {
    const storage = mockStorage();
    const main = await openMain('user_pick_bad', storage);
    storage.pick(join(folder, 'notes.docx'));
    await main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:import-file')));
    await expect
      .poll(() => main.toasts('still-capture-toast'))
      .toContainEqual("Zuvor can't import that file type yet.");
    expect(created('user_pick_bad')).toHaveLength(0);
  });
});

describe('a screenshot held in memory', () => {
  it('is uploaded through a temporary file, completed, and gets its small thumbnail', async () => {
    const storage = mockStorage();
    const main = await openMain('user_shot', storage);
    await main.page.evaluate(() => window.__zuvorHotkeyCapture!('image.capture.full_screen'));
    // The steps of the upload, one after another: the share created, its
    // bytes stored, the share completed and the toast, its thumbnail
    // attached, the temporary copy deleted.
    await expect.poll(() => created('user_shot').length).toBe(1);
    await expect.poll(() => storage.puts.length).toBe(1);
    await expect.poll(() => mine('user_shot')[0]?.status).toBe('active');
    await expect
      .poll(() => main.toasts('capture-toast'))
      .toContainEqual(expect.stringMatching(/^Captured • \d+ KB$/));
    await expect.poll(() => uploadRecords(rig.backend).thumbnails.length).toBeGreaterThan(0);
    await expect.poll(() => storage.deleted.length).toBe(1);
    const [share] = mine('user_shot');
    const [create] = created('user_shot');
    expect(create?.json).toMatchObject({
      contentType: 'image/webp',
      sizeBytes: mockPicture().length,
      width: 160,
      height: 90,
    });
    expect(String((create?.json as { title?: string }).title)).toMatch(/^Screenshot - /);
    const stored = await objects.read(String(share?.storageRef));
    expect(stored?.bytes.equals(Buffer.from(mockPicture()))).toBe(true);
    const thumb = uploadRecords(rig.backend).thumbnails.find((t) => t.shareId === share?.id);
    expect(thumb?.variant).toBe('small-v2');
    expect(thumb?.contentType).toBe('image/webp');
    expect(thumb?.bytes.subarray(0, 4).toString('latin1')).toBe('RIFF');
    // The temporary copy is gone once the share is complete.
    expect(storage.tempFiles.size).toBe(0);
  });

  it('whose completion fails is retried on the same share', async () => {
    const storage = mockStorage();
    const main = await openMain('user_retry', storage);
    rig.backend.fault({
      method: 'PATCH',
      path: /^\/api\/shares\/[^/]+\/complete$/,
      status: 500,
      body: { error: { message: 'database away', code: 'internal' } },
      times: 1,
    });
    await main.page.evaluate(() => window.__zuvorHotkeyCapture!('image.capture.full_screen'));
    // The share created, its bytes stored, its completion refused: the
    // grid's card of the capture fails, the only card of it.
    await expect.poll(() => created('user_retry').length).toBe(1);
    await expect.poll(() => storage.puts.length).toBe(1);
    const card = gridPendingCards(main);
    await expect.poll(() => card.getAttribute('data-pending-phase')).toBe('failed');
    await expect.poll(() => card.textContent()).toContain('complete_share:');
    expect(await floatingPendingCards(main).count()).toBe(0);
    await main.page.screenshot({ path: join(artifactsDir, 'upload-failed-card.png') });
    await card.getByRole('button', { name: 'Retry' }).click();
    await expect
      .poll(async () => (await storedPending(main, 'user_retry')).map((e) => e.phase))
      .toEqual(['processing']);
    expect(created('user_retry')).toHaveLength(1);
    const [share] = mine('user_retry');
    // Uploaded, the listed picture stands for it; no card of the capture is left.
    await expect.poll(() => zuvoCard(main, share?.id).count()).toBe(1);
    expect(await card.count()).toBe(0);
    expect(await floatingPendingCards(main).count()).toBe(0);
    expect(
      rig.backend.seen({ method: 'POST', path: `/api/shares/${share?.id}/upload/start` }),
    ).toHaveLength(1);
    expect(share?.status).toBe('active');
    expect(storage.puts.map((p) => p.status)).toEqual([200, 200]);
  });
});
