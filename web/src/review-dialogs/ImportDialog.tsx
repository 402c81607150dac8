// The import dialog: a preview of a picked, dropped or pasted file with a
// title and description before it is uploaded.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, type TokenProvider } from '../api';
import { DictationTextBox } from '../components/Dictation';
import { kDescribeLimit_bytes, reviewDate, useMediaDescription } from './description';
import './review-dialogs.css';

export type ImportKind = 'image' | 'video' | 'audio' | 'document';

export interface ImportItem {
  bytes: Uint8Array;
  mime: string;
  filename: string;
  kind: ImportKind;
}

export interface ImportReview {
  bytes: Uint8Array;
  mime: string;
  filename: string;
  title?: string;
  description?: string;
}

// How much of a Markdown document the preview shows.
const kMarkdownPreview_chars = 4000;
const genericNames = new Set(['image', 'screenshot', 'untitled', 'clipboard']);
const kindWords: Record<ImportKind, string> = {
  image: 'Screenshot',
  video: 'Recording',
  audio: 'Audio',
  document: 'Document',
};

export function importTitle(item: Pick<ImportItem, 'filename' | 'kind'>, now = new Date()): string {
  const dot = item.filename.lastIndexOf('.');
  const base = (dot > 0 ? item.filename.slice(0, dot) : item.filename).trim();
  if (base !== '' && !genericNames.has(base.toLowerCase())) return base;
  return `${kindWords[item.kind]}, ${reviewDate(now)}`;
}

const trimmed = (text: string) => {
  const value = text.trim();
  return value === '' ? undefined : value;
};

function Preview({ item }: { item: ImportItem }) {
  const url = useMemo(
    () =>
      item.kind === 'document'
        ? null
        : URL.createObjectURL(new Blob([item.bytes as BlobPart], { type: item.mime })),
    [item],
  );
  useEffect(() => () => (url ? URL.revokeObjectURL(url) : undefined), [url]);
  if (item.kind === 'image')
    return <img className="zuvor-import-preview" src={url!} alt="Import preview" />;
  if (item.kind === 'video') return <video className="zuvor-import-preview" src={url!} controls />;
  if (item.kind === 'audio') return <audio src={url!} controls />;
  if (item.mime === 'text/markdown') {
    const text = new TextDecoder().decode(item.bytes);
    const shown =
      text.length > kMarkdownPreview_chars ? `${text.slice(0, kMarkdownPreview_chars)}\n…` : text;
    return <pre className="zuvor-import-markdown">{shown}</pre>;
  }
  return (
    <div className="zuvor-import-document">
      <span aria-hidden>📄</span>
      <div>{item.filename}</div>
      <div>{`${Math.round(item.bytes.byteLength / 1024)} KB · PDF`}</div>
    </div>
  );
}

export function ImportDialog({
  tokens,
  item,
  onConfirm,
  onCancel,
}: {
  tokens: TokenProvider;
  item: ImportItem;
  onConfirm: (result: ImportReview) => void | Promise<void>;
  onCancel: () => void;
}) {
  const described = useMemo(() => ({ bytes: item.bytes, mime: item.mime }), [item]);
  const fields = useMediaDescription(
    tokens,
    described,
    importTitle(item),
    'describe_media_import',
    kDescribeLimit_bytes,
  );
  const transcribe = useCallback(
    (recording: Blob) => api.transcribeAudio(tokens, recording),
    [tokens],
  );
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const save = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      await onConfirm({
        bytes: item.bytes,
        mime: item.mime,
        filename: item.filename,
        ...(trimmed(fields.title) ? { title: trimmed(fields.title) } : {}),
        ...(trimmed(fields.description) ? { description: trimmed(fields.description) } : {}),
      });
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };
  return (
    <div className="zuvor-import-overlay zuvor-modal-scroll" data-zuvor-part="import-dialog">
      <form
        role="dialog"
        aria-modal="true"
        aria-label="Import"
        className="zuvor-review-card"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Preview item={item} />
        <label>
          Title
          <input
            value={fields.title}
            placeholder="Untitled"
            onChange={(e) => fields.setTitle(e.target.value)}
          />
        </label>
        <label>
          Description
          <DictationTextBox
            value={fields.description}
            placeholder="Optional, type or dictate"
            minHeight={88}
            transcribe={fields.state === 'skipped' ? undefined : transcribe}
            onChange={fields.setDescription}
          />
        </label>
        <div className="zuvor-review-buttons zuvor-review-buttons--end">
          <button type="button" className="is-danger" onClick={onCancel}>
            Discard
          </button>
          <button type="submit" className="is-go" disabled={saving}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </div>
      </form>
    </div>
  );
}
