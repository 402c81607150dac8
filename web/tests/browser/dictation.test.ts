// Dictation in the import dialog's description: the fake microphone is
// recorded (a WAV), the backend transcribes it, and the text lands in the
// field after what was typed. Without an OpenAI key there is no microphone.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { transcriptions } from '../../../tests/fake-backend/dictation.mjs';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { openSignedInMain } from './support/signedIn';
import { mockStorage } from './support/storage';
import { expectWav } from './support/wav';

let rig: Rig;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
});
afterAll(async () => {
  await rig?.close();
});

async function openImport(user: string, withKey: boolean, colorScheme: 'light' | 'dark') {
  const storage = mockStorage();
  const main = await openSignedInMain(rig, user, storage.answers, { colorScheme });
  opened.push(main);
  storage.attach(main);
  rig.backend.state.users.get(user)!.hasOpenAiKey = withKey;
  await main.page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['# Plan\n\nShip it.'], 'Plan.md', { type: 'text/markdown' }));
    document.body.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
    );
  });
  const dialog = main.page.locator('[data-zuvor-part="import-dialog"]');
  await dialog.waitFor();
  return { main, dialog };
}

describe('dictation in a review dialog', () => {
  it.each(['light', 'dark'] as const)(
    'records the microphone and adds the transcription to the description (%s)',
    async (colorScheme) => {
      const user = `user_dictate_${colorScheme}`;
      const { main, dialog } = await openImport(user, true, colorScheme);
      const description = dialog.getByPlaceholder('Optional, type or dictate');
      // The described text arrives first; what is dictated goes after it.
      await expect.poll(() => description.inputValue()).toBe('Described description');
      await dialog.getByRole('button', { name: 'Start dictation' }).click();
      const stop = dialog.getByRole('button', { name: 'Stop dictation' });
      await stop.waitFor();
      await main.page.screenshot({ path: join(artifactsDir, `dictation-${colorScheme}.png`) });
      // The fake microphone's tone reaches the meter (the button swells),
      // then stop.
      await expect
        .poll(() => stop.evaluate((el) => (el as HTMLElement).style.transform))
        .toMatch(/^scale\(1\.\d+\)$/);
      // The button swells with the voice, so it is never still enough for a
      // normal click.
      await stop.click({ force: true });
      await expect
        .poll(() => description.inputValue())
        .toBe('Described description dictated words');
      const sent = transcriptions(rig.backend).at(-1);
      expect(sent?.contentType).toBe('audio/wav');
      // The in-page recorder's file: mono 16-bit at 16 kHz, holding the
      // fake microphone's beeps.
      const wav = expectWav(sent!.body, 16000);
      expect(wav.samples.some((s) => Math.abs(s) > 1000)).toBe(true);
      await dialog.getByRole('button', { name: 'Start dictation' }).waitFor();
    },
  );

  it('is not offered when the description cannot be made', async () => {
    const { dialog } = await openImport('user_dictate_nokey', false, 'light');
    await dialog.getByPlaceholder('Optional, type or dictate').waitFor();
    // The description request is answered (412) before the state settles.
    await expect
      .poll(() => rig.backend.seen({ method: 'POST', path: '/api/describe-media' }).length)
      .toBeGreaterThan(0);
    await expect
      .poll(() => dialog.getByRole('button', { name: 'Start dictation' }).count())
      .toBe(0);
  });
});
