import { describe, expect, it } from 'vitest';
import {
  acceleratorLabel,
  acceleratorsOf,
  captureCatalogue,
  leafEvent,
  mapLegacyId,
  videoPreset,
} from './catalogue';
import { meetingScore, groupWindows, createGate } from './windowPickerModel';
import type { MonitorInfo, WindowInfo } from '../native/capture';
import { monitorDescription, readMonitorPickerQuery } from './MonitorPickerPage';

describe('capture actions', () => {
  it('lists the groups and rows in menu order', () => {
    expect(captureCatalogue.map((g) => [g.title, g.leaves.map((l) => l.id)])).toEqual([
      [
        'Screen Capture',
        ['image.capture.full_screen', 'image.capture.window', 'image.capture.region'],
      ],
      ['Screen Recording', ['video.capture', 'video.capture.window', 'video.capture.region']],
      ['Meeting Recording', ['meeting.capture']],
      ['Camera', ['image.camera', 'video.camera']],
      ['Voice', ['audio.capture']],
      ['Import', ['clipboard.create', 'import']],
    ]);
  });

  it.each([
    ['hotkey', 'image.capture.full_screen'],
    ['tray:shot:region', 'image.capture.region'],
    ['tray:rec:window', 'video.capture'],
    ['tray:rec:stop', 'recording.stop'],
    ['image.capture.window', 'image.capture.window'],
    ['constructor', 'constructor'],
  ])('the old id %s means %s', (id, expected) => {
    expect(mapLegacyId(id)).toBe(expected);
  });

  it.each([
    ['zuvo.new_menu', { name: 'zuvor:open-new-zuvo' }],
    [
      'image.capture.region',
      { name: 'zuvor:capture-image', detail: { geometry: 'region', quick: true } },
    ],
    [
      'video.capture.window',
      { name: 'zuvor:start-video-capture', detail: { source: 'window', mic_device_id: null } },
    ],
    ['recording.stop', { name: 'zuvor:stop-recording' }],
    ['import', { name: 'zuvor:import-file' }],
    ['Zuvo.new_menu', null],
    ['', null],
  ])('%s becomes one window event', (id, expected) => {
    expect(leafEvent(id)).toEqual(expected);
  });

  it('video.capture carries the saved defaults', () => {
    expect(leafEvent('video.capture', { source: 'region', mic_device_id: 'mic-1' })).toEqual({
      name: 'zuvor:start-video-capture',
      detail: { source: 'region', mic_device_id: 'mic-1', camera_device_id: null },
    });
  });

  it.each([
    [{ source: 'full_screen', mic_device_id: 'mic-1' }, 'tray:rec:fullscreen+audio'],
    [{ source: 'full_screen', mic_device_id: null }, 'tray:rec:fullscreen'],
    [{ source: 'window' }, 'tray:rec:window'],
    [{ source: 'region' }, 'tray:rec:region'],
    [{ source: 'camera' }, 'tray:rec:fullscreen'],
  ])('a video request %j is the preset %s', (detail, preset) => {
    expect(videoPreset(detail)).toBe(preset);
  });

  it.each([
    [['Control', 'Shift'], 'KeyK', 'Ctrl+Shift+K'],
    [['Super', 'Alt'], 'Digit1', 'Win+Alt+1'],
    [['Hyper'], 'F5', 'Hyper+F5'],
  ])('accelerator %j %s', (mods, code, label) => {
    expect(acceleratorLabel(mods, code)).toBe(label);
  });

  it('shows accelerators only for hotkeys that are on, bound and registered', () => {
    const base = {
      mods: ['Control'],
      code: 'KeyA',
      enabled: true,
      status: 'ok' as const,
      error: null,
    };
    const map = acceleratorsOf([
      { ...base, leaf_id: 'a' },
      { ...base, leaf_id: 'b', enabled: false },
      { ...base, leaf_id: 'c', code: '' },
      { ...base, leaf_id: 'd', status: 'conflict' },
    ]);
    expect([...map]).toEqual([['a', 'Ctrl+A']]);
  });
});

const win = (
  id: number,
  app_name: string,
  title: string,
  display_id = 1,
  is_on_screen = true,
): WindowInfo => ({
  id,
  app_name,
  title,
  width: 800,
  height: 600,
  is_on_screen,
  display_id,
});
const mon = (id: number, name: string, x: number, is_primary: boolean): MonitorInfo => ({
  id,
  name,
  x,
  y: 0,
  width: 1920,
  height: 1080,
  scale_factor: 1,
  is_primary,
});

describe('window picker order', () => {
  it.each([
    [win(1, 'Browser', 'Weekly - Google Meet'), 2],
    [win(1, 'zoom.us', 'Zoom Meeting'), 2],
    [win(1, 'Microsoft Teams', ''), 2],
    [win(1, 'Chat', 'meet.google.com/abc'), 2],
    [win(1, 'Slack', 'Slack huddle with Ana'), 1],
    [win(1, 'Notes', 'zoomed photos'), 0],
    [win(1, 'Editor', 'steams and streams'), 0],
    [win(1, '', ''), 0],
  ])('meeting score of %j is %i', (w, score) => {
    expect(meetingScore(w)).toBe(score);
  });

  it('groups by display, primary first, unknown displays by id, meetings first', () => {
    const groups = groupWindows(
      [
        win(1, 'Editor', 'notes', 2),
        win(2, 'Slack', 'Slack huddle', 2),
        win(3, 'zoom.us', 'Zoom Meeting', 2),
        win(4, 'Browser', 'docs', 1),
        win(5, 'Archive', 'old', 1, false),
        win(6, 'Stray', 'x', 7),
      ],
      [mon(1, 'Side', -1920, false), mon(2, 'Main', 0, true)],
      'meeting',
    );
    expect(groups.map((g) => [g.label, g.windows.map((w) => w.id)])).toEqual([
      ['Main (primary)', [3, 2, 1]],
      ['Side', [4, 5]],
      ['Other display', [6]],
    ]);
  });

  it('for a capture, windows on screen come first, then by application and title', () => {
    const [group] = groupWindows(
      [win(1, 'b', 'z'), win(2, 'a', 'y', 1, false), win(3, 'b', 'a'), win(4, 'zoom', 'Zoom')],
      [],
      'capture',
    );
    expect(group!.windows.map((w) => w.id)).toEqual([3, 1, 4, 2]);
  });
});

describe('thumbnail gate', () => {
  it('never runs more than its limit and starts the rest in order', async () => {
    const run = createGate(4);
    let inFlight = 0;
    let most = 0;
    const started: number[] = [];
    const releases: Array<() => void> = [];
    const tasks = Array.from({ length: 10 }, (_, i) =>
      run(async () => {
        started.push(i);
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise<void>((resolve) => releases.push(resolve));
        inFlight -= 1;
        return i;
      }),
    );
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    await flush();
    expect(started).toEqual([0, 1, 2, 3]);
    while (releases.length) {
      releases.shift()!();
      await flush();
    }
    expect(await Promise.all(tasks)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(most).toBe(4);
  });

  it('a failed task frees its slot', async () => {
    const run = createGate(1);
    await expect(run(() => Promise.reject(new Error('no window')))).rejects.toThrow('no window');
    expect(await run(async () => 'next')).toBe('next');
  });
});

describe('monitor picker', () => {
  it.each([
    ['?id=5&index=2&count=3&purpose=rec', { id: 5, index: 2, count: 3, purpose: 'rec' }],
    ['?purpose=REC', { id: 0, index: 1, count: 1, purpose: 'shot' }],
    ['?purpose=region', { id: 0, index: 1, count: 1, purpose: 'region' }],
  ])('%s', (search, expected) => {
    expect(readMonitorPickerQuery(search)).toEqual(expected);
  });

  it('describes the display in physical pixels', () => {
    const m = { ...mon(1, 'DP-1', 0, true), width: 2048, height: 1152, scale_factor: 1.25 };
    expect(monitorDescription(m, { index: 1, count: 2 })).toBe('DP-1 • 2560 × 1440 • 1 of 2');
    expect(monitorDescription(null, { index: 3, count: 1 })).toBe('Display 3');
  });
});
