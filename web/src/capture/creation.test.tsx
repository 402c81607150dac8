// The main page's capture dispatch over a mock bridge: what each entry
// point asks of the program, and what it ignores.
import { act, StrictMode, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MockAnswer, MockCall, MockHost } from '../native/types';
import { recordReports, type Recorded } from '../telemetry/testSink';
import { CaptureLauncherPage } from './CaptureLauncherPage';
import { CaptureCreationProvider } from './creation';
import type { CaptureFlows } from './creationTypes';
import { RegionSelector, WindowPicker } from './selectors';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answer = MockAnswer | ((call: MockCall) => MockAnswer | Promise<MockAnswer>);
const listeners = new Set<(event: string, payload: unknown) => void>();
let answers: Record<string, Answer> = {};
const host: MockHost = {
  label: 'main',
  calls: [],
  answer: (call) => {
    if (call.command === '__event_emit') {
      const { event, payload } = call.args as { event: string; payload: unknown };
      setTimeout(() => deliver(event, payload), 0);
      return { json: null };
    }
    const answer = answers[call.command];
    if (answer === undefined) return { json: null };
    return typeof answer === 'function' ? answer(call) : answer;
  },
  subscribe: (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};
window.__zuvorMock = host;

function deliver(event: string, payload: unknown) {
  act(() => {
    for (const fn of [...listeners]) fn(event, payload);
  });
}

const monitor = (id: number, x: number) => ({
  id,
  name: `DP-${id}`,
  x,
  y: 0,
  width: 1920,
  height: 1080,
  scale_factor: 1,
  is_primary: id === 1,
});
const oneDisplay = { json: [monitor(1, 0)] };
const twoDisplays = { json: [monitor(1, 0), monitor(2, 1920)] };
const picture = { bytes: [82, 73, 70, 70, 1, 2, 3, 4] };

const commands = () =>
  host.calls.map((c) => c.command).filter((c) => !c.startsWith('plugin:event'));
const argsOf = (command: string) =>
  host.calls.filter((c) => c.command === command).map((c) => c.args);

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 200 && !check(); i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
  }
  if (!check()) throw new Error(`never happened: ${what}; calls: ${commands().join(', ')}`);
}
const called = (command: string) => until(() => commands().includes(command), command);

const mounted: Array<{ root: Root; container: HTMLElement }> = [];
let reports: Recorded;
beforeEach(() => {
  host.calls.length = 0;
  answers = {
    list_monitors: oneDisplay,
    get_hotkeys: { json: [] },
    is_video_recording: { json: false },
  };
  reports = recordReports();
  localStorage.clear();
});
afterEach(() => {
  for (const { root, container } of mounted.splice(0)) {
    act(() => root.unmount());
    container.remove();
  }
  reports.restore();
});

function render(element: ReactElement): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  mounted.push({ root, container });
  act(() => root.render(element));
  return container;
}

function provider(flows: CaptureFlows = {}) {
  return render(
    <CaptureCreationProvider flows={flows}>
      <input data-testid="field" />
    </CaptureCreationProvider>,
  );
}

const hotkey = (id?: string) => act(() => window.__zuvorHotkeyCapture!(id));
const toast = () =>
  document.querySelector('[data-zuvor-part="capture-toast"]')?.textContent ?? null;

describe('hotkey entry', () => {
  it('a region screenshot picks the display, then the region, then captures it', async () => {
    answers.list_monitors = twoDisplays;
    answers.capture_region = picture;
    const uploadImage = vi.fn(async () => ({ shareId: 'share-1' }));
    provider({ uploadImage });
    hotkey('image.capture.region');
    await called('begin_monitor_selection');
    expect(argsOf('begin_monitor_selection')).toEqual([{ purpose: 'region' }]);
    deliver('monitor:selected', { id: 2 });
    await called('begin_region_selection');
    expect(argsOf('begin_region_selection')).toEqual([{ displayId: 2, confirmBeforeSelect: true }]);
    expect(commands()).toContain('close_monitor_selection');
    deliver('region:selected', { x: 2000, y: 40, w: 300, h: 200 });
    deliver('region:selected', { x: 0, y: 0, w: 50, h: 50 });
    await until(() => toast() === 'Captured • 0 KB', 'the captured message');
    expect(argsOf('capture_region')).toEqual([{ x: 2000, y: 40, w: 300, h: 200 }]);
    expect(uploadImage).toHaveBeenCalledTimes(1);
    expect(commands()).toContain('close_region_selection');
  });

  it('a region screenshot is taken before its selection, and the still it shows, closes', async () => {
    answers.list_monitors = oneDisplay;
    let answer: (value: MockAnswer) => void = () => {};
    answers.capture_region = () => new Promise<MockAnswer>((resolve) => (answer = resolve));
    provider({ uploadImage: vi.fn(async () => ({ shareId: 'share-1' })) });
    hotkey('image.capture.region');
    await called('begin_region_selection');
    deliver('region:selected', { x: 20, y: 40, w: 300, h: 200 });
    await called('capture_region');
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(commands()).not.toContain('close_region_selection');
    answer(picture);
    await called('close_region_selection');
    await until(() => toast() === 'Captured • 0 KB', 'the captured message');
  });

  it.each([
    ['video.capture', { source: 'region' }],
    ['tray:rec:window', { source: 'region' }],
  ])('%s with the saved source "region" selects a region for a recording', async (id, section) => {
    answers.get_zuvo_defaults = { json: { 'video.capture': section } };
    const startVideoRecording = vi.fn(async () => {});
    provider({ startVideoRecording });
    hotkey(id);
    await called('begin_region_selection');
    expect(argsOf('begin_region_selection')).toEqual([{ confirmBeforeSelect: false }]);
    deliver('region:selected', { x: 10, y: 20, w: 300, h: 200 });
    await until(() => startVideoRecording.mock.calls.length === 1, 'the recording start');
    expect(startVideoRecording).toHaveBeenCalledWith(
      { kind: 'region', x: 10, y: 20, w: 300, h: 200 },
      false,
    );
    // The overlay stays as the marker of the recorded area.
    expect(commands()).not.toContain('close_region_selection');
  });

  it('video.capture with a saved microphone starts full screen with audio, without a picker', async () => {
    answers.get_zuvo_defaults = {
      json: { 'video.capture': { source: 'full_screen', mic_device_id: 'mic-1' } },
    };
    const startVideoRecording = vi.fn(async () => {});
    provider({ startVideoRecording });
    hotkey('video.capture');
    await until(() => startVideoRecording.mock.calls.length === 1, 'the recording start');
    expect(startVideoRecording).toHaveBeenCalledWith({ kind: 'fullscreen' }, true);
    expect(localStorage.getItem('ss.audio')).toBe('true');
    expect(commands()).not.toContain('begin_monitor_selection');
  });

  it('a cancelled monitor pick of the full-screen hotkey clears its message without a failure', async () => {
    answers.list_monitors = twoDisplays;
    provider();
    hotkey();
    await called('begin_monitor_selection');
    expect(toast()).toBe('Capturing…');
    deliver('monitor:cancelled', null);
    await until(() => toast() === null, 'the message cleared');
    expect(commands()).not.toContain('capture_screenshot');
    expect(reports.exceptions).toEqual([]);
  });

  it('an unknown id is reported once and ignored', async () => {
    provider();
    hotkey('image.capture.everything');
    hotkey('image.capture.everything');
    await until(() => reports.exceptions.length > 0, 'the report');
    expect(reports.exceptions.map((e) => e.error.message)).toEqual(['unknown menu leaf']);
    expect(commands().filter((c) => c.startsWith('capture_') || c.startsWith('begin_'))).toEqual(
      [],
    );
  });
});

describe('creation context', () => {
  it('refuses a mode switch while a recording runs and closes nothing', async () => {
    const closeRecorders = vi.fn();
    const openAudioRecorder = vi.fn();
    provider({ closeRecorders, openAudioRecorder });
    act(() => void window.dispatchEvent(new CustomEvent('zuvor:recorder-session-started')));
    await until(
      () => argsOf('set_recording_state').some((a) => (a as { recording: boolean }).recording),
      'the recording state',
    );
    act(
      () =>
        void window.dispatchEvent(
          new CustomEvent('zuvor:switch-mode', { detail: { mode: 'audio' } }),
        ),
    );
    expect(toast()).toBe('Stop or cancel the current recording before switching modes.');
    expect(closeRecorders).not.toHaveBeenCalled();
    expect(openAudioRecorder).not.toHaveBeenCalled();
  });

  it('Ctrl+Shift+K opens the New Zuvo menu, but not from a text field', () => {
    provider();
    const field = document.querySelector<HTMLInputElement>('[data-testid="field"]')!;
    const press = (target: EventTarget) =>
      act(
        () =>
          void target.dispatchEvent(
            new KeyboardEvent('keydown', {
              key: 'K',
              code: 'KeyK',
              ctrlKey: true,
              shiftKey: true,
              bubbles: true,
            }),
          ),
      );
    press(field);
    expect(document.querySelector('[data-zuvor-part="new-zuvo-menu"]')).toBeNull();
    press(document.body);
    expect(document.querySelector('[data-zuvor-part="new-zuvo-menu"]')).not.toBeNull();
  });
});

describe('region selection (main page side)', () => {
  it('opens one picker per selection even when the main page mounts it twice', async () => {
    answers.list_monitors = twoDisplays;
    const onSelect = vi.fn();
    render(
      <StrictMode>
        <RegionSelector keepOverlayAfterSelect={false} onSelect={onSelect} onCancel={vi.fn()} />
      </StrictMode>,
    );
    await called('begin_monitor_selection');
    deliver('monitor:selected', { id: 1 });
    await called('begin_region_selection');
    deliver('region:selected', { x: 1, y: 2, w: 30, h: 40 });
    expect(onSelect).toHaveBeenCalledExactlyOnceWith({ x: 1, y: 2, w: 30, h: 40 });
    expect(argsOf('begin_monitor_selection')).toHaveLength(1);
    expect(argsOf('close_monitor_selection')).toHaveLength(1);
    expect(argsOf('begin_region_selection')).toHaveLength(1);
  });

  it('unmounted while the displays are listed, it opens no picker', async () => {
    let release!: () => void;
    answers.list_monitors = () =>
      new Promise<MockAnswer>((resolve) => {
        release = () => resolve(twoDisplays);
      });
    const container = render(
      <RegionSelector keepOverlayAfterSelect={false} onSelect={vi.fn()} onCancel={vi.fn()} />,
    );
    await called('list_monitors');
    const entry = mounted.find((m) => m.container === container)!;
    act(() => entry.root.unmount());
    mounted.splice(mounted.indexOf(entry), 1);
    release();
    await called('close_region_selection');
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(commands()).not.toContain('begin_monitor_selection');
  });
});

describe('window picker (main page side)', () => {
  it('answers only to its own request id', async () => {
    const onPick = vi.fn();
    const onCancel = vi.fn();
    render(<WindowPicker purpose="meeting" onPick={onPick} onCancel={onCancel} />);
    await called('show_window_picker');
    const { requestId, purpose } = argsOf('show_window_picker')[0] as {
      requestId: string;
      purpose: string;
    };
    expect(purpose).toBe('meeting');
    expect(requestId).toMatch(/^[A-Za-z0-9_-]+$/);
    const window = {
      id: 9,
      title: 't',
      app_name: 'a',
      width: 1,
      height: 1,
      is_on_screen: true,
      display_id: 1,
    };
    deliver('zuvor:window-picker-cancelled', { requestId: 'someone-else' });
    deliver('zuvor:window-picker-picked', { requestId: 'someone-else', window });
    expect(onPick).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
    deliver('zuvor:window-picker-picked', { requestId, window });
    deliver('zuvor:window-picker-cancelled', { requestId });
    expect(onPick).toHaveBeenCalledExactlyOnceWith(window);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('a picker that cannot open cancels', async () => {
    answers.show_window_picker = { error: 'build window picker: no display' };
    const onCancel = vi.fn();
    render(<WindowPicker purpose="capture" onPick={vi.fn()} onCancel={onCancel} />);
    await until(() => onCancel.mock.calls.length === 1, 'the cancel');
  });
});

describe('capture launcher', () => {
  it('a second click while a row is opening does nothing', async () => {
    let release!: () => void;
    answers.trigger_capture_from_launcher = () =>
      new Promise<MockAnswer>((resolve) => {
        release = () => resolve({ json: null });
      });
    render(<CaptureLauncherPage />);
    const row = (id: string) =>
      document.querySelector<HTMLButtonElement>(`[data-zuvor-leaf="${id}"]`)!;
    act(() => row('image.capture.region').click());
    act(() => row('image.capture.region').click());
    act(() => row('video.capture').click());
    await called('trigger_capture_from_launcher');
    expect(row('image.capture.region').textContent).toBe('Opening...');
    expect(row('video.capture').disabled).toBe(true);
    release();
    await called('close_capture_launcher');
    expect(argsOf('trigger_capture_from_launcher')).toEqual([{ leafId: 'image.capture.region' }]);
    await until(() => row('image.capture.region').textContent === 'Region', 'the row back');
  });
});
