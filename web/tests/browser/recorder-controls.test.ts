// The recorder controls' microphone list, which opens above the bar: the
// bar's window grows upwards for it while it is open (its bottom edge stays
// where it is), the pointer can cross from the button to the list, every
// entry can be chosen, and the window gets its size and place back once the
// list closes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { argsOf, armFullScreen, openRecordingWindows, stateWord, toggle } from './support/recorder';
import { startRig, type OpenPage, type Rig } from './support/rig';
import { testScreen, viewportFor } from './support/windows';

let rig: Rig;
beforeAll(async () => {
  rig = await startRig();
});
afterAll(async () => {
  await rig?.close();
});

describe('the microphone list of the recorder controls', () => {
  it('grows the bar upwards while it is open and gives the room back when it closes', async () => {
    const opened: OpenPage[] = [];
    try {
      const { main, controls } = await openRecordingWindows(rig, 'mic_list', opened);
      await armFullScreen(main, controls);
      await expect.poll(() => stateWord(controls)).toBe('Ready');
      const { page } = controls;
      page.on('console', (m) => {
        if (m.text().startsWith('[mic]')) console.log(m.text());
      });
      // Where the program shows the bar: centred, with room below it.
      const bar = controls.desktop.windows['recorder-controls']!;
      const atRest = viewportFor('recorder-controls');
      bar.position = { x: (testScreen.width - atRest.width) / 2, y: 610 };
      const rest = { ...bar.position };
      const height = () => page.viewportSize()!.height;
      expect(height()).toBe(atRest.height);

      const list = page.locator('.zrc-popover');
      const listTop = async () => (await list.boundingBox())?.y ?? -1;
      const open = async () => {
        await toggle(controls, 'Microphone').hover();
        await list.waitFor();
        await expect.poll(listTop).toBeGreaterThanOrEqual(0);
        const grown = height() - atRest.height;
        expect(grown).toBeGreaterThan(0);
        // Upwards: the bottom edge stays where it was.
        expect(bar.position).toEqual({ x: rest.x, y: rest.y - grown });
        return grown;
      };
      const closed = async () => {
        await list.waitFor({ state: 'detached' });
        await expect.poll(height).toBe(atRest.height);
        expect(bar.position).toEqual(rest);
      };

      await open();
      expect(await list.getByRole('menuitemradio').allTextContents()).toEqual([
        'System default mic',
        'Built-in microphone (default)',
        'USB headset',
      ]);
      // The pointer crosses the gap between the button and the list.
      const from = (await toggle(controls, 'Microphone').boundingBox())!;
      const to = (await list.getByRole('menuitemradio', { name: 'USB headset' }).boundingBox())!;
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
      await page.mouse.down();
      await page.mouse.up();
      // The window gives its room back under a pointer that stays where it
      // is on the screen (the rig's desktop keeps it there): above the
      // window put back, not over its toggles, so the list stays closed.
      await expect
        .poll(() => {
          const saved = argsOf(controls, 'set_zuvo_defaults').at(-1) as
            { defaults: Record<string, { mic_device_id?: unknown }> } | undefined;
          return saved?.defaults['audio.capture']?.mic_device_id;
        })
        .toBe('usb-1');
      // Choosing closes the list.
      await closed();

      // Opened again, it closes once the pointer has left for good.
      await open();
      console.log('[mic] test: move to 4,4');
      await page.mouse.move(4, 4);
      await closed();
    } finally {
      for (const page of opened.reverse()) await page.close();
    }
  });
});
