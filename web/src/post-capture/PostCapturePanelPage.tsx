// The card shown at the bottom right once an upload is done: the new Zuvo's
// preview, title and processing state, with its link to copy or share, Open
// and Discard; it closes by itself after a countdown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readableFailure } from '../api/failureText';
import { ShareButton } from '../components/ShareButton';
import { useWindowShape } from '../components/windowShape';
import { invoke, listen } from '../native';
import { writeText } from '../native/clipboard';
import { mediaFamily } from '../records/mediaTypes';
import type { PostCaptureHudPayload } from './hud';
import './post-capture.css';

// The countdown's step, and how long the messages and the panel after a
// share action stay.
const kCountdownStep_ms = 100;
const kMessage_ms = 1800;
const kCloseAfterShare_ms = 1500;
// An open request the main window never answers gives up after this; a
// discard sooner (it is one backend call).
const kOpenTimeout_ms = 15_000;
const kDiscardTimeout_ms = 10_000;
// A thumbnail the backend is still making is asked for again this often,
// this many times.
const kPreviewRetry_ms = 1500;
const kPreviewRetries = 12;

export function kindWord(contentType: string): string {
  const family = mediaFamily(contentType);
  if (family === 'image') return 'Screenshot';
  if (family === 'video') return 'Recording';
  if (family === 'audio') return 'Voice zuvo';
  if (family === 'pdf' || family === 'markdown') return 'Document';
  return 'Zuvo';
}

export function statusLine(payload: PostCaptureHudPayload): string {
  const kind = kindWord(payload.contentType);
  if (payload.processingState === 'ready') return `${kind} ready`;
  if (payload.processingState === 'failed') return 'Processing needs attention';
  switch (payload.processingPhase) {
    case 'saving_segments':
      return 'Saving recording';
    case 'transcribing':
      return 'Transcribing recording';
    case 'describing':
      return 'Writing summary';
    case 'thumbnailing':
      return 'Preparing preview';
    default:
      return `Processing ${kind.toLowerCase()}`;
  }
}

const badgeColour = (state: PostCaptureHudPayload['processingState']) =>
  state === 'failed' ? '#8B2D2B' : state === 'ready' ? '#F03F1C' : '#2F6F8F';

function requestId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const hex = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) =>
    b.toString(16).padStart(2, '0'),
  ).join('');
  return `${Date.now()}-${hex}`;
}

// Sends a request to the main window and waits for its answer with the
// same id, at most `timeout_ms`.
async function ask(
  answerEvent: string,
  command: string,
  args: Record<string, unknown>,
  timeout_ms: number,
  timeoutMessage: string,
): Promise<{ ok: boolean; error?: string }> {
  const id = requestId();
  const held: { stop?: () => void; timer?: ReturnType<typeof setTimeout> } = {};
  try {
    return await new Promise((resolve, reject) => {
      void listen<{ requestId?: unknown; ok?: unknown; error?: unknown } | null>(
        answerEvent,
        ({ payload }) => {
          if (payload?.requestId !== id) return;
          resolve({
            ok: payload.ok === true,
            error: typeof payload.error === 'string' ? payload.error : undefined,
          });
        },
      ).then((unlisten) => {
        held.stop = unlisten;
        held.timer = setTimeout(() => reject(new Error(timeoutMessage)), timeout_ms);
        invoke(command, { ...args, requestId: id }).catch(reject);
      }, reject);
    });
  } finally {
    clearTimeout(held.timer);
    held.stop?.();
  }
}

function KindIcon({ contentType }: { contentType: string }) {
  const family = mediaFamily(contentType);
  const path =
    family === 'image'
      ? 'M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6'
      : family === 'video'
        ? 'M3 6h12v12H3zM15 10l6-3v10l-6-3'
        : family === 'audio'
          ? 'M9 4h6v10a3 3 0 0 1-6 0zM5 11a7 7 0 0 0 14 0M12 18v3'
          : 'M6 3h9l4 4v14H6zM14 3v5h5';
  return (
    <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden>
      <path d={path} fill="none" stroke="#fff" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}

export function PostCapturePanelPage() {
  useWindowShape();
  const [payload, setPayload] = useState<PostCaptureHudPayload | null>(null);
  const [message, setMessage] = useState<{ text: string; ok: boolean } | null>(null);
  const [retries, setRetries] = useState(0);
  const [previewFailed, setPreviewFailed] = useState(false);
  // The preview address that has loaded; until then the kind's icon shows.
  const [loaded, setLoaded] = useState<string | null>(null);
  const [hover, setHover] = useState(false);
  const [focused, setFocused] = useState(false);
  const [busy, setBusy] = useState<'open' | 'discard' | null>(null);
  // Milliseconds the countdown has run for the payload shown.
  const [counted, setCounted] = useState(0);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const show = useCallback((next: PostCaptureHudPayload | null) => {
    setPayload(next);
    setMessage(null);
    setRetries(0);
    setPreviewFailed(false);
    setHover(false);
    setCounted(0);
  }, []);

  useEffect(() => {
    let live = true;
    const stop = listen<PostCaptureHudPayload | null>('zuvor:post-capture-hud', ({ payload: p }) =>
      show(p ?? null),
    );
    invoke<PostCaptureHudPayload | null>('get_post_capture_hud_payload')
      .then((first) => {
        if (live && first) show(first);
      })
      .catch(() => {});
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [show]);

  // The countdown runs only for a ready payload with a time to close.
  const total = payload?.autoCloseMs;
  const closesAfter =
    payload?.processingState === 'ready' && typeof total === 'number' && total > 0
      ? Math.round(total)
      : null;
  const remaining = closesAfter === null ? null : Math.max(0, closesAfter - counted);
  const paused = hover || focused || busy !== null;
  const counting = remaining !== null && remaining > 0;
  useEffect(() => {
    if (!counting || paused) return;
    const timer = setInterval(() => setCounted((n) => n + kCountdownStep_ms), kCountdownStep_ms);
    return () => clearInterval(timer);
  }, [counting, paused]);
  useEffect(() => {
    if (remaining === 0) void invoke('close_post_capture_hud').catch(() => {});
  }, [remaining]);

  const say = useCallback((text: string, ok: boolean) => {
    clearTimeout(messageTimer.current);
    setMessage({ text, ok });
    messageTimer.current = setTimeout(() => setMessage(null), kMessage_ms);
  }, []);
  useEffect(() => () => clearTimeout(messageTimer.current), []);

  // Nothing to show: the transparent window stays empty.
  if (!payload) return <div className="zpc-page" data-zuvor-page="post-capture-panel" />;

  const family = mediaFamily(payload.contentType);
  const thumb =
    family === 'image' || family === 'video' || family === 'pdf'
      ? `${payload.viewerUrl}/thumb${retries > 0 ? `?r=${retries}` : ''}`
      : null;
  const preview = payload.previewUrl ?? thumb;
  const kind = kindWord(payload.contentType);
  const title = payload.title?.trim() || kind;
  const close = () => void invoke('close_post_capture_hud').catch(() => {});

  const open = async () => {
    if (busy) return;
    setBusy('open');
    const action = family === 'image' ? 'annotate' : 'detail';
    const dataPreview =
      action === 'annotate' && payload.previewUrl?.startsWith('data:') ? payload.previewUrl : null;
    try {
      const answer = await ask(
        'zuvor:open-share-in-main-ack',
        'open_zuvo_in_main',
        { shareId: payload.shareId, action, previewUrl: dataPreview },
        kOpenTimeout_ms,
        'Zuvor is still opening this edit. Try again in a moment.',
      );
      if (!answer.ok) throw new Error(answer.error || "Couldn't open this zuvo.");
      close();
    } catch (error) {
      say(readableFailure(error instanceof Error ? error.message : String(error)), false);
    } finally {
      setBusy(null);
    }
  };

  const discard = async () => {
    if (busy) return;
    setBusy('discard');
    try {
      const answer = await ask(
        'zuvor:discard-share-from-hud-result',
        'discard_zuvo_from_hud',
        { shareId: payload.shareId, viewerUrl: payload.viewerUrl },
        kDiscardTimeout_ms,
        'Discard timed out',
      );
      if (!answer.ok) throw new Error(answer.error || "Couldn't discard zuvo");
      close();
    } catch (error) {
      say(readableFailure(error instanceof Error ? error.message : String(error)), false);
    } finally {
      setBusy(null);
    }
  };

  const fraction = remaining !== null && closesAfter ? Math.min(1, remaining / closesAfter) : null;

  return (
    <div className="zpc-page" data-zuvor-page="post-capture-panel">
      <div
        className="zpc-card"
        data-window-shape
        data-state={payload.processingState}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
      >
        {fraction !== null && (
          <div
            className="zpc-countdown"
            data-paused={paused}
            style={{ width: `${fraction * 100}%` }}
            aria-hidden
          />
        )}
        <div className="zpc-preview">
          <div className="zpc-preview-icon">
            <KindIcon contentType={payload.contentType} />
          </div>
          {preview && !previewFailed && (
            <img
              key={preview}
              src={preview}
              alt=""
              data-loaded={loaded === preview}
              onLoad={() => setLoaded(preview)}
              onError={() => {
                if (!payload.previewUrl && retries < kPreviewRetries) {
                  setTimeout(() => setRetries((n) => n + 1), kPreviewRetry_ms);
                } else {
                  setPreviewFailed(true);
                }
              }}
            />
          )}
          <span
            className="zpc-badge"
            style={{ background: badgeColour(payload.processingState) }}
            aria-hidden
          >
            <KindIcon contentType={payload.contentType} />
          </span>
        </div>
        <div className="zpc-body">
          <div className="zpc-status" data-zuvor-part="status-line">
            {payload.processingState === 'processing' && <span className="zpc-spinner" />}
            {statusLine(payload)}
          </div>
          <div className="zpc-title" title={title}>
            {title}
          </div>
          {payload.notice === 'missing_audio' && !message && (
            <div
              className="zpc-notice"
              role="alert"
              title="No sound was recorded. Check your microphone."
            >
              No sound was recorded. Check your microphone.
            </div>
          )}
        </div>
        <div className="zpc-actions">
          <ShareButton
            url={payload.viewerUrl}
            title={title}
            variant="primary"
            tooltip="Copy link · more share options"
            onCopy={() => writeText(payload.viewerUrl)}
            onToast={say}
            onAfterAction={() => setTimeout(close, kCloseAfterShare_ms)}
          />
          <button
            type="button"
            className="zpc-button"
            disabled={busy !== null}
            onClick={() => void open()}
          >
            {busy === 'open' ? 'Opening...' : 'Open'}
          </button>
          <button
            type="button"
            className="zpc-button"
            disabled={busy !== null}
            onClick={() => void discard()}
          >
            {busy === 'discard' ? 'Discarding...' : 'Discard'}
          </button>
        </div>
        <button
          type="button"
          className="zpc-dismiss"
          title="Dismiss"
          aria-label="Dismiss"
          onClick={close}
        >
          ×
        </button>
        {message && (
          <div className="zpc-message" data-ok={message.ok} role="status">
            {message.text}
          </div>
        )}
      </div>
    </div>
  );
}
