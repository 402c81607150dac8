// The screen recording controller over a mock bridge: what arming, starting,
// stopping and quitting ask of the program, in which order, and that
// overlapping requests never start or upload twice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MockAnswer, MockCall, MockHost } from '../native/types';
import { responseMetaHeaders } from '../native/backend';
import { recordReports, type Recorded } from '../telemetry/testSink';
import { RecordingController } from './controller';
import { pendingReviewKey } from './pendingReview';
import type { PreparedRecording, UploadResult } from './recordingTypes';

type Answer = MockAnswer | ((call: MockCall) => MockAnswer | Promise<MockAnswer>);
let answers: Record<string, Answer> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call) => {
    const answer = answers[call.command];
    if (answer === undefined) return { json: null };
    return typeof answer === 'function' ? answer(call) : answer;
  },
  subscribe: () => () => {},
};
window.__zuvorMock = host;

const monitor = (id: number) => ({
  id,
  name: `DP-${id}`,
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  scale_factor: 1,
  is_primary: id === 1,
});

// The backend as the native forwarding command answers it.
function backendAnswer(status: number, body: unknown): MockAnswer {
  const bytes = Array.from(new TextEncoder().encode(JSON.stringify(body)));
  return {
    bytes,
    headers: responseMetaHeaders({ status, headers: [['content-type', 'application/json']] }),
  };
}
function backend(routes: Record<string, MockAnswer>): Answer {
  return (call) => {
    const { method, url } = (call.args as { request: { method: string; url: string } }).request;
    const path = new URL(url).pathname;
    return routes[`${method} ${path}`] ?? backendAnswer(404, { error: { message: 'Not found' } });
  };
}
const draftCreated = backend({
  'POST /api/shares/recording-drafts': backendAnswer(200, { shareId: 'draft_1' }),
});

// A promise the test settles.
function gate<T>() {
  let open!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const commands = () => host.calls.map((c) => c.command);
const argsOf = (command: string) =>
  host.calls.filter((c) => c.command === command).map((c) => c.args);
const emitted = (event: string) =>
  (argsOf('__event_emit') as Array<{ event: string; payload: unknown }>)
    .filter((e) => e.event === event)
    .map((e) => e.payload);

const stopped = {
  path: '/home/u/.local/share/zuvor/recordings/rec-1.mp4',
  size_bytes: 204_800,
  duration_ms: 10_000,
  segments: [],
  video_defect: null,
};

let uploads: PreparedRecording[];
let uploadAnswer: () => Promise<UploadResult>;
let toasts: Array<string | null>;
let reports: Recorded;
let recording: boolean;

function controller(signedIn = true) {
  return new RecordingController({
    tokens: () => (signedIn ? async () => 'token' : null),
    userId: () => (signedIn ? 'user_1' : null),
    uploadRecording: (prepared) => {
      uploads.push(prepared);
      return uploadAnswer();
    },
    toast: (text) => toasts.push(text),
  });
}

beforeEach(() => {
  host.calls.length = 0;
  uploads = [];
  toasts = [];
  recording = false;
  localStorage.clear();
  uploadAnswer = async () => ({ shareId: 'draft_1', viewerUrl: 'http://v/1', sizeBytes: 204_800 });
  answers = {
    list_monitors: { json: [monitor(1)] },
    recording_capabilities: { json: { computer_audio_supported: true } },
    get_zuvo_defaults: { json: {} },
    check_permissions: { json: { microphone: 'unsupported' } },
    start_video_recording: () => {
      recording = true;
      return { json: null };
    },
    is_video_recording: () => ({ json: recording }),
    stop_video_recording: () => {
      recording = false;
      return { json: stopped };
    },
    http_backend_request: draftCreated,
  };
  reports = recordReports();
});
afterEach(() => {
  reports.restore();
  vi.useRealTimers();
});

async function armAndStart(c: RecordingController) {
  await c.arm({ kind: 'fullscreen' }, true);
  await c.onStartClicked({
    audioOptions: { microphone: true, computer: false, micDeviceId: null },
  });
}

describe('arming', () => {
  it('takes the toggles from the saved defaults and shows the controls', async () => {
    answers.get_zuvo_defaults = {
      json: {
        'audio.capture': {
          mic_on_start: false,
          include_system_audio: true,
          mic_device_id: 'mic-2',
        },
        'camera.overlay': { visible_on_start: false },
      },
    };
    const c = controller();
    await c.arm({ kind: 'fullscreen' }, true);
    // One display: no picker, and the scope names no display.
    expect(commands()).not.toContain('begin_monitor_selection');
    expect(argsOf('show_recorder_controls')).toEqual([{ hideMain: false }]);
    expect(emitted('zuvor:recorder:armed')).toEqual([
      expect.objectContaining({
        scope: { kind: 'fullscreen' },
        scopeLabel: 'Fullscreen',
        initialAudio: true,
        initialAudioOptions: { microphone: false, computer: true, micDeviceId: 'mic-2' },
        computerAudioSupported: true,
        pauseSupported: true,
        initialCam: false,
        aiEnabled: false,
      }),
    ]);
    expect(c.phase).toBe('armed');
    // The controls ask again when they load: the same announcement.
    c.onRequestState();
    await vi.waitFor(() => expect(emitted('zuvor:recorder:armed')).toHaveLength(2));
  });

  it.each([
    ['a meeting that asks for audio records both sources', 'Meeting', true, true],
    ['a screen recording follows the saved defaults', 'Screen', false, false],
  ] as const)('%s', async (_name, kind, microphone, computer) => {
    answers.get_zuvo_defaults = {
      json: { 'audio.capture': { mic_on_start: false, include_system_audio: false } },
    };
    await controller().arm({ kind: 'window', window_id: 7 }, true, { kind });
    expect(emitted('zuvor:recorder:armed')[0]).toMatchObject({
      scopeLabel: 'Window',
      initialAudioOptions: { microphone, computer },
    });
  });

  it('refuses a window that closed since it was picked', async () => {
    answers.list_windows = { json: [{ id: 8, title: 'Other' }] };
    await expect(controller().arm({ kind: 'window', window_id: 7 }, false)).rejects.toThrow(
      'That window is no longer available. Pick the window again.',
    );
    expect(commands()).not.toContain('show_recorder_controls');
  });

  it('sends nothing for a state request while idle, and follows a region moved while armed', async () => {
    const c = controller();
    c.onRequestState();
    expect(emitted('zuvor:recorder:armed')).toEqual([]);
    await c.arm({ kind: 'region', x: 0, y: 0, w: 800, h: 600 }, false);
    c.onRegionUpdated({ x: 10, y: 20, w: 640, h: 480 });
    await vi.waitFor(() =>
      expect(emitted('zuvor:recorder:armed').at(-1)).toMatchObject({
        scope: { kind: 'region', x: 10, y: 20, w: 640, h: 480 },
        scopeLabel: 'Region 640×480',
      }),
    );
  });
});

describe('starting', () => {
  it('starts the recorder with the chosen sources, then the draft share', async () => {
    const c = controller();
    await armAndStart(c);
    expect(argsOf('start_video_recording')).toEqual([
      {
        scope: { kind: 'fullscreen' },
        withAudio: true,
        audioOptions: { microphone: true, computer: false, micDeviceId: null, segmentOnly: false },
      },
    ]);
    expect(argsOf('set_recording_state')).toEqual([{ recording: true, kind: 'Screen' }]);
    expect(argsOf('set_recording_share_id')).toEqual([{ shareId: 'draft_1' }]);
    const order = commands().filter((name) =>
      ['check_permissions', 'prepare_main_window_for_recording', 'start_video_recording'].includes(
        name,
      ),
    );
    expect(order).toEqual([
      'check_permissions',
      'prepare_main_window_for_recording',
      'start_video_recording',
    ]);
    expect(emitted('zuvor:recorder:started')).toEqual([
      expect.objectContaining({ recordingKind: 'Screen', liveVideoSegmentMs: 60_000 }),
    ]);
    expect(emitted('zuvor:recorder:pipeline-status')).toEqual([
      expect.objectContaining({
        shareId: 'draft_1',
        videoStatus: 'waiting',
        transcriptStatus: 'off',
      }),
    ]);
    expect(c.phase).toBe('recording');
  });

  it('starts once when Start is pressed twice', async () => {
    const native = gate<MockAnswer>();
    answers.start_video_recording = () => native.promise;
    const c = controller();
    await c.arm({ kind: 'fullscreen' }, false);
    const first = c.onStartClicked({ withAudio: false });
    const second = c.onStartClicked({ withAudio: false });
    native.open({ json: null });
    await Promise.all([first, second]);
    expect(argsOf('start_video_recording')).toHaveLength(1);
  });

  it('undoes everything when the recorder refuses, and says why', async () => {
    answers.start_video_recording = { error: 'A recording is already in progress' };
    const c = controller();
    await c.arm({ kind: 'fullscreen' }, false);
    await c.onStartClicked({ withAudio: false });
    expect(toasts).toEqual(['Start failed: A recording is already in progress']);
    expect(argsOf('hide_recorder_controls')).toEqual([{ restoreMain: true }]);
    expect(commands()).toContain('hide_camera_overlay');
    expect(commands()).not.toContain('set_recording_state');
    expect(c.phase).toBe('idle');
    // Nothing is armed any more: another Start does nothing.
    await c.onStartClicked({ withAudio: false });
    expect(argsOf('start_video_recording')).toHaveLength(1);
  });

  it('records without a draft when the draft cannot be made', async () => {
    answers.http_backend_request = backend({
      'POST /api/shares/recording-drafts': backendAnswer(500, { error: { message: 'down' } }),
    });
    const c = controller();
    await armAndStart(c);
    expect(c.phase).toBe('recording');
    expect(commands()).not.toContain('set_recording_share_id');
    expect(emitted('zuvor:recorder:pipeline-status')).toEqual([]);
    await c.onStopClicked();
    expect(uploads).toEqual([expect.objectContaining({ draftShareId: null })]);
  });

  it('waits for a stop that is still saving before it starts', async () => {
    const native = gate<MockAnswer>();
    answers.stop_video_recording = () => {
      recording = false;
      return native.promise;
    };
    const c = controller();
    await armAndStart(c);
    const stopping = c.onStopClicked();
    await vi.waitFor(() => expect(commands()).toContain('stop_video_recording'));
    const restart = c.start({ kind: 'fullscreen' }, false, {});
    await Promise.resolve();
    expect(argsOf('start_video_recording')).toHaveLength(1);
    native.open({ json: stopped });
    await Promise.all([stopping, restart]);
    expect(argsOf('start_video_recording')).toHaveLength(2);
    const names = commands();
    expect(names.lastIndexOf('start_video_recording')).toBeGreaterThan(
      names.indexOf('hide_recorder_controls'),
    );
  });
});

describe('stopping', () => {
  it('stops and uploads once when Stop is pressed twice', async () => {
    const native = gate<MockAnswer>();
    answers.stop_video_recording = () => {
      recording = false;
      return native.promise;
    };
    const c = controller();
    await armAndStart(c);
    const first = c.onStopClicked();
    const second = c.onStopClicked();
    await vi.waitFor(() => expect(commands()).toContain('stop_video_recording'));
    native.open({ json: stopped });
    await Promise.all([first, second]);
    await c.onStopClicked();
    expect(argsOf('stop_video_recording')).toHaveLength(1);
    expect(uploads).toHaveLength(1);
    expect(uploads[0]).toMatchObject({
      path: stopped.path,
      sizeBytes: 204_800,
      durationMs: 10_000,
      withAudio: true,
      draftShareId: 'draft_1',
    });
    expect(argsOf('set_recording_state').at(-1)).toEqual({ recording: false });
    expect(argsOf('hide_recorder_controls')).toEqual([{ restoreMain: true }]);
    expect(argsOf('tray_set_uploading')).toEqual([{ uploading: true }]);
    expect(toasts.at(-1)).toBe('Recording uploaded • 200 KB');
    expect(localStorage.getItem(pendingReviewKey('user_1'))).toBeNull();
  });

  it('keeps the pending review record when the upload fails', async () => {
    uploadAnswer = () => Promise.reject(new Error('storage_put: HTTP 500: down'));
    const c = controller();
    await armAndStart(c);
    await c.onStopClicked();
    expect(toasts.at(-1)).toBe('Upload failed: storage_put: HTTP 500: down');
    expect(argsOf('tray_set_uploading')).toEqual([{ uploading: true }, { uploading: false }]);
    expect(JSON.parse(localStorage.getItem(pendingReviewKey('user_1'))!)).toMatchObject({
      path: stopped.path,
      size_bytes: 204_800,
      duration_ms: 10_000,
      with_audio: true,
      draft_share_id: 'draft_1',
      native_segment_only: false,
    });
  });

  it('leaves no recording state behind when the recorder cannot stop', async () => {
    answers.stop_video_recording = { error: 'encoder gone' };
    const c = controller();
    await armAndStart(c);
    await c.onStopClicked();
    expect(toasts.at(-1)).toBe('Stop failed: stop_video: encoder gone');
    expect(argsOf('hide_recorder_controls')).toEqual([{ restoreMain: true }]);
    expect(argsOf('set_recording_state').at(-1)).toEqual({ recording: false });
    expect(emitted('zuvor:recorder-session-ended')).toHaveLength(1);
    expect(uploads).toEqual([]);
    expect(c.phase).toBe('idle');
  });

  it('does nothing when no screen recording runs', async () => {
    await controller().onStopClicked();
    expect(commands()).not.toContain('stop_video_recording');
  });
});

describe('quitting', () => {
  it('stops, uploads and then lets the program exit', async () => {
    const c = controller();
    await armAndStart(c);
    await c.onQuitStopAndSave();
    const names = commands();
    expect(uploads).toHaveLength(1);
    expect(names.indexOf('exit_after_recording_save')).toBeGreaterThan(
      names.indexOf('stop_video_recording'),
    );
  });

  it('waits for another recorder to end its session, at most the grace period', async () => {
    vi.useFakeTimers();
    const c = controller();
    const ended = c.onQuitStopAndSave();
    await vi.waitFor(() => expect(emitted('zuvor:recorder:stop-clicked')).toHaveLength(1));
    expect(commands()).not.toContain('exit_after_recording_save');
    c.onSessionEnded();
    await ended;
    expect(argsOf('exit_after_recording_save')).toHaveLength(1);

    const late = c.onQuitStopAndSave();
    await vi.waitFor(() => expect(emitted('zuvor:recorder:stop-clicked')).toHaveLength(2));
    await vi.advanceTimersByTimeAsync(60_000);
    await late;
    expect(argsOf('exit_after_recording_save')).toHaveLength(2);
    expect(reports.exceptions.map((f) => f.tags?.failure)).toContain('quit_stop_and_save_timeout');
  });
});
