// Dictated text in a field: appended with one blank, a preview replaced by
// the final text, and what the user typed meanwhile kept.
import { describe, expect, it } from 'vitest';
import { emptyMergeState, mergeDictation, type MergeState } from './dictationMerge';

const replace = (final: boolean) => ({ mode: 'replace' as const, final });

describe('dictation merged into a field', () => {
  it.each([
    ['Hello', 'world', 'Hello world'],
    ['Hello ', 'world', 'Hello world'],
    ['', 'world', 'world'],
    ['Hello', '   ', 'Hello'],
  ])('%j receiving %j reads %j', (current, text, merged) => {
    expect(mergeDictation(current, text, undefined, emptyMergeState()).text).toBe(merged);
  });

  it('replaces a live preview with the longer final text', () => {
    let state: MergeState = emptyMergeState();
    let field = 'Notes:';
    ({ text: field, state } = mergeDictation(field, 'the quick', replace(false), state));
    expect(field).toBe('Notes: the quick');
    ({ text: field, state } = mergeDictation(field, 'the quick brown', replace(false), state));
    expect(field).toBe('Notes: the quick brown');
    ({ text: field, state } = mergeDictation(field, 'The quick brown fox.', replace(true), state));
    expect(field).toBe('Notes: The quick brown fox.');
    expect(state).toEqual(emptyMergeState());
  });

  it('keeps what the user typed after the preview while recording', () => {
    let state: MergeState = emptyMergeState();
    let field = 'Hello';
    ({ text: field, state } = mergeDictation(field, 'wor', replace(false), state));
    field += ' (typed)';
    ({ text: field, state } = mergeDictation(field, 'world', replace(true), state));
    expect(field).toBe('Hello world (typed)');
  });

  it('finds a preview the user typed before, and removes it on an empty final', () => {
    let state: MergeState = { baseText: 'A', previewText: 'bee' };
    let { text } = mergeDictation('A! bee.', 'be', replace(true), state);
    expect(text).toBe('A! be.');
    state = { baseText: 'A', previewText: 'bee' };
    ({ text } = mergeDictation('A bee', '', replace(true), state));
    expect(text).toBe('A');
  });
});
