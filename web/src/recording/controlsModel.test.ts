// The recorder controls' state rules: announcements against the user's own
// changes, the derived offers, the window's height and the clock.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  clock,
  configure,
  elapsed,
  initialControls,
  onArmed,
  onPipelineStatus,
  onStarted,
  startDisabled,
  kWindowWidth_px,
  touch,
  windowHeight,
} from './controlsModel';

const armed = {
  scope: { kind: 'fullscreen' },
  scopeLabel: 'Fullscreen',
  initialAudio: true,
  initialAudioOptions: { microphone: true, computer: true, micDeviceId: 'mic-2' },
  audioSupported: true,
  computerAudioSupported: true,
  pauseSupported: true,
  initialCam: false,
  initialMainVisible: true,
  aiEnabled: false,
};

describe('announcements', () => {
  it('keeps what the user switched off when the recorder announces again', () => {
    let c = onArmed(configure(initialControls, 'video', true), armed);
    expect(c).toMatchObject({ state: 'armed', mic: true, computer: true, micDeviceId: 'mic-2' });
    c = touch(c, 'mic', { mic: false });
    c = onArmed(c, armed);
    expect(c).toMatchObject({ mic: false, computer: true });
    // A new configuration forgets the change.
    c = onArmed(configure(c, 'video', true), armed);
    expect(c.mic).toBe(true);
  });

  it('ignores an armed announcement once Start was pressed', () => {
    const c = {
      ...onArmed(initialControls, armed),
      startPending: true,
      state: 'starting' as const,
    };
    expect(onArmed(c, { ...armed, initialAudio: false })).toBe(c);
  });

  it('takes the start time and sources of a recording already running', () => {
    const c = onStarted(
      initialControls,
      { withAudio: true, startedAtMs: 1_000, pauseSupported: true },
      5_000,
    );
    expect(c).toMatchObject({ state: 'recording', mic: true, computer: false, startedAtMs: 1_000 });
    expect(c.pipeline).toMatchObject({ transcriptStatus: 'waiting', videoStatus: 'off' });
    expect(clock(elapsed(c, 66_500))).toBe('01:05');
  });

  it('merges pipeline updates, a null error clearing the last one', () => {
    let c = onPipelineStatus(initialControls, { lastError: 'A video segment did not upload.' });
    c = onPipelineStatus(c, { videoStatus: 'uploading' });
    expect(c.pipeline).toMatchObject({
      videoStatus: 'uploading',
      lastError: 'A video segment did not upload.',
    });
    expect(onPipelineStatus(c, { lastError: null }).pipeline?.lastError).toBeNull();
  });
});

describe('derived values', () => {
  it('disables Start in audio mode with every source off', () => {
    const c = configure(initialControls, 'audio', true);
    expect(startDisabled(c)).toBe(false);
    expect(startDisabled({ ...c, mic: false })).toBe(true);
    expect(startDisabled({ ...c, mic: false, cam: true })).toBe(false);
  });

  it.each([
    ['the bare panel', { cameraTile: false, transcript: false }, 214],
    ['a 16:9 camera tile', { cameraTile: true, transcript: false }, 433],
    ['the tile and the transcript', { cameraTile: true, transcript: true }, 701],
  ])('sizes the window for %s', (_name, parts, height) => {
    expect(windowHeight({ ...parts, cameraAspect: 16 / 9 })).toBe(height);
  });

  // The program opens and shows the bar at the size of its window table:
  // the bare panel's, so that a shown bar is never cut to another height.
  it('lays out the bare panel at the size the program gives its window', () => {
    const table = JSON.parse(
      readFileSync(join(__dirname, '../../../src/support/window_sizes.json'), 'utf8'),
    ) as { windows: Record<string, { size: [number, number]; min: [number, number] }> };
    const bare = windowHeight({ cameraTile: false, transcript: false, cameraAspect: 16 / 9 });
    expect(table.windows['recorder-controls']?.size).toEqual([kWindowWidth_px, bare]);
    expect(table.windows['recorder-controls']?.min).toEqual([kWindowWidth_px, bare]);
  });
});
