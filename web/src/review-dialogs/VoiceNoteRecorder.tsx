// The voice note recorder: records the default microphone through the
// in-page WAV recorder, with pause and resume, and lets the user listen
// back before attaching the note.
import { useEffect, useRef, useState } from 'react';
import { startWavRecording, type WavRecording } from '../media/wavRecorder';
import type { VoiceNote } from '../upload';

// Often enough for a seconds display that never looks stuck.
const kTick_ms = 100;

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

type Phase = 'idle' | 'starting' | 'recording' | 'paused' | 'stopping' | 'review';

export function VoiceNoteRecorder({ onDone }: { onDone: (note: VoiceNote | null) => void }) {
  const [phase, setPhase] = useState<Phase>('idle');
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<{ voice: VoiceNote; url: string } | null>(null);
  const recorder = useRef<WavRecording | null>(null);
  // Raised by a discard and by leaving: a start still opening the
  // microphone then lets it go.
  const generation = useRef(0);
  const times = useRef({ startedAt: 0, pausedTotal: 0, pausedAt: null as number | null, fixed: 0 });

  useEffect(
    () => () => {
      generation.current++;
      recorder.current?.cancel();
      recorder.current = null;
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
    setPhase('starting');
    const asked = generation.current;
    try {
      const recording = await startWavRecording({ audio: true });
      if (asked !== generation.current) {
        recording.cancel();
        return;
      }
      recorder.current = recording;
      times.current = { startedAt: Date.now(), pausedTotal: 0, pausedAt: null, fixed: 0 };
      setElapsed(0);
      setPhase('recording');
    } catch (e) {
      if (asked !== generation.current) return;
      setError(e instanceof Error ? e.message : String(e));
      setPhase('idle');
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
  const stop = async () => {
    const recording = recorder.current;
    if (!recording) return;
    const t = times.current;
    t.fixed = recordedMs(Date.now(), t.startedAt, t.pausedTotal, t.pausedAt);
    setElapsed(t.fixed);
    setPhase('stopping');
    try {
      const take = await recording.stop();
      if (recorder.current !== recording) return;
      recorder.current = null;
      setNote({
        voice: { bytes: take.bytes, mimeType: take.mime, durationMs: t.fixed },
        url: URL.createObjectURL(new Blob([take.bytes as BlobPart], { type: take.mime })),
      });
      setPhase('review');
    } catch (e) {
      if (recorder.current !== recording) return;
      recorder.current = null;
      setError(e instanceof Error ? e.message : String(e));
      setPhase('idle');
    }
  };
  const discard = () => {
    generation.current++;
    recorder.current?.cancel();
    recorder.current = null;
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
        {(phase === 'idle' || phase === 'starting') && (
          <>
            <p>
              Records via your default microphone. Transcription runs via OpenAI when an API key is
              configured in Settings.
            </p>
            {error && <p className="zuvor-review-error">{error}</p>}
            <div className="zuvor-review-buttons">
              <button type="button" onClick={() => void start()} disabled={phase === 'starting'}>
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
              <button type="button" onClick={() => void stop()} disabled={phase === 'stopping'}>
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
