// The screen recording's windows as the program opens them: the main page
// with its controller, the recorder controls and the post-capture panel,
// each its own page on the mock's event bus, the recorder's commands
// answered by a small stand-in recorder.
import { mockPicture } from '../../../src/native/mock-capture';
import type { MockAnswer, MockCall } from '../../../src/native/types';
import { until, type Answerer, type OpenPage, type Rig } from './rig';
import { signedInRing, waitSignedIn } from './signedIn';
import { viewportFor } from './windows';

export const argsOf = (page: OpenPage, command: string) =>
  page.calls.filter((c) => c.command === command).map((c) => c.args);
export const emitted = (page: OpenPage, event: string) =>
  (argsOf(page, '__event_emit') as Array<{ event: string; payload: unknown }>)
    .filter((e) => e.event === event)
    .map((e) => e.payload);

export const recordingPath = '/home/mock/.local/share/com.tarvelin.zuvor/recordings/rec-1.mp4';
export const recordingSize = 512_000;
const recordingBytes = new Uint8Array(recordingSize);

// The recorder, the file commands and the windows, as the program answers
// them; `storageStatus` decides how the storage takes the file.
export function stubRecorder(windows: { controls?: OpenPage; panel?: OpenPage }) {
  const stub = { recording: false, storageStatus: 200, startError: null as string | null };
  const nullAnswer: MockAnswer = { json: null };
  const answers: Record<string, Answerer> = {
    is_video_recording: () => ({ json: stub.recording }),
    recording_capabilities: { json: { computer_audio_supported: true } },
    get_zuvo_defaults: {
      json: { 'audio.capture': { mic_on_start: true, include_system_audio: true } },
    },
    check_permissions: { json: { microphone: 'unsupported' } },
    // As the native side shows the bar: the configuration first, then the
    // window back at its designed size.
    show_recorder_controls: async () => {
      const controls = windows.controls;
      if (controls) {
        await controls.fire('zuvor:recorder-controls:configure', { mode: 'video' });
        await controls.page.setViewportSize(viewportFor('recorder-controls'));
      }
      return nullAnswer;
    },
    start_video_recording: () => {
      if (stub.startError) return { error: stub.startError };
      // One recording at a time, as the recorder refuses a second.
      if (stub.recording) return { error: 'A recording is already in progress' };
      stub.recording = true;
      return nullAnswer;
    },
    stop_video_recording: () => {
      stub.recording = false;
      return {
        json: {
          path: recordingPath,
          size_bytes: recordingSize,
          duration_ms: 10_000,
          segments: [],
          video_defect: null,
        },
      };
    },
    repair_recording_audio_if_quiet: {
      json: {
        repaired: false,
        path: recordingPath,
        size_bytes: recordingSize,
        peak_dbfs: -12,
        gain_db: 0,
      },
    },
    compress_recording_if_large: {
      json: { path: recordingPath, size_bytes: recordingSize, compressed: false },
    },
    extract_keyframes_at_times: { json: [{ idx: 0, t_seconds: 1, bytes: mockPicture() }] },
    extract_keyframes: {
      json: [
        { idx: 0, t_seconds: 0, bytes: mockPicture() },
        { idx: 1, t_seconds: 5, bytes: mockPicture() },
      ],
    },
    extract_audio_from_recording: { json: '/tmp/zuvor-audio-1.m4a' },
    fs_read_bytes: { bytes: [0, 0, 0, 24, 102, 116, 121, 112] },
    // The file's bytes go to the storage target, as the native upload sends them.
    upload_file_to_storage: async (call: MockCall) => {
      if (stub.storageStatus !== 200) {
        return { json: { status: stub.storageStatus, body: 'bucket down' } };
      }
      const { url, headers } = call.args as { url: string; headers: Record<string, string> };
      const answer = await fetch(url, { method: 'PUT', headers, body: recordingBytes });
      return { json: { status: answer.status, body: await answer.text() } };
    },
    update_post_capture_hud: (call: MockCall) => {
      void windows.panel?.fire(
        'zuvor:post-capture-hud',
        (call.args as { payload: unknown }).payload,
      );
      return nullAnswer;
    },
    show_post_capture_hud: (call: MockCall) => {
      void windows.panel?.fire(
        'zuvor:post-capture-hud',
        (call.args as { payload: unknown }).payload,
      );
      return nullAnswer;
    },
    get_recording_recovery: nullAnswer,
    get_unrecoverable_recording_notice: nullAnswer,
  };
  for (const name of [
    'prepare_main_window_for_recording',
    'set_recording_share_id',
    'hide_recorder_controls',
    'hide_camera_overlay',
    'tray_set_uploading',
    'tray_record_zuvo',
    'discard_recording_file',
    'exit_after_recording_save',
    'list_recording_audio_inputs',
    'is_camera_overlay_visible',
    'is_main_window_visible_for_recording',
    'get_post_capture_hud_payload',
    'set_zuvo_defaults',
  ]) {
    answers[name] ??= nullAnswer;
  }
  answers.list_recording_audio_inputs = {
    json: [
      { id: 'default', label: 'Built-in microphone', is_default: true },
      { id: 'usb-1', label: 'USB headset', is_default: false },
    ],
  };
  answers.is_main_window_visible_for_recording = { json: true };
  answers.is_camera_overlay_visible = { json: false };
  return { stub, answers };
}

// The three windows signed in as `user`; each page goes into `opened` as
// soon as it is open, for the caller to close.
export async function openRecordingWindows(
  rig: Rig,
  user: string,
  opened: OpenPage[],
  { colorScheme = 'light', program }: { colorScheme?: 'light' | 'dark'; program?: string } = {},
) {
  const windows: { controls?: OpenPage; panel?: OpenPage } = {};
  const recorder = stubRecorder(windows);
  const ring = signedInRing(rig, user);
  const main = await rig.open({
    path: '/index.html',
    label: 'main',
    colorScheme,
    program,
    answers: { ...recorder.answers, ...ring.answers },
  });
  opened.push(main);
  await waitSignedIn(main);
  const controls = await rig.open({
    path: '/index.html#/recorder-controls',
    label: 'recorder-controls',
    colorScheme,
    program,
    answers: recorder.answers,
  });
  opened.push(controls);
  windows.controls = controls;
  // A panel that no recorder claims cleans itself up once, at load.
  await until(() => emitted(controls, 'zuvor:recorder:cancel-clicked').length === 1);
  const panel = await rig.open({
    path: '/index.html?overlay=post-capture',
    label: 'post-capture-hud',
    colorScheme,
    program,
    answers: recorder.answers,
  });
  opened.push(panel);
  windows.panel = panel;
  return { main, controls, panel, stub: recorder.stub, ring };
}

// Arms a full-screen recording from the main page, and waits until the
// bar has heard the arming (its "Ready" alone may still be the one of the
// session the bar ended when it was first shown).
export async function armFullScreen(main: OpenPage, controls: OpenPage) {
  const before = controls.received.length;
  await main.page.evaluate(() =>
    window.dispatchEvent(
      new CustomEvent('zuvor:start-video-capture', {
        detail: { source: 'full_screen', mic_device_id: null },
      }),
    ),
  );
  await until(
    () => controls.received.slice(before).some((e) => e.event === 'zuvor:recorder:armed'),
    { what: 'the arming reaching the recorder controls' },
  );
}

export const stateWord = (controls: OpenPage) =>
  controls.page.locator('[data-zuvor-part="state-word"]').textContent();
export const toggle = (controls: OpenPage, name: string) =>
  controls.page.getByRole('button', { name, exact: true });
