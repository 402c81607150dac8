// The monitor picker ("?overlay=monitor"): one per display; a click picks
// this display, Escape cancels. Each window closes itself after answering.
import { useEffect, useRef, useState } from 'react';
import { emit } from '../native';
import { listMonitors, type MonitorInfo } from '../native/capture';
import { currentWindow } from '../native/window';

export interface MonitorPickerQuery {
  id: number;
  index: number;
  count: number;
  purpose: 'shot' | 'rec' | 'region';
}

function integerOr(value: string | null, fallback: number): number {
  if (value === null || value.trim() === '') return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

export function readMonitorPickerQuery(search: string): MonitorPickerQuery {
  const query = new URLSearchParams(search);
  const purpose = query.get('purpose');
  return {
    id: integerOr(query.get('id'), 0),
    index: integerOr(query.get('index'), 1),
    count: integerOr(query.get('count'), 1),
    purpose: purpose === 'rec' || purpose === 'region' ? purpose : 'shot',
  };
}

const titles = {
  rec: 'Pick screen to record',
  region: 'Pick screen for region',
  shot: 'Pick screen to capture',
} as const;

export function monitorDescription(
  monitor: MonitorInfo | null,
  { index, count }: Pick<MonitorPickerQuery, 'index' | 'count'>,
): string {
  const name = monitor
    ? `${monitor.name} • ${Math.round(monitor.width * monitor.scale_factor)} × ${Math.round(
        monitor.height * monitor.scale_factor,
      )}`
    : `Display ${index}`;
  return count > 1 ? `${name} • ${index} of ${count}` : name;
}

export function MonitorPickerPage({ search = window.location.search }: { search?: string }) {
  const [query] = useState(() => readMonitorPickerQuery(search));
  const [monitor, setMonitor] = useState<MonitorInfo | null>(null);
  const [hovered, setHovered] = useState(false);
  const answered = useRef(false);

  useEffect(() => {
    let live = true;
    listMonitors()
      .then((list) => {
        if (live) setMonitor(list.find((m) => m.id === query.id) ?? null);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [query.id]);

  useEffect(() => {
    const answer = (event: string, payload?: unknown) => {
      if (answered.current) return;
      answered.current = true;
      void emit(event, payload)
        .catch(() => {})
        .finally(
          () =>
            void currentWindow()
              .close()
              .catch(() => {}),
        );
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') answer('monitor:cancelled');
    };
    const onClick = () => answer('monitor:selected', { id: query.id });
    window.addEventListener('keydown', onKey);
    window.addEventListener('click', onClick);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('click', onClick);
    };
  }, [query.id]);

  return (
    <div
      data-zuvor-page="monitor-picker"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      style={{
        position: 'fixed',
        inset: 0,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 14,
        cursor: 'pointer',
        userSelect: 'none',
        color: '#fff',
        fontFamily: 'var(--font-sans)',
        background: hovered ? 'rgba(0, 0, 0, 0.45)' : 'rgba(0, 0, 0, 0.6)',
        transition: 'background 120ms ease-out',
      }}
    >
      <div
        style={{
          width: 64,
          height: 64,
          borderRadius: '50%',
          display: 'grid',
          placeItems: 'center',
          background: '#F03F1C',
          font: '700 28px var(--font-sans)',
          boxShadow: '0 6px 24px rgba(0,0,0,0.35)',
        }}
      >
        {query.index}
      </div>
      <div style={{ font: '600 24px var(--font-sans)', letterSpacing: -0.4 }}>
        {titles[query.purpose]}
      </div>
      <div style={{ fontSize: 15, color: 'rgba(255,255,255,0.85)' }}>
        {monitorDescription(monitor, query)}
      </div>
      <div
        style={{
          marginTop: 8,
          fontSize: 12,
          padding: '6px 12px',
          borderRadius: 999,
          background: 'rgba(255,255,255,0.12)',
          color: 'rgba(255,255,255,0.8)',
        }}
      >
        Click to pick • Esc to cancel
      </div>
    </div>
  );
}
