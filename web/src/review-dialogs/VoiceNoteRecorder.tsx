// The voice note recorder: records the default microphone, with pause and
// resume, and lets the user listen back before attaching the note.
import { useEffect, useRef, useState } from 'react';
import type { VoiceNote } from '../upload';

const preferredTypes = [
  'audio/mp4',
  'audio/webm;codecs=opus',
  'audio/webm',
  'audio/ogg;codecs=opus',
];
// Often enough for a seconds display that never looks stuck.
const kTick_ms = 100;

export function recordingType(
  supported: (type: string) => boolean = (t) => MediaRecorder.isTypeSupported(t),
): string {
  return preferredTypes.find((type) => supported(type)) ?? 'audio/webm';
}

export function clock(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

// The time recorded: what passed since the start less every pause,
// including one still running.
export function recordedMs(
  now: number,
  startedAt: number,
  pausedTotal: number,
  pausedAt: number | null,
): number {
  return now - startedAt - pausedTotal - (pausedAt === null ? 0 : now - pausedAt);
}

type Phase = 'idle' | 'recording' | 'paused' | 'stopping' | 'review';

export function VoiceNoteRecorder({ onDone }: { onDone: (note: VoiceNote | null) => void }) {
  const [phase, setPhase] = useState<Phase>('idle');
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<{ voice: VoiceNote; url: string } | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const times = useRef({ startedAt: 0, pausedTotal: 0, pausedAt: null as number | null, fixed: 0 });

  const release = () => {
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
  };
  useEffect(
    () => () => {
      if (recorder.current && recorder.current.state !== 'inactive') recorder.current.stop();
      release();
    },
    [],
  );
  useEffect(() => {
    if (phase !== 'recording' && phase !== 'paused') return;
    const timer = setInterval(() => {
      const t = times.current;
      setElapsed(recordedMs(Date.now(), t.startedAt, t.pausedTotal, t.pausedAt));
    }, kTick_ms);
    return () => clearInterval(timer);
  }, [phase]);
  useEffect(() => () => (note ? URL.revokeObjectURL(note.url) : undefined), [note]);

  const start = async () => {
    setError(null);
    try {
      const media = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.current = media;
      const type = recordingType();
      const chunks: Blob[] = [];
      const rec = new MediaRecorder(media, { mimeType: type });
      rec.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.push(e.data);
      };
      rec.onstop = () => {
        release();
        const blob = new Blob(chunks, { type: rec.mimeType || type });
        void blob.arrayBuffer().then((buffer) => {
          setNote({
            voice: {
              bytes: new Uint8Array(buffer),
              mimeType: blob.type,
              durationMs: times.current.fixed,
            },
            url: URL.createObjectURL(blob),
          });
          setPhase('review');
        });
      };
      recorder.current = rec;
      times.current = { startedAt: Date.now(), pausedTotal: 0, pausedAt: null, fixed: 0 };
      setElapsed(0);
      rec.start();
      setPhase('recording');
    } catch (e) {
      release();
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const pause = () => {
    recorder.current?.pause();
    times.current.pausedAt = Date.now();
    setPhase('paused');
  };
  const resume = () => {
    const t = times.current;
    if (t.pausedAt !== null) t.pausedTotal += Date.now() - t.pausedAt;
    t.pausedAt = null;
    recorder.current?.resume();
    setPhase('recording');
  };
  const stop = () => {
    const t = times.current;
    t.fixed = recordedMs(Date.now(), t.startedAt, t.pausedTotal, t.pausedAt);
    setElapsed(t.fixed);
    setPhase('stopping');
    recorder.current?.stop();
  };
  const discard = () => {
    if (recorder.current && recorder.current.state !== 'inactive') {
      recorder.current.onstop = null;
      recorder.current.stop();
    }
    release();
    onDone(null);
  };
  const rerecord = () => {
    setNote(null);
    setElapsed(0);
    setPhase('idle');
  };
  const busy = phase === 'recording' || phase === 'paused';

  return (
    <div
      className="zuvor-voice-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && !busy && discard()}
    >
      <div role="dialog" aria-label="Voice note" className="zuvor-voice-dialog">
        <h2>Voice note</h2>
        {phase === 'idle' && (
          <>
            <p>
              Records via your default microphone. Transcription runs via OpenAI when an API key is
              configured in Settings.
            </p>
            {error && <p className="zuvor-review-error">{error}</p>}
            <div className="zuvor-review-buttons">
              <button type="button" onClick={() => void start()}>
                ● Start recording
              </button>
              <button type="button" onClick={discard}>
                Cancel
              </button>
            </div>
          </>
        )}
        {(busy || phase === 'stopping') && (
          <>
            <div className="zuvor-voice-clock">{clock(elapsed)}</div>
            <p>{phase === 'paused' ? 'Paused' : 'Recording…'}</p>
            <div className="zuvor-review-buttons">
              {phase === 'paused' ? (
                <button type="button" onClick={resume}>
                  ▶ Resume
                </button>
              ) : (
                <button type="button" onClick={pause} disabled={phase === 'stopping'}>
                  ⏸ Pause
                </button>
              )}
              <button type="button" onClick={stop} disabled={phase === 'stopping'}>
                ■ Stop
              </button>
              <button type="button" onClick={discard}>
                Discard
              </button>
            </div>
          </>
        )}
        {phase === 'review' && note && (
          <>
            <p>Listen back before attaching.</p>
            <audio controls src={note.url} />
            <div className="zuvor-review-buttons">
              <button type="button" onClick={discard}>
                Discard
              </button>
              <button type="button" onClick={rerecord}>
                ↺ Re-record
              </button>
              <button type="button" onClick={() => onDone(note.voice)}>
                ✓ Attach
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
