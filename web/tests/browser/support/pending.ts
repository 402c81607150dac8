// Where the main page shows the uploads on their way: the library's grid
// has a card for each that it shows (on its home page, without a filter
// that leaves it out), and the shell's floating list shows the others.
import type { OpenPage } from './rig';

// The grid's cards of the captures on their way.
export const gridPendingCards = (main: OpenPage) =>
  main.page.locator('[data-zuvor-part="library-pending-card"]');
// The shell's floating cards.
export const floatingPendingCards = (main: OpenPage) =>
  main.page.locator('[data-zuvor-part="pending-upload"]');

// A route of the main window without the library: the floating list shows
// every upload there.
export async function awayFromLibrary(main: OpenPage): Promise<void> {
  await main.page.evaluate(() => {
    window.location.hash = '#/settings';
  });
  await main.page.locator('[data-zuvor-page="settings"]').waitFor();
}

// The pending captures the page keeps for the user, as stored.
export async function storedPending(
  main: OpenPage,
  user: string,
): Promise<Array<Record<string, unknown>>> {
  const text = await main.page.evaluate(
    (key) => localStorage.getItem(key),
    `zuvor.pendingCaptures.v1::${user}`,
  );
  return text ? (JSON.parse(text) as Array<Record<string, unknown>>) : [];
}
