// The screen recording flow across windows: the main page with its
// controller, the recorder controls and the post-capture panel each open
// as their own page on the mock's event bus, as the program opens them;
// the recorder's commands are answered by a small stand-in recorder.
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { attachmentsOf } from '../../../tests/fake-backend/recordings.mjs';
import { uploadRecords } from '../../../tests/fake-backend/uploads.mjs';
import type { MockCall } from '../../src/native/types';
import {
  argsOf,
  armFullScreen,
  openRecordingWindows,
  recordingPath,
  recordingSize,
  stateWord,
  toggle,
} from './support/recorder';
import { artifactsDir, startRig, type OpenPage, type Rig } from './support/rig';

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

const user = 'user_recording';
const openWindows = (colorScheme: 'light' | 'dark' = 'light') =>
  openRecordingWindows(rig, user, opened, { colorScheme });

describe('screen recording', () => {
  it('arms, starts, stops once for a double Stop, uploads and shows the link', async () => {
    const { main, controls, panel } = await openWindows();
    await armFullScreen(main, controls);
    await expect.poll(() => stateWord(controls)).toBe('Ready');
    // The toggles are the saved defaults'.
    await expect
      .poll(() => toggle(controls, 'Microphone').getAttribute('aria-pressed'))
      .toBe('true');
    expect(await toggle(controls, 'Computer Audio').getAttribute('aria-pressed')).toBe('true');
    expect(await toggle(controls, 'Webcam').getAttribute('aria-pressed')).toBe('false');
    await controls.page.screenshot({ path: join(artifactsDir, 'recorder-controls-ready.png') });

    await controls.page.getByRole('button', { name: 'Start recording' }).click();
    await expect.poll(() => stateWord(controls)).toBe('Recording');
    expect(argsOf(main, 'start_video_recording')).toEqual([
      {
        scope: { kind: 'fullscreen' },
        withAudio: true,
        audioOptions: { microphone: true, computer: true, micDeviceId: null, segmentOnly: false },
      },
    ]);
    expect(argsOf(main, 'set_recording_state')).toContainEqual({ recording: true, kind: 'Screen' });
    await expect
      .poll(() => rig.backend.seen({ method: 'POST', path: '/api/shares/recording-drafts' }).length)
      .toBe(1);
    // The clock runs.
    await expect
      .poll(() => controls.page.locator('[data-zuvor-part="clock"]').textContent())
      .not.toBe('00:00');
    await controls.page.screenshot({ path: join(artifactsDir, 'recorder-controls-recording.png') });

    // Two Stops: the second arrives while the first is still stopping.
    await controls.page.getByRole('button', { name: 'Stop', exact: true }).click();
    await controls.fire('zuvor:recorder:stop-clicked');
    await main.fire('zuvor:recorder:stop-clicked');
    await expect.poll(() => argsOf(main, 'tray_record_zuvo').length).toBe(1);
    expect(argsOf(main, 'stop_video_recording')).toHaveLength(1);
    expect(argsOf(main, 'upload_file_to_storage')).toHaveLength(1);
    expect(argsOf(main, 'upload_file_to_storage')[0]).toMatchObject({ filePath: recordingPath });
    expect(argsOf(main, 'hide_recorder_controls')).toContainEqual({ restoreMain: true });

    // The draft share was completed, with its audio and keyframes.
    const draftId = latestShare();
    expect(rig.backend.state.shares.get(draftId)?.status).toBe('active');
    await expect
      .poll(() =>
        attachmentsOf(rig.backend, draftId)
          .map((a) => a.kind)
          .sort(),
      )
      .toEqual(['audio', 'keyframes']);
    // The WebP thumbnail and its JPEG companion.
    await expect
      .poll(() =>
        uploadRecords(rig.backend)
          .thumbnails.filter((t) => t.shareId === draftId)
          .map((t) => t.fmt ?? 'webp')
          .sort(),
      )
      .toEqual(['jpeg', 'webp']);
    const keyframes = attachmentsOf(rig.backend, draftId).find((a) => a.kind === 'keyframes')!;
    expect(keyframes.contentType).toMatch(/^multipart\/form-data; boundary=----zuvor-kf-/);
    expect(keyframes.bytes.toString('latin1')).toContain('"t_seconds":5');
    // The link does not wait for them: the panel is asked for before the
    // transcript's audio is extracted and the keyframes are, and the
    // backend has the share complete before its audio, keyframes and
    // thumbnail arrive. The still the preview and the thumbnail share is
    // one frame, asked for once.
    const firstCall = (command: string) => main.calls.findIndex((c) => c.command === command);
    expect(firstCall('show_post_capture_hud')).toBeGreaterThan(-1);
    for (const follower of ['extract_audio_from_recording', 'extract_keyframes']) {
      expect(firstCall(follower), follower).toBeGreaterThan(firstCall('show_post_capture_hud'));
    }
    const arrivals = rig.backend
      .seen()
      .filter((r) => r.pathname.startsWith(`/api/shares/${draftId}/`))
      .map((r) => `${r.method} ${r.pathname.slice(`/api/shares/${draftId}/`.length)}`);
    const completedAt = arrivals.indexOf('PATCH complete');
    expect(completedAt).toBeGreaterThan(-1);
    for (const follower of ['POST audio', 'POST keyframes', 'PUT thumbnail']) {
      expect(arrivals.indexOf(follower), follower).toBeGreaterThan(completedAt);
    }
    expect(argsOf(main, 'extract_keyframes_at_times')).toEqual([
      { videoPath: recordingPath, timesSecs: [1] },
    ]);

    // The panel offers the link.
    await expect
      .poll(() => panel.page.locator('[data-zuvor-part="status-line"]').textContent())
      .toMatch(/Recording|Processing|Preparing|Transcribing/);
    await panel.page.screenshot({ path: join(artifactsDir, 'post-capture-panel-processing.png') });
    await main.page.screenshot({ path: join(artifactsDir, 'recording-uploaded-main.png') });
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual('Recording uploaded • 500 KB');
    rig.backend.setProcessing(draftId, { processingDone: true });
    await expect
      .poll(() => panel.page.locator('[data-zuvor-part="status-line"]').textContent())
      .toBe('Recording ready');
    await panel.page
      .getByRole('button', { name: 'Copy link' })
      .first()
      .click()
      .catch(() => {});
    await panel.page.screenshot({ path: join(artifactsDir, 'post-capture-panel-ready.png') });
  });

  it('shows a start failure and hides the controls', async () => {
    const { main, controls, stub } = await openWindows();
    stub.startError = 'A recording is already in progress';
    await armFullScreen(main, controls);
    await expect.poll(() => stateWord(controls)).toBe('Ready');
    const hiddenBefore = argsOf(main, 'hide_recorder_controls').length;
    await controls.page.getByRole('button', { name: 'Start recording' }).click();
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual('Start failed: A recording is already in progress');
    expect(argsOf(main, 'hide_recorder_controls').slice(hiddenBefore)).toEqual([
      { restoreMain: true },
    ]);
    expect(argsOf(main, 'set_recording_state')).not.toContainEqual({
      recording: true,
      kind: 'Screen',
    });
    await main.page.screenshot({ path: join(artifactsDir, 'recording-start-failed.png') });
  });

  it('stops, uploads and exits when the program quits during a recording', async () => {
    const { main, controls } = await openWindows();
    await armFullScreen(main, controls);
    await expect.poll(() => stateWord(controls)).toBe('Ready');
    await controls.page.getByRole('button', { name: 'Start recording' }).click();
    await expect.poll(() => stateWord(controls)).toBe('Recording');
    await main.fire('zuvor:quit-stop-and-save');
    // The steps of the save, one after another: the stop, the upload, the exit.
    for (const step of [
      'stop_video_recording',
      'upload_file_to_storage',
      'exit_after_recording_save',
    ]) {
      await expect.poll(() => argsOf(main, step).length).toBe(1);
    }
    const names = main.calls.map((c) => c.command);
    expect(names.indexOf('exit_after_recording_save')).toBeGreaterThan(
      names.indexOf('upload_file_to_storage'),
    );
    expect(argsOf(main, 'stop_video_recording')).toHaveLength(1);
  });

  it('keeps a recording whose upload failed and uploads it from the banner after a reload', async () => {
    const { main, controls, panel, stub } = await openWindows('dark');
    stub.storageStatus = 500;
    await armFullScreen(main, controls);
    await expect.poll(() => stateWord(controls)).toBe('Ready');
    await controls.page.screenshot({
      path: join(artifactsDir, 'recorder-controls-ready-dark.png'),
    });
    await controls.page.getByRole('button', { name: 'Start recording' }).click();
    await expect.poll(() => stateWord(controls)).toBe('Recording');
    await controls.page.screenshot({
      path: join(artifactsDir, 'recorder-controls-recording-dark.png'),
    });
    await controls.page.getByRole('button', { name: 'Stop', exact: true }).click();
    await expect
      .poll(() => main.toasts('recording-toast'))
      .toContainEqual('Upload failed: storage_put: HTTP 500: bucket down');
    const key = `zuvor.pending_review_recording::${user}`;
    const record = await main.page.evaluate((k) => localStorage.getItem(k), key);
    expect(JSON.parse(record!)).toMatchObject({ path: recordingPath, size_bytes: recordingSize });

    stub.storageStatus = 200;
    await main.page.reload();
    const banner = main.page.locator('[data-zuvor-part="recovery-banner"]');
    await banner.waitFor();
    expect(await banner.textContent()).toContain(
      '500.0 KB on disk. Zuvor closed before it could upload.',
    );
    expect(await banner.textContent()).toContain('Unfinished recording from today at');
    await main.page.screenshot({ path: join(artifactsDir, 'recovery-banner-dark.png') });
    await banner.getByRole('button', { name: 'Upload' }).click();
    await expect.poll(() => banner.textContent()).toBe('Recovered recording uploaded (500.0 KB)');
    expect(await main.page.evaluate((k) => localStorage.getItem(k), key)).toBeNull();
    // The panel leaves "Preparing preview" once the recovered take's preview
    // is made from the file: on two cores beside a compile that took more
    // than the usual 30 s bound once. A bound only decides how long a stuck
    // test takes to fail.
    await expect
      .poll(() => panel.page.locator('[data-zuvor-part="status-line"]').textContent(), {
        timeout: 75_000,
      })
      .toMatch(/recording/i);
    await panel.page.screenshot({ path: join(artifactsDir, 'post-capture-panel-dark.png') });
    // One share: the recovered upload continued the recording's draft.
    expect(rig.backend.state.shares.get(latestShare())?.status).toBe('active');
  });
});

// The newest share of the test user.
function latestShare(): string {
  const mine = [...rig.backend.state.shares.values()].filter((s) => s.ownerId === user);
  return mine.at(-1)!.id;
}

describe('post-capture panel', () => {
  it('opens the Zuvo in the main window and closes once the main window answers', async () => {
    let panel: OpenPage | null = null;
    panel = await rig.open({
      path: '/index.html?overlay=post-capture',
      label: 'post-capture-hud',
      answers: {
        get_post_capture_hud_payload: {
          json: {
            shareId: 'share_9',
            viewerUrl: 'http://127.0.0.1:9/v/share_9',
            contentType: 'video/mp4',
            title: 'Quarterly review',
            previewUrl: null,
            autoCloseMs: null,
            notice: 'missing_audio',
            processingState: 'processing',
            processingPhase: 'transcribing',
          },
        },
        open_zuvo_in_main: (call: MockCall) => {
          const { requestId } = call.args as { requestId: string };
          void panel!.fire('zuvor:open-share-in-main-ack', { requestId: 'another', ok: false });
          void panel!.fire('zuvor:open-share-in-main-ack', { requestId, ok: true });
          return { json: null };
        },
        close_post_capture_hud: { json: null },
      },
    });
    opened.push(panel);
    const status = panel.page.locator('[data-zuvor-part="status-line"]');
    await expect.poll(() => status.textContent()).toBe('Transcribing recording');
    expect(await panel.page.getByRole('alert').textContent()).toBe(
      'No sound was recorded. Check your microphone.',
    );
    await panel.page.screenshot({ path: join(artifactsDir, 'post-capture-panel-notice.png') });
    await panel.page.getByRole('button', { name: 'Open', exact: true }).click();
    await expect.poll(() => argsOf(panel!, 'close_post_capture_hud').length).toBe(1);
    expect(argsOf(panel, 'open_zuvo_in_main')).toEqual([
      expect.objectContaining({ shareId: 'share_9', action: 'detail', previewUrl: null }),
    ]);
  });
});
