// The main page's side of the post-capture panel: the user's preferences,
// what it shows, what an update may change, and the processing lines read
// from a share's status.
import { beforeEach, describe, expect, it } from 'vitest';
import type { MockHost } from '../native/types';
import {
  hudMode,
  hudModeKey,
  hudSeconds,
  hudSecondsKey,
  isPlaceholderTitle,
  pollDelay_ms,
  processingOf,
  setHudSeconds,
  showHud,
  showUploadedHud,
  updateHud,
  type PostCaptureHudPayload,
} from './hud';

const host: MockHost = {
  label: 'main',
  calls: [],
  answer: () => ({ json: null }),
  subscribe: () => () => {},
};
window.__zuvorMock = host;
const payloads = (command: string) =>
  host.calls
    .filter((c) => c.command === command)
    .map((c) => (c.args as { payload: PostCaptureHudPayload }).payload);

const item = { shareId: 's1', viewerUrl: 'http://v/s1', contentType: 'video/mp4' };

beforeEach(() => {
  host.calls.length = 0;
  localStorage.clear();
});

describe('preferences', () => {
  it.each([
    [null, 30],
    ['2', 30],
    ['400', 30],
    ['12.4', 12],
    ['abc', 30],
  ])('reads seconds stored as %s as %s', (stored, seconds) => {
    if (stored !== null) localStorage.setItem(hudSecondsKey, stored);
    expect(hudSeconds()).toBe(seconds);
  });

  it('clamps seconds when they are set, and reads an unknown mode as the timer', () => {
    setHudSeconds(400);
    expect(localStorage.getItem(hudSecondsKey)).toBe('300');
    localStorage.setItem(hudModeKey, 'sometimes');
    expect(hudMode()).toBe('timer');
  });

  it('waits 1 s before the first poll, half a second more each round, at most 8 s', () => {
    expect([0, 1, 2, 13, 14, 40].map(pollDelay_ms)).toEqual([1000, 1500, 2000, 7500, 8000, 8000]);
  });
});

describe('payloads', () => {
  it('shows nothing in mode "off"', async () => {
    localStorage.setItem(hudModeKey, 'off');
    await showHud(item);
    expect(payloads('show_post_capture_hud')).toEqual([]);
  });

  it('counts down only without a notice, and never in mode "stay"', async () => {
    await showHud(item);
    expect(payloads('show_post_capture_hud')[0]).toMatchObject({
      autoCloseMs: 30_000,
      processingState: 'ready',
    });
    await showHud({ ...item, notice: 'missing_audio' });
    expect(payloads('show_post_capture_hud')[1]!.autoCloseMs).toBeNull();
    localStorage.setItem(hudModeKey, 'stay');
    await showHud(item);
    expect(payloads('show_post_capture_hud')[2]!.autoCloseMs).toBeNull();
  });

  it('drops an update for another share and keeps the preview and notice it has', async () => {
    await showHud({ ...item, previewUrl: 'data:image/webp;base64,AA', notice: 'missing_audio' });
    await updateHud({ ...item, shareId: 'older', processingState: 'ready' });
    expect(payloads('update_post_capture_hud')).toEqual([]);
    await updateHud({ ...item, processingState: 'ready', processingPhase: 'ready' });
    expect(payloads('update_post_capture_hud')).toEqual([
      expect.objectContaining({
        shareId: 's1',
        previewUrl: 'data:image/webp;base64,AA',
        notice: 'missing_audio',
        processingState: 'ready',
      }),
    ]);
  });
});

describe('processing lines', () => {
  it.each([
    ['a failed share', { processingFailed: true }, 'failed', 'failed'],
    ['a done share', { processingDone: true }, 'ready', 'ready'],
    ['a pending transcript', { transcriptStatus: 'pending' }, 'processing', 'transcribing'],
    [
      'a transcript that cannot come',
      { transcriptStatus: 'pending', audioTrack: 'absent' },
      'processing',
      'thumbnailing',
    ],
    ['a pending description', { descriptionStatus: 'pending' }, 'processing', 'describing'],
    ['a video with its thumbnail', { thumbnailUrl: 'http://t' }, 'ready', 'ready'],
  ])('reads %s', (_name, share, state, phase) => {
    expect(processingOf(share, 'video/mp4')).toEqual({ state, phase });
  });
});

describe('at the end of an upload', () => {
  const tokens = async () => 'token';
  it.each([
    ['image/webp', 'ready', 'ready'],
    ['application/pdf', 'ready', 'ready'],
    ['video/mp4', 'processing', null],
    ['audio/wav', 'processing', null],
  ])('shows %s as %s (phase %s)', async (contentType, state, phase) => {
    await showUploadedHud(tokens, { ...item, contentType, title: 'Quarterly review' });
    expect(payloads('show_post_capture_hud')).toEqual([
      expect.objectContaining({
        contentType,
        processingState: state,
        processingPhase: phase,
        // The countdown runs only once the Zuvo is ready; the payload
        // carries the time either way.
        autoCloseMs: 30_000,
      }),
    ]);
  });

  it.each([
    ['', true],
    ['  ', true],
    ['Screenshot', true],
    ['Region 640x480', true],
    ['Region 640\u00d7480', true],
    ['zuvor-2026-12-17 09.12.44', true],
    ['Screenshot - Dec 17, 9:12 AM', false],
    ['Region notes', false],
    ['Checkout page', false],
  ])('reads the title "%s" as a placeholder: %s', (title, placeholder) => {
    expect(isPlaceholderTitle(title)).toBe(placeholder);
  });
});
