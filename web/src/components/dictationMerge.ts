// Dictated text merged into a text field: a live preview replaced in place
// by the final transcription, whatever the user typed around it kept.

export interface MergeState {
  // The field's text before the current preview, or null.
  baseText: string | null;
  // The preview last inserted, or null.
  previewText: string | null;
}

export interface MergeOptions {
  mode: 'replace';
  final: boolean;
}

export const emptyMergeState = (): MergeState => ({ baseText: null, previewText: null });

// The new text after the current one, one blank between them unless the
// current text is empty or already ends in white space.
export function appendText(current: string, text: string): string {
  if (text.trim() === '') return current;
  if (current === '' || /\s$/.test(current)) return current + text;
  return `${current} ${text}`;
}

export function mergeDictation(
  current: string,
  text: string,
  options: MergeOptions | undefined,
  state: MergeState,
): { text: string; state: MergeState } {
  if (!options || options.mode !== 'replace') {
    return { text: appendText(current, text), state: { baseText: null, previewText: null } };
  }
  const base = state.baseText ?? current;
  const preview = (state.previewText ?? '').trim();
  let result: string;
  if (preview !== '') {
    const withPreview = appendText(base, preview);
    if (current.startsWith(withPreview)) {
      const suffix = current.slice(withPreview.length);
      result = appendText(base, text) + suffix;
    } else {
      const at = current.indexOf(preview, base.length);
      if (at >= 0) {
        const before = current.slice(0, at).replace(/\s+$/, '');
        const after = current.slice(at + preview.length);
        result = appendText(before, text) + after;
      } else {
        result = appendText(current, text);
      }
    }
  } else {
    result = appendText(current, text);
  }
  const next: MergeState = options.final
    ? { baseText: null, previewText: null }
    : { baseText: base, previewText: text.trim() };
  return { text: result, state: next };
}
