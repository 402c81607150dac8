// Dictation into a text field: the microphone recorded in the page (the
// in-page WAV recorder), a live preview from the web view's speech
// recognition where it has one (the desktop's web view has none, so there
// the text arrives only when the recording stops), and the backend's
// transcription of the WAV replacing the preview.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import {
  emptyMergeState,
  mergeDictation,
  type MergeOptions,
  type MergeState,
} from './dictationMerge';
import { readableFailure } from '../api/failureText';
import { startWavRecording, type WavRecording } from '../media/wavRecorder';
import './dictation.css';

export type Transcribe = (recording: Blob) => Promise<string>;
export type DictationSink = (text: string, options?: MergeOptions) => void;

// The analyser's window: small, since only the loudness is drawn.
const kFftSize = 256;
// The button grows with the voice by at most this much.
const kLevelScale = 0.35;
const suspendedMessage =
  'Microphone metering is suspended. Tap record again after allowing audio playback.';

interface Recognizer {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onerror: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

function recognizerClass(): (new () => Recognizer) | null {
  const w = window as unknown as Record<string, unknown>;
  return ((w.SpeechRecognition ?? w.webkitSpeechRecognition) as new () => Recognizer) ?? null;
}

type Phase = 'idle' | 'recording' | 'transcribing';

export function DictationButton({
  transcribe,
  onText,
  disabled = false,
  size = 'inline',
  floating = false,
  onBusy,
  suspended = false,
}: {
  transcribe: Transcribe;
  onText: DictationSink;
  disabled?: boolean;
  size?: 'inline' | 'toolbar';
  floating?: boolean;
  onBusy?: (busy: boolean) => void;
  suspended?: boolean;
}) {
  const [phase, setPhase] = useState<Phase>('idle');
  const [level, setLevel] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const live = useRef<{
    stream: MediaStream | null;
    recording: WavRecording | null;
    recognizer: Recognizer | null;
    frame: number;
    // A stop asked for while the recorder was still starting.
    stopAsked: boolean;
    cancelled: boolean;
    previewShown: boolean;
  }>({
    stream: null,
    recording: null,
    recognizer: null,
    frame: 0,
    stopAsked: false,
    cancelled: false,
    previewShown: false,
  });
  const latest = useRef({ transcribe, onText, onBusy });
  useEffect(() => {
    latest.current = { transcribe, onText, onBusy };
  });

  // The microphone, the meter and the preview let go (the recorder is
  // stopped or cancelled by whoever holds it).
  const release = useCallback(() => {
    const r = live.current;
    cancelAnimationFrame(r.frame);
    r.recognizer?.abort();
    r.recognizer = null;
    r.stream?.getTracks().forEach((track) => track.stop());
    r.stream = null;
    setLevel(0);
  }, []);

  useEffect(() => {
    latest.current.onBusy?.(phase !== 'idle');
  }, [phase]);
  useEffect(
    () => () => {
      const r = live.current;
      r.cancelled = true;
      r.stopAsked = true;
      r.recording?.cancel();
      r.recording = null;
      release();
      latest.current.onBusy?.(false);
    },
    [release],
  );

  const finish = useCallback(async () => {
    const r = live.current;
    const recording = r.recording;
    r.recording = null;
    if (!recording) return;
    r.recognizer?.stop();
    r.recognizer = null;
    cancelAnimationFrame(r.frame);
    const shown = r.previewShown;
    r.previewShown = false;
    if (r.cancelled) {
      recording.cancel();
      release();
      if (shown) latest.current.onText('', { mode: 'replace', final: true });
      setPhase('idle');
      return;
    }
    let take: Awaited<ReturnType<WavRecording['stop']>>;
    try {
      take = await recording.stop();
    } catch (failure) {
      if (shown) latest.current.onText('', { mode: 'replace', final: true });
      setError((failure as Error)?.message || 'Microphone unavailable');
      setPhase('idle');
      return;
    } finally {
      release();
    }
    // Nothing heard, or Escape while the take was being closed.
    if (take.frames === 0 || r.cancelled) {
      if (shown) latest.current.onText('', { mode: 'replace', final: true });
      setPhase('idle');
      return;
    }
    setPhase('transcribing');
    try {
      const wav = new Blob([take.bytes as BlobPart], { type: take.mime });
      const text = (await latest.current.transcribe(wav)).trim();
      if (shown) latest.current.onText(text, { mode: 'replace', final: true });
      else if (text !== '') latest.current.onText(text);
    } catch (failure) {
      if (shown) latest.current.onText('', { mode: 'replace', final: true });
      setError(
        readableFailure(String((failure as Error)?.message ?? '')) || 'Transcription failed',
      );
    }
    setPhase('idle');
  }, [release]);

  const start = useCallback(async () => {
    if (disabled) return;
    const r = live.current;
    setError(null);
    r.cancelled = false;
    r.stopAsked = false;
    setPhase('recording');
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      r.stream = stream;
      if (r.cancelled) {
        release();
        setPhase('idle');
        return;
      }
      const recording = await startWavRecording({ stream, suspendedMessage });
      r.recording = recording;
      if (r.stopAsked) {
        void finish();
        return;
      }
      const analyser = recording.context.createAnalyser();
      analyser.fftSize = kFftSize;
      recording.source.connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      const meter = () => {
        analyser.getByteTimeDomainData(samples);
        let sum = 0;
        for (const b of samples) sum += ((b - 128) / 128) ** 2;
        setLevel(Math.min(1, 3 * Math.sqrt(sum / samples.length)));
        r.frame = requestAnimationFrame(meter);
      };
      r.frame = requestAnimationFrame(meter);
      const Recognition = recognizerClass();
      if (Recognition) {
        try {
          const recognizer = new Recognition();
          recognizer.continuous = true;
          recognizer.interimResults = true;
          recognizer.lang = navigator.language || 'en-US';
          recognizer.onresult = (event) => {
            const text = Array.from(event.results, (result) => result[0]?.transcript ?? '')
              .join('')
              .trim();
            if (text === '') return;
            r.previewShown = true;
            latest.current.onText(text, { mode: 'replace', final: false });
          };
          recognizer.onerror = () => recognizer.abort();
          recognizer.start();
          r.recognizer = recognizer;
        } catch {
          // No preview; the transcription still comes.
        }
      }
    } catch (failure) {
      release();
      setError((failure as Error)?.message || 'Microphone unavailable');
      setPhase('idle');
    }
  }, [disabled, finish, release]);

  const stop = useCallback(
    (cancel: boolean) => {
      const r = live.current;
      r.cancelled = cancel;
      r.stopAsked = true;
      if (cancel) {
        r.recognizer?.abort();
        r.recognizer = null;
      }
      if (r.recording) void finish();
    },
    [finish],
  );

  useEffect(() => {
    if (phase !== 'recording') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      stop(true);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [phase, stop]);
  useEffect(() => {
    if (suspended && phase === 'recording') stop(false);
  }, [suspended, phase, stop]);

  const tooltip =
    phase === 'recording'
      ? 'Stop & transcribe'
      : phase === 'transcribing'
        ? 'Transcribing…'
        : error
          ? `Retry - ${error}`
          : 'Dictate';
  const side = size === 'toolbar' ? 26 : 28;
  const style: CSSProperties = {
    width: side,
    height: side,
    transform: phase === 'recording' ? `scale(${1 + kLevelScale * level})` : undefined,
  };
  return (
    <span className={`zuvor-dictation${floating ? ' zuvor-dictation--floating' : ''}`}>
      <button
        type="button"
        className={`zuvor-dictation__button is-${phase}`}
        data-zuvor-part="dictation-button"
        title={tooltip}
        aria-label={phase === 'recording' ? 'Stop dictation' : 'Start dictation'}
        disabled={disabled || phase === 'transcribing'}
        style={style}
        onClick={() => (phase === 'recording' ? stop(false) : void start())}
      >
        {phase === 'transcribing' ? (
          <span className="zuvor-dictation__spinner" aria-hidden />
        ) : (
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" aria-hidden>
            <rect x="9" y="3" width="6" height="12" rx="3" fill="currentColor" />
            <path
              d="M5 11a7 7 0 0 0 14 0M12 18v3"
              stroke="currentColor"
              strokeWidth="2"
              strokeLinecap="round"
            />
          </svg>
        )}
      </button>
      {!floating && phase !== 'idle' && (
        <span className="zuvor-dictation__status" role="status">
          {phase === 'recording' ? 'Listening' : 'Transcribing'}
        </span>
      )}
    </span>
  );
}

// A text area with the dictation button floating in its corner; without a
// transcription function (or with the microphone hidden) a plain text area.
export function DictationTextBox({
  value,
  onChange,
  transcribe,
  hideMic = false,
  minHeight = 60,
  placeholder,
  disabled = false,
  label,
}: {
  value: string;
  onChange: (text: string) => void;
  transcribe?: Transcribe;
  hideMic?: boolean;
  minHeight?: number;
  placeholder?: string;
  disabled?: boolean;
  label?: string;
}) {
  const merge = useRef<MergeState>(emptyMergeState());
  const current = useRef({ value, onChange });
  useEffect(() => {
    current.current = { value, onChange };
  });
  const onText = useCallback<DictationSink>((text, options) => {
    const merged = mergeDictation(current.current.value, text, options, merge.current);
    merge.current = merged.state;
    current.current.value = merged.text;
    current.current.onChange(merged.text);
  }, []);
  const mic = Boolean(transcribe) && !hideMic;
  return (
    <span className="zuvor-dictation-box">
      <textarea
        value={value}
        disabled={disabled}
        placeholder={placeholder}
        aria-label={label}
        style={{ minHeight, paddingRight: mic ? 40 : undefined }}
        onChange={(e) => onChange(e.target.value)}
      />
      {mic && transcribe && (
        <DictationButton transcribe={transcribe} onText={onText} disabled={disabled} floating />
      )}
    </span>
  );
}
