// The screenshot dialog: the image in the annotation editor, a title and a
// description (suggested by the backend when it can), and an optional voice
// note; "Save" hands over the image with its annotations baked in.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, type TokenProvider } from '../api';
import { DictationTextBox } from '../components/Dictation';
import { holdModal } from '../components/modal';
import { AnnotationEditor, type EditorHandle } from '../image-editor/AnnotationEditor';
import { reportFailure } from '../telemetry/report';
import type { VoiceNote } from '../upload';
import { reviewDate, useMediaDescription } from './description';
import { VoiceNoteRecorder } from './VoiceNoteRecorder';
import './review-dialogs.css';

export interface ScreenshotReview {
  imageBytes: Uint8Array;
  voice?: VoiceNote;
  title?: string;
  description?: string;
}

export interface ScreenshotDialogProps {
  tokens: TokenProvider;
  bytes: Uint8Array;
  type?: string;
  onConfirm: (result: ScreenshotReview) => void | Promise<void>;
  onCancel: () => void;
}

const trimmed = (text: string) => {
  const value = text.trim();
  return value === '' ? undefined : value;
};

export function ScreenshotDialog({
  tokens,
  bytes,
  type = 'image/webp',
  onConfirm,
  onCancel,
}: ScreenshotDialogProps) {
  const src = useMemo(
    () => URL.createObjectURL(new Blob([bytes as BlobPart], { type })),
    [bytes, type],
  );
  useEffect(() => () => URL.revokeObjectURL(src), [src]);
  // The page behind holds still while the dialog covers it; Escape stays
  // with the annotation editor inside.
  useEffect(() => holdModal(), []);
  const item = useMemo(() => ({ bytes, mime: type }), [bytes, type]);
  const fields = useMediaDescription(
    tokens,
    item,
    `Screenshot, ${reviewDate()}`,
    'describe_media_preview',
  );
  const transcribe = useCallback(
    (recording: Blob) => api.transcribeAudio(tokens, recording),
    [tokens],
  );
  const editor = useRef<EditorHandle | null>(null);
  const [editorFailure, setEditorFailure] = useState<string | null>(null);
  const [voice, setVoice] = useState<VoiceNote | null>(null);
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  const save = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      const imageBytes = (await editor.current?.renderBytes()) ?? bytes;
      await onConfirm({
        imageBytes,
        ...(voice ? { voice } : {}),
        ...(trimmed(fields.title) ? { title: trimmed(fields.title) } : {}),
        ...(trimmed(fields.description) ? { description: trimmed(fields.description) } : {}),
      });
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const pending = fields.state === 'pending';
  return (
    <div
      className="zuvor-screenshot-dialog"
      role="dialog"
      aria-modal="true"
      aria-label="Review screenshot"
      data-zuvor-part="screenshot-dialog"
    >
      <img
        className="zuvor-screenshot-dialog__mark"
        src="/brand/mark-on-dark.svg"
        alt="Zuvor"
        width={28}
        height={28}
      />
      <div className="zuvor-screenshot-dialog__editor">
        <AnnotationEditor
          src={src}
          alt="Screenshot"
          bytes={bytes}
          outputType="image/webp"
          editorRef={editor}
          onError={(message) => {
            reportFailure(new Error(message), 'annotator_load');
            setEditorFailure(message);
          }}
        />
        {editorFailure && (
          <p className="zuvor-review-notice" role="alert">
            {`Annotation tool failed: ${editorFailure}. You can still save without annotations.`}
          </p>
        )}
      </div>
      <form
        className="zuvor-review-card"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label>
          Title
          <input value={fields.title} onChange={(e) => fields.setTitle(e.target.value)} />
        </label>
        <label>
          Description
          <DictationTextBox
            value={fields.description}
            disabled={pending}
            placeholder={pending ? 'Generating…' : 'Optional, type or dictate'}
            minHeight={88}
            transcribe={fields.state === 'skipped' ? undefined : transcribe}
            onChange={fields.setDescription}
          />
        </label>
        <div className="zuvor-review-buttons zuvor-review-buttons--spread">
          <div className="zuvor-review-buttons">
            <button
              type="button"
              className={voice ? 'is-attached' : undefined}
              onClick={() => setRecording(true)}
            >
              {voice
                ? `Voice attached (${Math.round(voice.durationMs / 1000)}s)`
                : 'Add voice note'}
            </button>
            {voice && (
              <button type="button" onClick={() => setVoice(null)}>
                Remove voice
              </button>
            )}
          </div>
          <div className="zuvor-review-buttons">
            <button type="button" className="is-danger" onClick={onCancel}>
              Discard
            </button>
            <button type="submit" className="is-go" disabled={saving}>
              {saving ? 'Saving…' : 'Save'}
            </button>
          </div>
        </div>
      </form>
      {recording && (
        <VoiceNoteRecorder
          onDone={(note) => {
            setRecording(false);
            if (note) setVoice(note);
          }}
        />
      )}
    </div>
  );
}
