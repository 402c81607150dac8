// The review dialogs' pure rules: import titles, the voice note's clock and
// its paused time.
import { describe, expect, it } from 'vitest';
import { importTitle } from './ImportDialog';
import { clock, recordedMs } from './VoiceNoteRecorder';

const now = new Date(2026, 11, 15, 22, 4);

describe('the import title', () => {
  it.each([
    [{ filename: 'UNTITLED.png', kind: 'image' as const }, /^Screenshot, Dec 15 at /],
    [{ filename: 'Clipboard.mp4', kind: 'video' as const }, /^Recording, Dec 15 at /],
    [{ filename: '  .wav', kind: 'audio' as const }, /^Audio, Dec 15 at /],
    [{ filename: 'Quarterly report.pdf', kind: 'document' as const }, /^Quarterly report$/],
  ])('of %o', (item, title) => {
    expect(importTitle(item, now)).toMatch(title);
  });
});

describe('the voice note', () => {
  it('leaves paused time out of its duration, a pause still running too', () => {
    // Started at 0, paused 10 s from 5 s to 15 s, stopped at 20 s.
    expect(recordedMs(20_000, 0, 10_000, null)).toBe(10_000);
    expect(recordedMs(20_000, 0, 0, 5_000)).toBe(5_000);
  });
  it('shows minutes and seconds', () => {
    expect(clock(0)).toBe('00:00');
    expect(clock(65_999)).toBe('01:05');
  });
});
