// The in-page audio recorder (audio worklet, recording worker, WAV out) on
// Chromium's fake microphone: the worker's protocol, a take of the
// microphone, and the voice note of the screenshot dialog, recorded,
// listened back to, attached and uploaded as a WAV.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { uploadRecords } from '../../../tests/fake-backend/uploads.mjs';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { openSignedInMain } from './support/signedIn';
import { mockStorage } from './support/storage';
import { expectWav, frequencyOf } from './support/wav';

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

const fromBase64 = (text: unknown) => Buffer.from(String(text), 'base64');

async function harness(): Promise<OpenPage> {
  const open = await rig.open({ path: '/tests/browser/harness/index.html' });
  opened.push(open);
  await open.page.waitForFunction(() => window.__harness !== undefined);
  return open;
}

describe('the recording worker', () => {
  it('answers ready, live chunks of its length, the final chunk, the 16 kHz take and stopped', async () => {
    const open = await harness();
    const heard = await open.page.evaluate(() =>
      window.__harness!.talkToWorker(
        [
          { kind: 'configure', sampleRate: 48000, chunkDurationMs: 1000, liveChunksEnabled: true },
          { sine: 2.5, rate: 48000, wallMs: 5000 },
          { kind: 'flush', reason: 'stop' },
        ],
        'stopped',
      ),
    );
    expect(heard.map((m) => m.kind)).toEqual([
      'ready',
      'chunk',
      'chunk',
      'chunk',
      'final-audio',
      'stopped',
    ]);
    const chunks = heard.filter((m) => m.kind === 'chunk');
    expect(chunks.map((c) => [c.index, c.startMs, c.endMs, c.final, c.mime])).toEqual([
      [0, 0, 1000, false, 'audio/wav'],
      [1, 1000, 2000, false, 'audio/wav'],
      [2, 2000, 2500, true, 'audio/wav'],
    ]);
    // Each chunk's first sample was taken a chunk's length after the last's.
    expect(chunks.map((c) => Math.round(Number(c.startedAtWallMs)))).toEqual([5000, 6000, 7000]);
    const pieces = chunks.map((c) => expectWav(fromBase64(c.wav), 48000));
    expect(pieces.map((p) => p.samples.length)).toEqual([48000, 48000, 24000]);
    const final = heard.find((m) => m.kind === 'final-audio')!;
    expect(final).toMatchObject({ mime: 'audio/wav', durationMs: 2500, sampleRate: 16000 });
    const take = expectWav(fromBase64(final.wav), 16000);
    expect(take.samples.length).toBe(40000);
    expect(frequencyOf(take.samples, 16000)).toBeCloseTo(440, -1);
  });

  it.each([
    [
      'frames before its configuration',
      [{ sine: 0.01, rate: 48000, wallMs: 0 }],
      'recording worker: not configured',
    ],
    [
      'a rate it does not take',
      [{ kind: 'configure', sampleRate: 11025, chunkDurationMs: 10000, liveChunksEnabled: false }],
      'recording worker: sample rate 11025 is not one it takes',
    ],
  ])('answers a fatal error to %s', async (_name, messages, message) => {
    const open = await harness();
    const heard = await open.page.evaluate(
      (sent) => window.__harness!.talkToWorker(sent as never, 'stopped'),
      messages,
    );
    expect(heard.at(-1)).toEqual({ kind: 'error', message, fatal: true });
  });

  it('drops the take on a discard', async () => {
    const open = await harness();
    const heard = await open.page.evaluate(() =>
      window.__harness!.talkToWorker(
        [
          {
            kind: 'configure',
            sampleRate: 44100,
            chunkDurationMs: 10000,
            liveChunksEnabled: false,
          },
          { sine: 0.5, rate: 44100, wallMs: 0 },
          { kind: 'discard' },
        ],
        'stopped',
      ),
    );
    expect(heard.map((m) => m.kind)).toEqual(['ready', 'stopped']);
  });
});

describe('the recorder on the microphone', () => {
  it('hands out a second of sound as a 16 kHz mono WAV and closes its audio context', async () => {
    const open = await harness();
    const take = await open.page.evaluate(() => window.__harness!.recordWav(1000));
    expect(take).toMatchObject({ mime: 'audio/wav', sampleRate: 16000, contextState: 'closed' });
    const wav = expectWav(fromBase64(take.wav), 16000);
    expect(wav.samples.length).toBe(take.frames);
    // The take holds what the worklet forwarded, at the final rate.
    expect(take.inputFrames).toBeGreaterThanOrEqual(take.contextRate);
    expect(take.frames).toBe(Math.round((take.inputFrames * 16000) / take.contextRate));
    expect(take.durationMs).toBe(Math.round((take.inputFrames / take.contextRate) * 1000));
    // The fake microphone's beeps are in it.
    expect(wav.samples.some((s) => Math.abs(s) > 1000)).toBe(true);
  });
});

// Pastes a 320x200 PNG drawn in the page: the screenshot dialog opens.
async function pastePicture(main: OpenPage) {
  await main.page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 200;
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = '#2e7dd7';
    ctx.fillRect(0, 0, 320, 200);
    const blob = await new Promise<Blob>((resolve) =>
      canvas.toBlob((b) => resolve(b!), 'image/png'),
    );
    const data = new DataTransfer();
    data.items.add(new File([blob], 'Voice test.png', { type: 'image/png' }));
    document.body.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
    );
  });
}

describe('the voice note', () => {
  it.each(['light', 'dark'] as const)(
    'is recorded, listened back to, attached and uploaded as a WAV (%s)',
    async (colorScheme) => {
      const user = `user_voice_${colorScheme}`;
      const storage = mockStorage();
      const main = await openSignedInMain(rig, user, storage.answers, { colorScheme });
      opened.push(main);
      storage.attach(main);
      await pastePicture(main);
      const screenshot = main.page.locator('[data-zuvor-part="screenshot-dialog"]');
      await screenshot.waitFor();
      await screenshot.getByRole('button', { name: 'Add voice note' }).click();
      const voice = main.page.getByRole('dialog', { name: 'Voice note' });
      await voice.getByRole('button', { name: '● Start recording' }).click();
      await voice.getByText('Recording…').waitFor();
      // Four seconds by the dialog's own clock: the fake microphone's first
      // beep (the take begins with the first sound) is in them.
      await voice.getByText('00:04').waitFor();
      await main.page.screenshot({
        path: join(artifactsDir, `voice-note-recording-${colorScheme}.png`),
      });
      await voice.getByRole('button', { name: '■ Stop' }).click();
      await voice.getByText('Listen back before attaching.').waitFor();
      // The player decodes the take.
      const playable = await voice.locator('audio').evaluate(
        (audio: HTMLAudioElement) =>
          new Promise<number>((resolve, reject) => {
            if (audio.readyState >= 1) resolve(audio.duration);
            audio.addEventListener('loadedmetadata', () => resolve(audio.duration));
            audio.addEventListener('error', () => reject(new Error('the take does not play')));
          }),
      );
      expect(playable).toBeGreaterThan(0);
      await main.page.screenshot({
        path: join(artifactsDir, `voice-note-review-${colorScheme}.png`),
      });
      await voice.getByRole('button', { name: '✓ Attach' }).click();
      await screenshot.getByRole('button', { name: /^Voice attached \(\d+s\)$/ }).waitFor();
      await screenshot.getByRole('button', { name: 'Save' }).click();

      await expect
        .poll(
          () =>
            uploadRecords(rig.backend).voices.filter(
              (v: { shareId: string }) => rig.backend.state.shares.get(v.shareId)?.ownerId === user,
            ).length,
        )
        .toBe(1);
      const sent = uploadRecords(rig.backend).voices.find(
        (v: { shareId: string }) => rig.backend.state.shares.get(v.shareId)?.ownerId === user,
      )!;
      expect(sent.contentType).toBe('audio/wav');
      const wav = expectWav(sent.bytes, 16000);
      // The note's duration is the dialog's clock; the file holds the sound
      // the microphone gave in that time (less its first silence).
      expect(sent.durationMs).toBeGreaterThanOrEqual(4000);
      // What was played back is what was uploaded.
      expect(playable).toBeCloseTo(wav.samples.length / 16000, 2);
      expect(wav.samples.length / 16).toBeLessThanOrEqual(sent.durationMs + 200);
      expect(wav.samples.some((s) => Math.abs(s) > 1000)).toBe(true);
    },
  );
});
