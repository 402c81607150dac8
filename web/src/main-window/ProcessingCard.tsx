// The bottom-left card while a finished recording is being prepared.
import { useEffect, useState } from 'react';
import { listen } from '../native';

interface Progress {
  progress: number;
  input_size: number;
  phase: string;
}

// Long enough to see it reach 100 %.
const kDoneLinger_ms = 400;
const kBytesPerMb = 1_000_000;

export function processingLabel(p: Progress): { title: string; detail: string } {
  const percent = Math.min(100, Math.round(p.progress * 100));
  const mb = p.input_size / kBytesPerMb;
  const size = mb > 100 ? mb.toFixed(0) : mb.toFixed(1);
  return {
    title: p.phase === 'compressing' ? 'Preparing recording' : 'Processing recording',
    detail: `${percent}% · ${size} MB`,
  };
}

export function ProcessingCard() {
  const [progress, setProgress] = useState<Progress | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = listen<Progress>('zuvor:processing-progress', ({ payload }) => {
      if (timer) clearTimeout(timer);
      timer = null;
      setProgress(payload);
      if (payload.progress >= 1) timer = setTimeout(() => setProgress(null), kDoneLinger_ms);
    });
    return () => {
      if (timer) clearTimeout(timer);
      void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
  if (!progress) return null;
  const { title, detail } = processingLabel(progress);
  return (
    <div
      role="status"
      style={{
        position: 'fixed',
        left: 16,
        bottom: 16,
        width: 240,
        padding: 12,
        borderRadius: 10,
        background: 'var(--panel)',
        border: '1px solid var(--border)',
        boxShadow: '0 6px 24px rgba(0,0,0,0.2)',
        zIndex: 40,
      }}
    >
      <div style={{ fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 'var(--text-sm)', color: 'var(--text-soft)', margin: '4px 0 8px' }}>
        {detail}
      </div>
      <div style={{ height: 4, borderRadius: 2, background: 'var(--panel-2)' }}>
        <div
          style={{
            height: 4,
            borderRadius: 2,
            background: 'var(--accent)',
            width: `${Math.min(100, progress.progress * 100)}%`,
          }}
        />
      </div>
    </div>
  );
}
