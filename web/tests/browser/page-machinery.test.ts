// The main page's long-lived work under its gates: a recording that the
// offline screen covers still stops, saves and uploads once the backend is
// back; hotkeys on the offline and sign-in screens say why they cannot
// capture; a second quick-start hotkey leaves the running recording alone;
// the recorder controls cannot be switched into a recorder that is not
// there; record links arm the next recording's draft. Each window at its
// size from the program's table, against the fake backend.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  argsOf,
  armFullScreen,
  openRecordingWindows,
  recordingPath,
  stateWord,
  toggle,
} from './support/recorder';
import { fakeSignInScript } from './support/fakeSignIn';
import { keyring } from './support/keyring';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';
import { floatingPendingCards, gridPendingCards } from './support/pending';
import { openSignedInMain } from './support/signedIn';

declare global {
  interface Window {
    __zuvorHotkeyCapture?: (id?: string) => void;
  }
}

const kOfflineCapture =
  "Zuvor can't reach its server, so it can't capture right now. Try again once you're back online.";
const kSavedWhileOffline =
  "Recording saved. Zuvor can't reach its server, so it will upload as soon as it's back online.";

let rig: Rig;
const opened: OpenPage[] = [];
beforeAll(async () => {
  rig = await startRig();
});
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close();
  rig.backend.faults.length = 0;
});
afterAll(async () => {
  await rig?.close();
});

const offlineHeading = (main: OpenPage) =>
  main.page.getByRole('heading', { name: "Can't reach Zuvor" });
const sharesOf = (user: string) =>
  [...rig.backend.state.shares.values()].filter((s) => s.ownerId === user);
const reviewKey = (user: string) => `zuvor.pending_review_recording::${user}`;
const hotkey = (main: OpenPage, id: string) =>
  main.page.evaluate((leaf) => window.__zuvorHotkeyCapture!(leaf), id);
// The backend answers nothing: every connection to it is dropped, as a
// stopped server or a lost network leaves the page.
const backendDown = () => rig.backend.fault({ path: /^\/(api|healthz)/, reset: true });
const backendUp = () => (rig.backend.faults.length = 0);

async function startRecording(user: string, colorScheme: 'light' | 'dark' = 'light') {
  const windows = await openRecordingWindows(rig, user, opened, { colorScheme });
  await armFullScreen(windows.main, windows.controls);
  await expect.poll(() => stateWord(windows.controls)).toBe('Ready');
  await windows.controls.page.getByRole('button', { name: 'Start recording' }).click();
  await expect.poll(() => stateWord(windows.controls)).toBe('Recording');
  await expect
    .poll(() => rig.backend.seen({ method: 'POST', path: '/api/shares/recording-drafts' }).length)
    .toBeGreaterThan(0);
  return windows;
}

describe('a recording during an offline spell', () => {
  it.each([
    {
      name: 'the browser goes offline',
      colorScheme: 'light' as const,
      goOffline: (main: OpenPage) =>
        main.page.evaluate(() => window.dispatchEvent(new Event('offline'))),
      goOnline: (main: OpenPage) =>
        main.page.evaluate(() => window.dispatchEvent(new Event('online'))),
    },
    {
      // The page learns it from the upload that fails and the check after it.
      name: 'the backend stops answering',
      colorScheme: 'dark' as const,
      goOffline: async () => {},
      goOnline: (main: OpenPage) => main.page.getByRole('button', { name: 'Retry now' }).click(),
    },
  ])(
    'stops and saves on Stop while $name, and uploads once the backend is back',
    async ({ colorScheme, goOffline, goOnline }) => {
      const user = `user_offline_${colorScheme}`;
      const { main, controls, stub } = await startRecording(user, colorScheme);
      const draft = sharesOf(user).at(-1)!;
      expect(draft.status).toBe('draft');
      backendDown();
      await goOffline(main);

      await controls.page.getByRole('button', { name: 'Stop', exact: true }).click();
      // The recorder stopped and the take is kept on disk for the upload.
      await expect.poll(() => argsOf(main, 'stop_video_recording').length).toBe(1);
      expect(stub.recording).toBe(false);
      await offlineHeading(main).waitFor();
      await expect.poll(() => main.toasts('recording-toast')).toContainEqual(kSavedWhileOffline);
      await expect.poll(() => stateWord(controls)).toBe('Ready');
      const kept = await main.page.evaluate((k) => localStorage.getItem(k), reviewKey(user));
      expect(JSON.parse(kept!)).toMatchObject({ path: recordingPath, draft_share_id: draft.id });
      // No network tag on the screen the user reads.
      expect(await main.page.locator('body').textContent()).not.toContain('zuvor_error_kind');
      await main.page.screenshot({
        path: join(artifactsDir, `offline-recording-saved-${colorScheme}.png`),
      });
      expect(argsOf(main, 'upload_file_to_storage')).toHaveLength(0);

      backendUp();
      await goOnline(main);
      await expect.poll(() => argsOf(main, 'tray_record_zuvo').length).toBe(1);
      await expect
        .poll(() => main.toasts('recording-toast'))
        .toContainEqual('Recording uploaded • 500 KB');
      // The draft of the recording was completed: one share, with the file.
      expect(sharesOf(user).map((s) => [s.id, s.status])).toEqual([[draft.id, 'active']]);
      expect(argsOf(main, 'upload_file_to_storage')).toHaveLength(1);
      expect(argsOf(main, 'stop_video_recording')).toHaveLength(1);
      expect(await main.page.evaluate((k) => localStorage.getItem(k), reviewKey(user))).toBeNull();
      // One card for the take, whatever its attempts: the grid's, and none
      // floating beside it.
      await expect.poll(() => gridPendingCards(main).count()).toBe(1);
      expect(await floatingPendingCards(main).count()).toBe(0);
      expect(await offlineHeading(main).count()).toBe(0);
    },
  );

  it('quits after the save while the backend is away, without waiting for it', async () => {
    const user = 'user_offline_quit';
    const { main } = await startRecording(user);
    backendDown();
    await main.page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await offlineHeading(main).waitFor();
    await main.fire('zuvor:quit-stop-and-save');
    await expect.poll(() => argsOf(main, 'exit_after_recording_save').length).toBe(1);
    expect(argsOf(main, 'stop_video_recording')).toHaveLength(1);
    expect(argsOf(main, 'upload_file_to_storage')).toHaveLength(0);
    // The recovery banner offers it at the next start.
    expect(
      await main.page.evaluate((k) => localStorage.getItem(k), reviewKey(user)),
    ).not.toBeNull();
  });
});

describe('captures asked for on a covering screen', () => {
  it.each(['image.capture.full_screen', 'tray:rec:fullscreen+audio', 'video.capture', 'import'])(
    'offline, %s says why it cannot capture and starts nothing',
    async (id) => {
      const main = await openSignedInMain(rig, `user_offline_${id.replace(/\W/g, '_')}`, {});
      opened.push(main);
      await main.page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await offlineHeading(main).waitFor();
      const before = main.calls.length;
      await hotkey(main, id);
      await expect.poll(() => main.toasts('capture-toast')).toContainEqual(kOfflineCapture);
      const commands = main.calls.slice(before).map((c) => c.command);
      for (const started of [
        'capture_screenshot',
        'list_monitors',
        'show_recorder_controls',
        'start_video_recording',
        'pick_import_file',
        'get_zuvo_defaults',
      ]) {
        expect(commands).not.toContain(started);
      }
      if (id === 'image.capture.full_screen') {
        await main.page.screenshot({ path: join(artifactsDir, 'offline-hotkey-refused.png') });
      }
    },
  );

  it('signed out, a hotkey asks the user to sign in', async () => {
    const ring = keyring(null);
    const main = await rig.open({
      path: '/index.html',
      label: 'main',
      answers: ring.answers,
      initScripts: [fakeSignInScript({})],
    });
    opened.push(main);
    await main.page.getByRole('heading', { name: 'Sign in or create an account' }).waitFor();
    await hotkey(main, 'image.capture.full_screen');
    await expect
      .poll(() => main.toasts('capture-toast'))
      .toContainEqual('Sign in to Zuvor to capture.');
    expect(argsOf(main, 'capture_screenshot')).toHaveLength(0);
    await main.page.screenshot({ path: join(artifactsDir, 'signed-out-hotkey-refused.png') });
  });
});

describe('the recorder while it records', () => {
  it('leaves the running recording alone on a second quick-start hotkey', async () => {
    const user = 'user_quick_twice';
    const { main, controls } = await openRecordingWindows(rig, user, opened);
    await hotkey(main, 'tray:rec:fullscreen+audio');
    await expect.poll(() => stateWord(controls)).toBe('Recording');
    await expect.poll(() => sharesOf(user).length).toBe(1);
    const hiddenBefore = argsOf(main, 'hide_recorder_controls').length;
    await hotkey(main, 'tray:rec:fullscreen+audio');
    await hotkey(main, 'tray:rec:fullscreen');
    // The page answered the hotkeys: the recording runs already.
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual(expect.stringContaining('A recording is already in progress'));
    expect(argsOf(main, 'start_video_recording')).toHaveLength(1);
    expect(argsOf(main, 'show_recorder_controls')).toHaveLength(1);
    expect(argsOf(main, 'hide_recorder_controls').slice(hiddenBefore)).toEqual([]);
    expect(await stateWord(controls)).toBe('Recording');

    await controls.page.getByRole('button', { name: 'Stop', exact: true }).click();
    await expect.poll(() => argsOf(main, 'tray_record_zuvo').length).toBe(1);
    // The take completed its own draft; no second share, no draft left.
    expect(sharesOf(user).map((s) => s.status)).toEqual(['active']);
    expect(rig.backend.seen({ method: 'POST', path: '/api/shares' })).toHaveLength(0);
  });

  it('keeps the screen recording armed when Screen is turned off with no other recorder', async () => {
    const user = 'user_screen_off';
    const { main, controls } = await openRecordingWindows(rig, user, opened);
    await armFullScreen(main, controls);
    await expect.poll(() => stateWord(controls)).toBe('Ready');
    await toggle(controls, 'Screen').click();
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual("Audio-only recording isn't available yet. Keep Screen on to record.");
    expect(await toggle(controls, 'Screen').getAttribute('aria-pressed')).toBe('true');
    await controls.page.screenshot({ path: join(artifactsDir, 'recorder-screen-off-refused.png') });
    // Start still starts the screen recording.
    await controls.page.getByRole('button', { name: 'Start recording' }).click();
    await expect.poll(() => stateWord(controls)).toBe('Recording');
    expect(argsOf(main, 'start_video_recording')).toHaveLength(1);
  });
});

describe('record links', () => {
  it('arm the next recording: a toast, and the draft carries the session once', async () => {
    const user = 'user_record_link';
    const { main, controls } = await openRecordingWindows(rig, user, opened);
    await main.fire('zuvor:deeplink', { url: 'zuvor://record?session=tok_first' });
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual("AI requested a zuvo. Record when ready. It'll be sent back automatically.");
    // A second link replaces the first.
    const intent = `Show the bug ${'x'.repeat(90)}`;
    await main.fire('zuvor:deeplink', {
      url: `zuvor://record?session=tok123&intent=${encodeURIComponent(intent)}`,
    });
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual(
        `AI requested a zuvo: "${intent.slice(0, 80)}". Record when ready. It'll be sent back automatically.`,
      );
    await main.page.screenshot({ path: join(artifactsDir, 'record-link-toast.png') });

    const drafts = () =>
      rig.backend
        .seen({ method: 'POST', path: '/api/shares/recording-drafts' })
        .filter(
          (r) => rig.backend.state.tokens.get(String(r.headers.authorization).slice(7)) === user,
        );
    for (const expected of ['tok123', undefined]) {
      await armFullScreen(main, controls);
      await expect.poll(() => stateWord(controls)).toBe('Ready');
      const before = drafts().length;
      await controls.page.getByRole('button', { name: 'Start recording' }).click();
      await expect.poll(() => drafts().length).toBe(before + 1);
      expect(drafts().at(-1)!.headers['x-zuvor-recording-session']).toBe(expected);
      await controls.page.getByRole('button', { name: 'Stop', exact: true }).click();
      await expect.poll(() => stateWord(controls)).toBe('Ready');
      await expect.poll(() => argsOf(main, 'tray_record_zuvo').length).toBe(drafts().length);
    }
  });
});
