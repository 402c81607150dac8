// The pieces every page stands on, in the main window at its real sizes:
// the header's tooltips (the wait, focus, Escape, the side they take), the
// confirmation dialog with the open-modal marker, Escape going to the top
// layer only, one column of notices for every flow, and the image viewer's
// download through the native save.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { MockAnswer } from '../../src/native/types';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { openSignedInMain } from './support/signedIn';
import { viewportFor } from './support/windows';

let rig: Rig;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
  rig.backend.reset();
});
afterAll(async () => {
  await rig?.close();
});

async function openMain(
  user: string,
  options: Parameters<typeof openSignedInMain>[3] = {},
  answers: Parameters<typeof openSignedInMain>[2] = {},
) {
  const main = await openSignedInMain(rig, user, answers, options);
  opened.push(main);
  await main.page.locator('.zuvor-shell-header').waitFor();
  return main;
}

async function shot(open: OpenPage, name: string) {
  await open.page.evaluate(() => document.fonts.ready);
  await open.page.screenshot({ path: join(artifactsDir, name) });
}

// Records, in the page, how long each tooltip took from the pointer's
// arrival (or focus) to its showing.
function watchTooltips() {
  const w = window as unknown as {
    __tips: Array<{ text: string; after: number }>;
    __tipSince: number;
  };
  w.__tips = [];
  w.__tipSince = 0;
  document.addEventListener(
    'mouseover',
    () => {
      if (!w.__tipSince) w.__tipSince = performance.now();
    },
    true,
  );
  document.addEventListener('focusin', () => (w.__tipSince = performance.now()), true);
  new MutationObserver(() => {
    const tip = document.querySelector('[role="tooltip"]');
    if (tip && w.__tipSince) {
      w.__tips.push({ text: tip.textContent ?? '', after: performance.now() - w.__tipSince });
      w.__tipSince = 0;
    }
  }).observe(document.body, { childList: true, subtree: true });
}

const lastTip = (main: OpenPage) =>
  main.page.evaluate(() => {
    const tips = (window as unknown as { __tips: Array<{ text: string; after: number }> }).__tips;
    const last = tips[tips.length - 1];
    if (!last) throw new Error('no tooltip showed');
    return last;
  });
const pointerScene = (main: OpenPage) =>
  main.page.evaluate(() => {
    const describe = (e: Element | null) =>
      e
        ? `${e.tagName.toLowerCase()} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').slice(0, 40)}"`
        : 'nothing';
    const hovered = [...document.querySelectorAll(':hover')].pop() ?? null;
    return `no tooltip; hovered: ${describe(hovered)}; page: ${document.body.innerText.slice(0, 120)}`;
  });
const resetSince = (main: OpenPage) =>
  main.page.evaluate(() => ((window as unknown as { __tipSince: number }).__tipSince = 0));

// Timers never fire early; a millisecond of rounding either way.
const kTimerSlack_ms = 1;

describe('tooltips in the header', () => {
  it.each(['light', 'dark'] as const)(
    'show after their wait, below the header, inside the window; focus shows, Escape hides (%s)',
    async (colorScheme) => {
      const main = await openMain(`user_tips_${colorScheme}`, { colorScheme });
      const { page } = main;
      const view = page.viewportSize()!;
      expect(view).toEqual(viewportFor('main'));
      await page.evaluate(watchTooltips);
      const tooltip = page.getByRole('tooltip');
      const away = () => page.mouse.move(view.width / 2, view.height - 40);

      for (const [name, text, wait_ms] of [
        ['Settings', 'Settings', 400],
        ['Notifications', 'Notifications', 400],
        ['Zuvor home', 'Go home', 250],
      ] as const) {
        await away();
        await expect.poll(() => tooltip.count()).toBe(0);
        await resetSince(main);
        const control = page.getByRole(name === 'Zuvor home' ? 'link' : 'button', { name });
        await control.hover();
        // Until it shows, what the pointer is over, so that a tooltip that
        // never came says why.
        await expect
          .poll(async () =>
            (await tooltip.count()) > 0 ? tooltip.textContent() : pointerScene(main),
          )
          .toBe(text);
        const tip = await lastTip(main);
        expect(tip.text).toBe(text);
        expect(tip.after).toBeGreaterThanOrEqual(wait_ms - kTimerSlack_ms);
        // The header sits at the window's top: the tooltip goes below it,
        // 8 px under the control, 8 px or more inside the window's sides.
        await expect.poll(() => tooltip.getAttribute('data-side')).toBe('below');
        const anchor = (await control.boundingBox())!;
        const box = (await tooltip.boundingBox())!;
        expect(box.y).toBeGreaterThanOrEqual(anchor.y + anchor.height + 8 - kTimerSlack_ms);
        expect(box.x).toBeGreaterThanOrEqual(8 - 0.5);
        expect(box.x + box.width).toBeLessThanOrEqual(view.width - 8 + 0.5);
        expect(box.y + box.height).toBeLessThanOrEqual(view.height);
        if (name === 'Settings') await shot(main, `ground-tooltip-${colorScheme}.png`);
      }
      // Leaving hides it.
      await away();
      await expect.poll(() => tooltip.count()).toBe(0);

      // Keyboard: focus shows the name after the same wait, Escape hides
      // it and does nothing else.
      const hash = await page.evaluate(() => location.hash);
      await resetSince(main);
      await page.getByRole('button', { name: 'Library' }).focus();
      await expect.poll(() => tooltip.textContent()).toBe('Library');
      expect((await lastTip(main)).after).toBeGreaterThanOrEqual(400 - kTimerSlack_ms);
      await page.keyboard.press('Escape');
      await expect.poll(() => tooltip.count()).toBe(0);
      expect(await page.evaluate(() => location.hash)).toBe(hash);
      expect(
        await page
          .getByRole('button', { name: 'Library' })
          .evaluate((b) => b === document.activeElement),
      ).toBe(true);
    },
  );
});

const modalMarker = (main: OpenPage) =>
  main.page.evaluate(() => ({
    count: document.documentElement.dataset.modalOpenCount ?? null,
    open: document.documentElement.hasAttribute('data-modal-open'),
    overflow: document.body.style.overflow,
  }));
const focusedName = (main: OpenPage) =>
  main.page.evaluate(() => document.activeElement?.textContent ?? null);

describe('the confirmation dialog', () => {
  it.each(['light', 'dark'] as const)(
    'asks before signing out, inside the least window; Tab stays in it, Escape cancels (%s)',
    async (colorScheme) => {
      const user = `user_confirm_${colorScheme}`;
      const main = await openMain(user, { colorScheme, windowState: 'min' });
      const { page } = main;
      const view = page.viewportSize()!;
      expect(view).toEqual(viewportFor('main', 'min'));
      const openDialog = async () => {
        await page.getByRole('button', { name: `${user}@example.test` }).click();
        await page.getByRole('menuitem', { name: `Sign out of ${user}@example.test` }).click();
        return page.getByRole('alertdialog', { name: 'Sign out of Zuvor?' });
      };
      const dialog = await openDialog();
      await dialog.waitFor();
      expect(await modalMarker(main)).toEqual({ count: '1', open: true, overflow: 'hidden' });
      expect(await focusedName(main)).toBe('Cancel');
      const box = (await dialog.boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(view.width);
      expect(box.y + box.height).toBeLessThanOrEqual(view.height);
      await shot(main, `ground-confirm-${colorScheme}.png`);
      await page.keyboard.press('Tab');
      expect(await focusedName(main)).toBe('Sign out');
      await page.keyboard.press('Tab');
      expect(await focusedName(main)).toBe('Cancel');
      await page.keyboard.press('Shift+Tab');
      expect(await focusedName(main)).toBe('Sign out');

      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);
      expect(await modalMarker(main)).toEqual({ count: null, open: false, overflow: '' });
      expect(await page.locator('[data-zuvor-page="signed-in"]').count()).toBe(1);

      // Confirming signs out.
      await (await openDialog()).getByRole('button', { name: 'Sign out' }).click();
      await expect.poll(() => page.locator('[data-zuvor-page="signed-in"]').count()).toBe(0);
      // The sign-out reloads the page; the test ends on the landing screen
      // it reloads into, never in the middle of the reload.
      await page.getByText('Sign in or create an account').waitFor();
    },
  );
});

describe('Escape', () => {
  it('goes to the layer on top only: the menu, then the dialog; the page hears it once nothing is open', async () => {
    const user = 'user_escape';
    const main = await openMain(user);
    const { page } = main;
    // The page's own keyboard handling below every layer.
    await page.evaluate(() => {
      const w = window as unknown as { __pageEscapes: number };
      w.__pageEscapes = 0;
      document.addEventListener('keydown', (e) => e.key === 'Escape' && w.__pageEscapes++);
    });
    const pageEscapes = () =>
      page.evaluate(() => (window as unknown as { __pageEscapes: number }).__pageEscapes);

    await page.getByRole('button', { name: `${user}@example.test` }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await pageEscapes()).toBe(0);

    await page.getByRole('button', { name: 'Report a problem' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report a problem' });
    await dialog.waitFor();
    expect((await modalMarker(main)).open).toBe(true);
    await page.keyboard.type('It froze');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await modalMarker(main)).toEqual({ count: null, open: false, overflow: '' });
    expect(await pageEscapes()).toBe(0);

    await page.keyboard.press('Escape');
    await expect.poll(pageEscapes).toBe(1);
  });

  // The New Zuvo menu, opened by its hotkey over whatever is shown, and the
  // bucket form closes on Escape as layers of the one stack, in the window
  // at its real sizes.
  it.each(['size', 'min'] as const)(
    'closes the New Zuvo menu over the problem report first, then the report (%s window)',
    async (windowState) => {
      const user = `user_escape_menu_${windowState}`;
      const main = await openMain(user, { windowState });
      const { page } = main;
      expect(page.viewportSize()).toEqual(viewportFor('main', windowState));
      const pageEscapes = await countPageEscapes(main);
      const menu = page.locator('[data-zuvor-part="new-zuvo-menu"]');

      // The menu alone: Escape closes it, and the page does not hear it.
      await page.locator('header [data-zuvor-part="new-zuvo"]').click();
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      expect(await pageEscapes()).toBe(0);

      // Over the report: the menu goes first, the report keeps what was typed.
      await page.getByRole('button', { name: 'Report a problem' }).click();
      const dialog = page.getByRole('dialog', { name: 'Report a problem' });
      await dialog.waitFor();
      await page.keyboard.type('It froze');
      await openNewZuvoByHotkey(main);
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      expect(await dialog.getByLabel('What happened?').inputValue()).toBe('It froze');
      expect((await modalMarker(main)).open).toBe(true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await modalMarker(main)).toEqual({ count: null, open: false, overflow: '' });
      expect(await pageEscapes()).toBe(0);
      await page.keyboard.press('Escape');
      await expect.poll(pageEscapes).toBe(1);
    },
  );

  it('closes the bucket form, not while it is connecting, and the menu over it first', async () => {
    const user = 'user_escape_s3';
    const main = await openMain(user);
    const { page } = main;
    await page.evaluate(() => (window.location.hash = '#/connect'));
    await page.getByRole('heading', { name: 'Connect storage' }).waitFor();
    const pageEscapes = await countPageEscapes(main);
    const form = page.getByRole('dialog', { name: 'Connect S3 bucket' });
    const openForm = async () => {
      await page.getByRole('button', { name: 'Connect S3 bucket' }).click();
      await form.waitFor();
    };

    await openForm();
    expect(await modalMarker(main)).toEqual({ count: '1', open: true, overflow: 'hidden' });
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    expect(await modalMarker(main)).toEqual({ count: null, open: false, overflow: '' });
    expect(await pageEscapes()).toBe(0);

    // While the backend checks the bucket the form stays, and the key goes
    // nowhere else; a menu opened over it closes first.
    let answer = () => {};
    const checked = new Promise<void>((resolve) => {
      answer = () => resolve();
    });
    rig.backend.routes.push(async (request) => {
      if (request.pathname !== '/api/storage/connections/s3') return null;
      await checked;
      return { status: 400, body: { error: { message: 'no', code: 'bucket_not_found' } } };
    });
    await openForm();
    await form.getByLabel('Access Key ID').fill('AKIA1');
    await form.getByLabel('Secret Access Key').fill('secret');
    await form.getByLabel('Bucket name').fill('zuvos');
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await form.getByRole('button', { name: 'Connecting…' }).waitFor();
    await page.keyboard.press('Escape');
    expect(await form.count()).toBe(1);
    const menu = page.locator('[data-zuvor-part="new-zuvo-menu"]');
    await openNewZuvoByHotkey(main);
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await form.count()).toBe(1);
    expect(await pageEscapes()).toBe(0);

    answer();
    await form.getByText('Bucket not found. Check the bucket name and endpoint.').waitFor();
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    expect(await pageEscapes()).toBe(0);
    await page.keyboard.press('Escape');
    await expect.poll(pageEscapes).toBe(1);
  });
});

// Counts the Escape presses the page's own keyboard handling hears, below
// every layer.
async function countPageEscapes(main: OpenPage): Promise<() => Promise<number>> {
  await main.page.evaluate(() => {
    const w = window as unknown as { __pageEscapes: number };
    w.__pageEscapes = 0;
    document.addEventListener('keydown', (e) => e.key === 'Escape' && w.__pageEscapes++);
  });
  return () =>
    main.page.evaluate(() => (window as unknown as { __pageEscapes: number }).__pageEscapes);
}

// What the New Zuvo hotkey and tray item do in the main page.
const openNewZuvoByHotkey = (main: OpenPage) =>
  main.page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:open-new-zuvo')));

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

describe('the toast host', () => {
  it.each(['light', 'dark'] as const)(
    'stands the notices of two flows one above the other, inside the window (%s)',
    async (colorScheme) => {
      let release: (answer: MockAnswer) => void = () => {};
      const main = await openMain(
        `user_toasts_${colorScheme}`,
        { colorScheme },
        {
          // The screenshot is held: its "Capturing…" stays while the import speaks.
          capture_screenshot: () => new Promise<MockAnswer>((resolve) => (release = resolve)),
          pick_import_file: { json: '/tmp/notes.docx' },
        },
      );
      const { page } = main;
      // The moment both notices stand, their boxes (a notice is gone after
      // a few seconds, sooner than a loaded machine lets a test look).
      await page.evaluate(() => {
        const w = window as unknown as { __bothToasts: DOMRect[] | null };
        w.__bothToasts = null;
        new MutationObserver(() => {
          const boxes = ['capture-toast', 'still-capture-toast'].map((part) =>
            document.querySelector(`[data-zuvor-part="${part}"]`),
          );
          if (w.__bothToasts || boxes.some((b) => !b)) return;
          w.__bothToasts = boxes.map((b) => b!.getBoundingClientRect());
          // Both stand in the one host.
          if (!boxes.every((b) => b!.closest('[data-zuvor-part="toast-host"]')))
            w.__bothToasts = [];
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await page.evaluate(() => window.__zuvorHotkeyCapture!('image.capture.full_screen'));
      await expect.poll(() => main.toasts('capture-toast')).toEqual(['Capturing…']);
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('zuvor:import-file')));
      await expect
        .poll(() => main.toasts('still-capture-toast'))
        .toEqual(["Zuvor can't import that file type yet."]);
      await shot(main, `ground-toasts-${colorScheme}.png`);

      const boxes: Box[] | undefined = await page.evaluate(() =>
        (window as unknown as { __bothToasts: DOMRect[] | null }).__bothToasts?.map((r) => ({
          x: r.x,
          y: r.y,
          width: r.width,
          height: r.height,
        })),
      );
      expect(boxes).toHaveLength(2);
      const [a, b] = boxes as [Box, Box];
      const view = page.viewportSize()!;
      for (const box of [a, b]) {
        expect(box.x).toBeGreaterThanOrEqual(0);
        expect(box.x + box.width).toBeLessThanOrEqual(view.width);
        expect(box.y + box.height).toBeLessThanOrEqual(view.height);
      }
      const overlap = a.y < b.y + b.height && b.y < a.y + a.height;
      expect(overlap).toBe(false);
      release({ error: 'capture failed: test over' });
      await expect
        .poll(() => main.toasts('capture-toast'))
        .toContainEqual('Failed: capture failed: test over');
    },
  );
});

describe('the image viewer', () => {
  it('saves its picture through the native save, never as a web view download', async () => {
    const open = await rig.open({
      path: '/tests/browser/harness/index.html',
      answers: { save_file_to_downloads: { json: '/home/u/Downloads/page (1).png' } },
    });
    opened.push(open);
    const png = await open.page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 30;
      canvas.getContext('2d')!.fillRect(0, 0, 40, 30);
      return canvas.toDataURL('image/png');
    });
    await open.page.evaluate((src) => window.__harness!.showImageViewer('light', src, 'fit'), png);
    let downloads = 0;
    open.page.on('download', () => downloads++);
    await open.page.getByRole('button', { name: 'Download image' }).click();
    await expect
      .poll(() => open.calls.filter((c) => c.command === 'save_file_to_downloads').length)
      .toBe(1);
    const save = open.calls.find((c) => c.command === 'save_file_to_downloads')!;
    expect(save.headers['x-zuvor-filename']).toBe('page.png');
    const sent = Buffer.from(save.bytes!);
    expect(sent.equals(Buffer.from(png.split(',')[1] ?? '', 'base64'))).toBe(true);
    await expect
      .poll(() =>
        open.calls
          .filter((c) => c.command === 'plugin:opener|reveal_item_in_dir')
          .map((c) => c.args),
      )
      .toEqual([{ path: '/home/u/Downloads/page (1).png' }]);
    expect(downloads).toBe(0);
  });
});
