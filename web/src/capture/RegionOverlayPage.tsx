// The region overlay ("?overlay=region"): one per display, drawn over it at
// its scale. The user drags a rectangle, then moves, resizes or nudges it;
// the main page hears "region:selected", "region:updated" or
// "region:cancelled". While a drag runs, pointer moves only record the
// point and one animation frame applies it, and nothing reads layout, so
// dragging stays smooth on a large display.
import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { emit, listen } from '../native';
import { captureRegion, type Region } from '../native/capture';
import { currentWindow, logicalPosition, logicalSize } from '../native/window';
import {
  clampRegion,
  confirmBarTop,
  drawnRegion,
  handles,
  kConfirmBarHeight_px,
  kHandleSize_px,
  kMagnifierInterval_ms,
  kMagnifierLens_px,
  magnifierPlacement,
  magnifierSource,
  moveRegion,
  nudgeRegion,
  physicalSizeLabel,
  readOverlayQuery,
  resizeRegion,
  shrunkWindow,
  type Handle,
  type Point,
  type Rect,
} from './regionGeometry';
import { useLatest } from './useLatest';

type Phase = 'drawing' | 'marker-armed' | 'marker-locked';

const accent = '#F03F1C';
// Thick enough to see on any content, thin enough not to hide its edge.
const kOutline_px = 2;
const lockingStates = new Set(['recording', 'paused', 'stopping']);

interface Drag {
  kind: 'move' | Handle;
  start: Region;
  screen: Point;
}

const handleCursor: Record<Handle, string> = {
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  nw: 'nwse-resize',
  se: 'nwse-resize',
};

function handleSpot(handle: Handle, r: Rect): Point {
  const x = handle.includes('w') ? r.x : handle.includes('e') ? r.x + r.w : r.x + r.w / 2;
  const y = handle.includes('n') ? r.y : handle.includes('s') ? r.y + r.h : r.y + r.h / 2;
  return { x: x - kHandleSize_px / 2, y: y - kHandleSize_px / 2 };
}

const chip = {
  background: 'rgba(17, 17, 17, 0.86)',
  color: '#fff',
  borderRadius: 6,
  font: '500 12px/1 var(--font-sans)',
  padding: '5px 8px',
  whiteSpace: 'nowrap',
  pointerEvents: 'none',
} as const;

const barButton = {
  font: '600 12px var(--font-sans)',
  borderRadius: 6,
  border: '1px solid rgba(255,255,255,0.25)',
  padding: '6px 12px',
  cursor: 'pointer',
} as const;

export function RegionOverlayPage({ search = window.location.search }: { search?: string }) {
  const [query] = useState(() => readOverlayQuery(search, window.devicePixelRatio));
  const { scale, confirm } = query;
  const [bounds] = useState<Rect>(() => ({
    x: query.monitor.x,
    y: query.monitor.y,
    w: query.monitor.w || window.innerWidth,
    h: query.monitor.h || window.innerHeight,
  }));
  const [origin, setOrigin] = useState<Point>({ x: bounds.x, y: bounds.y });
  const [windowSize, setWindowSize] = useState({ w: bounds.w, h: bounds.h });
  const [phase, setPhase] = useState<Phase>('drawing');
  const [drawing, setDrawing] = useState<{ a: Point; b: Point } | null>(null);
  const [region, setRegion] = useState<Region | null>(null);
  const [armedAnnounced, setArmedAnnounced] = useState(false);
  const [magnifierOn, setMagnifierOn] = useState(false);
  const [lens, setLens] = useState<{ url: string; at: Point } | null>(null);

  const answered = useRef(false);
  const originRef = useLatest(origin);
  const regionRef = useLatest(region);
  const phaseRef = useLatest(phase);
  const drawStart = useRef<Point | null>(null);
  const drag = useRef<Drag | null>(null);
  const pendingPoint = useRef<{ client: Point; screen: Point } | null>(null);
  const frame = useRef(0);
  const pointer = useRef<Point | null>(null);

  const [win] = useState(currentWindow);

  useEffect(() => {
    let live = true;
    win
      .outerPosition()
      .then((position) => {
        if (live) setOrigin({ x: position.x / scale, y: position.y / scale });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [win, scale]);

  const answer = useCallback(
    (event: 'region:selected' | 'region:cancelled', payload?: Region) => {
      if (answered.current) return;
      answered.current = true;
      void emit(event, payload)
        .catch(() => {})
        .finally(() => void win.close().catch(() => {}));
    },
    [win],
  );

  const shrinkAround = useCallback(
    async (chosen: Region) => {
      const rect = shrunkWindow(chosen, bounds, confirm);
      try {
        await win.setPosition(logicalPosition(rect.x, rect.y));
        await win.setSize(logicalSize(rect.w, rect.h));
      } catch {
        // A window that could not shrink still covers the display: the
        // region stays where it is drawn.
        return;
      }
      let next: Point = { x: rect.x, y: rect.y };
      try {
        const position = await win.outerPosition();
        next = { x: position.x / scale, y: position.y / scale };
      } catch {
        // The requested corner is the best guess.
      }
      setOrigin(next);
      setWindowSize({ w: rect.w, h: rect.h });
    },
    [bounds, confirm, scale, win],
  );

  const expand = useCallback(() => {
    setOrigin({ x: bounds.x, y: bounds.y });
    setWindowSize({ w: bounds.w, h: bounds.h });
    void win
      .setPosition(logicalPosition(bounds.x, bounds.y))
      .then(() => win.setSize(logicalSize(bounds.w, bounds.h)))
      .catch(() => {});
  }, [bounds, win]);

  const commitEdit = useCallback(
    (next: Region) => {
      setRegion(next);
      void shrinkAround(next);
      void emit('region:updated', next).catch(() => {});
    },
    [shrinkAround],
  );

  // Announcements of the recorder: an armed recorder changes the hint; a
  // started one locks the region.
  useEffect(() => {
    const lock = () => setPhase((p) => (p === 'marker-armed' ? 'marker-locked' : p));
    const stops = [
      listen('zuvor:recorder:start-clicked', lock),
      listen('zuvor:recorder:started', lock),
      listen('zuvor:recorder:armed', () => setArmedAnnounced(true)),
      listen<{ state?: string } | null>('zuvor:recorder:state', ({ payload }) => {
        if (payload && lockingStates.has(String(payload.state))) lock();
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (event.defaultPrevented) return;
      const current = phaseRef.current;
      if (event.key === 'Escape') {
        if (current === 'marker-locked') return;
        event.preventDefault();
        answer('region:cancelled');
        return;
      }
      if (current !== 'marker-armed' || !regionRef.current) return;
      if (event.key === 'z' || event.key === 'Z') {
        setMagnifierOn((on) => !on);
        return;
      }
      const next = nudgeRegion(regionRef.current, event.key, event.shiftKey, bounds);
      if (next) {
        event.preventDefault();
        commitEdit(next);
      }
    }
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [answer, bounds, commitEdit, phaseRef, regionRef]);

  // The magnifier: one grab at a time, at most every interval.
  useEffect(() => {
    if (phase !== 'marker-armed' || !magnifierOn) return;
    let raf = 0;
    let inFlight = false;
    let last = -Infinity;
    let url: string | null = null;
    let live = true;
    const tick = (now: number) => {
      raf = requestAnimationFrame(tick);
      const at = pointer.current;
      if (!at || inFlight || now - last < kMagnifierInterval_ms) return;
      inFlight = true;
      last = now;
      captureRegion(magnifierSource(at))
        .then((bytes) => {
          if (!live) return;
          if (url) URL.revokeObjectURL(url);
          url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/webp' }));
          const o = originRef.current;
          setLens({ url, at: { x: at.x - o.x, y: at.y - o.y } });
        })
        .catch(() => {})
        .finally(() => {
          inFlight = false;
        });
    };
    raf = requestAnimationFrame(tick);
    return () => {
      live = false;
      cancelAnimationFrame(raf);
      if (url) URL.revokeObjectURL(url);
      setLens(null);
    };
  }, [phase, magnifierOn, originRef]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // A locked region is being recorded: clicks go through to what is recorded.
  useEffect(() => {
    if (phase === 'marker-locked') void win.setIgnoreCursorEvents(true).catch(() => {});
  }, [phase, win]);

  const applyPending = useCallback(() => {
    frame.current = 0;
    const point = pendingPoint.current;
    if (!point) return;
    if (drawStart.current) {
      setDrawing({ a: drawStart.current, b: point.client });
      return;
    }
    const d = drag.current;
    if (!d) return;
    const dx = point.screen.x - d.screen.x;
    const dy = point.screen.y - d.screen.y;
    setRegion(
      d.kind === 'move'
        ? moveRegion(d.start, dx, dy, bounds)
        : resizeRegion(d.start, d.kind, dx, dy, bounds),
    );
  }, [bounds]);

  function onPointerMove(event: PointerEvent) {
    const o = originRef.current;
    pointer.current = { x: o.x + event.clientX, y: o.y + event.clientY };
    if (!drawStart.current && !drag.current) return;
    pendingPoint.current = {
      client: { x: event.clientX, y: event.clientY },
      screen: { x: event.screenX, y: event.screenY },
    };
    if (!frame.current) frame.current = requestAnimationFrame(applyPending);
  }

  function onPointerDown(event: PointerEvent) {
    if (event.button !== 0 || phase !== 'drawing' || answered.current) return;
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    drawStart.current = { x: event.clientX, y: event.clientY };
    setDrawing({ a: drawStart.current, b: drawStart.current });
  }

  function startEdit(event: PointerEvent, kind: Drag['kind']) {
    if (event.button !== 0 || phase !== 'marker-armed' || !region) return;
    event.stopPropagation();
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    drag.current = { kind, start: region, screen: { x: event.screenX, y: event.screenY } };
    expand();
  }

  function onPointerUp(event: PointerEvent) {
    if (frame.current) {
      cancelAnimationFrame(frame.current);
      applyPending();
    }
    pendingPoint.current = null;
    if (drawStart.current) {
      const start = drawStart.current;
      drawStart.current = null;
      const chosen = drawnRegion(originRef.current, start, {
        x: event.clientX,
        y: event.clientY,
      });
      setDrawing(null);
      if (!chosen) return;
      const clamped = clampRegion(chosen, bounds);
      setRegion(clamped);
      setPhase('marker-armed');
      void shrinkAround(clamped);
      if (!confirm) void emit('region:selected', clamped).catch(() => {});
      return;
    }
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    const dx = event.screenX - d.screen.x;
    const dy = event.screenY - d.screen.y;
    commitEdit(
      d.kind === 'move'
        ? moveRegion(d.start, dx, dy, bounds)
        : resizeRegion(d.start, d.kind, dx, dy, bounds),
    );
  }

  const localRegion: Rect | null = region && {
    x: region.x - origin.x,
    y: region.y - origin.y,
    w: region.w,
    h: region.h,
  };
  const drawn: Rect | null = drawing && {
    x: Math.min(drawing.a.x, drawing.b.x),
    y: Math.min(drawing.a.y, drawing.b.y),
    w: Math.abs(drawing.a.x - drawing.b.x),
    h: Math.abs(drawing.a.y - drawing.b.y),
  };
  const hasDrawn = drawn !== null && (drawn.w > 0 || drawn.h > 0);
  const barTop = localRegion ? confirmBarTop(localRegion, windowSize.h) : 0;
  // Under the region; in confirm mode under the bar when the bar is below.
  const hintTop = !localRegion
    ? 0
    : confirm && barTop > localRegion.y
      ? barTop + kConfirmBarHeight_px + 8
      : localRegion.y + localRegion.h + 6;

  return (
    <div
      data-zuvor-page="region-selector"
      data-phase={phase}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      style={{
        position: 'fixed',
        inset: 0,
        overflow: 'hidden',
        cursor: phase === 'drawing' ? 'crosshair' : 'default',
        userSelect: 'none',
        touchAction: 'none',
        fontFamily: 'var(--font-sans)',
        background: phase === 'drawing' && !hasDrawn ? 'rgba(0, 0, 0, 0.16)' : 'transparent',
      }}
    >
      {phase === 'drawing' && hasDrawn && drawn && (
        <div
          data-zuvor-part="drawn"
          style={{
            position: 'absolute',
            transform: `translate(${drawn.x}px, ${drawn.y}px)`,
            left: 0,
            top: 0,
            width: drawn.w,
            height: drawn.h,
            boxSizing: 'border-box',
            border: `2px solid ${accent}`,
            background: 'rgba(240, 63, 28, 0.08)',
            boxShadow: '0 0 0 100000px rgba(0, 0, 0, 0.16)',
            willChange: 'transform, width, height',
          }}
        >
          <div
            data-zuvor-part="size"
            style={{ ...chip, position: 'absolute', left: 0, bottom: 'calc(100% + 6px)' }}
          >
            {physicalSizeLabel(drawn.w, drawn.h, scale)}
          </div>
        </div>
      )}
      {phase === 'drawing' && (
        <div
          onPointerDown={(e) => e.stopPropagation()}
          style={{
            position: 'absolute',
            top: 16,
            left: '50%',
            transform: 'translateX(-50%)',
            display: 'flex',
            alignItems: 'center',
            gap: 12,
            ...chip,
            pointerEvents: 'auto',
            padding: '6px 6px 6px 14px',
            fontSize: 13,
          }}
        >
          <span>Drag to select a region</span>
          <button
            type="button"
            onClick={() => answer('region:cancelled')}
            style={{ ...barButton, background: 'rgba(255,255,255,0.12)', color: '#fff' }}
          >
            Cancel (Esc)
          </button>
        </div>
      )}
      {phase !== 'drawing' && region && localRegion && (
        <>
          <div
            data-zuvor-part="marker"
            onPointerDown={(e) => startEdit(e, 'move')}
            style={{
              position: 'absolute',
              left: 0,
              top: 0,
              // The outline lies just outside the region: the overlay stays
              // over a region while it is recorded, and the recording must
              // not show it.
              transform: `translate(${localRegion.x - kOutline_px}px, ${localRegion.y - kOutline_px}px)`,
              width: localRegion.w + 2 * kOutline_px,
              height: localRegion.h + 2 * kOutline_px,
              boxSizing: 'border-box',
              border: `${kOutline_px}px solid ${accent}`,
              background: 'transparent',
              cursor: phase === 'marker-armed' ? 'move' : 'default',
              willChange: 'transform, width, height',
            }}
          >
            <div
              data-zuvor-part="label"
              style={{ ...chip, position: 'absolute', left: -2, bottom: 'calc(100% + 6px)' }}
            >
              {physicalSizeLabel(region.w, region.h, scale)} · {region.x}, {region.y}
            </div>
          </div>
          {phase === 'marker-armed' &&
            handles.map((handle) => {
              const spot = handleSpot(handle, localRegion);
              return (
                <div
                  key={handle}
                  data-zuvor-handle={handle}
                  onPointerDown={(e) => startEdit(e, handle)}
                  style={{
                    position: 'absolute',
                    left: 0,
                    top: 0,
                    transform: `translate(${spot.x}px, ${spot.y}px)`,
                    width: kHandleSize_px,
                    height: kHandleSize_px,
                    boxSizing: 'border-box',
                    background: '#fff',
                    border: `2px solid ${accent}`,
                    borderRadius: 2,
                    cursor: handleCursor[handle],
                  }}
                />
              );
            })}
          {phase === 'marker-armed' && (
            // Across the whole window so that a long hint wraps instead of
            // being cut off by a window shrunk around a small region.
            <div
              data-zuvor-part="hint"
              style={{
                ...chip,
                position: 'absolute',
                left: 4,
                right: 4,
                top: hintTop,
                background: 'none',
                padding: 0,
                textAlign: 'center',
                whiteSpace: 'normal',
              }}
            >
              <span
                style={{
                  ...chip,
                  display: 'inline-block',
                  whiteSpace: 'normal',
                  padding: '3px 7px',
                  font: '500 11px/14px var(--font-sans)',
                }}
              >
                {confirm ? (
                  'Move or resize, then capture'
                ) : armedAnnounced ? (
                  'Region locked · Click the red record button at the bottom to start ↓'
                ) : (
                  <>
                    Drag to move · Corners to resize · Arrows to nudge ·{' '}
                    <b style={{ color: accent }}>Z</b> for zoom · Esc cancels
                  </>
                )}
              </span>
            </div>
          )}
          {phase === 'marker-armed' && confirm && (
            <div
              data-zuvor-part="confirm-bar"
              onPointerDown={(e) => e.stopPropagation()}
              style={{
                position: 'absolute',
                left: localRegion.x + localRegion.w / 2,
                top: barTop,
                transform: 'translateX(-50%)',
                display: 'flex',
                gap: 8,
                padding: 6,
                height: kConfirmBarHeight_px,
                boxSizing: 'border-box',
                borderRadius: 8,
                background: 'rgba(17, 17, 17, 0.86)',
              }}
            >
              <button
                type="button"
                onClick={() => region && answer('region:selected', region)}
                style={{ ...barButton, background: accent, color: '#fff', borderColor: accent }}
              >
                Capture
              </button>
              <button
                type="button"
                onClick={() => answer('region:cancelled')}
                style={{ ...barButton, background: 'rgba(255,255,255,0.12)', color: '#fff' }}
              >
                Cancel
              </button>
            </div>
          )}
        </>
      )}
      {lens && phase === 'marker-armed' && (
        <Lens url={lens.url} at={magnifierPlacement(lens.at, windowSize.w)} />
      )}
    </div>
  );
}

function Lens({ url, at }: { url: string; at: Point }) {
  const line = { position: 'absolute', background: accent } as const;
  return (
    <div
      data-zuvor-part="magnifier"
      style={{
        position: 'absolute',
        left: at.x,
        top: at.y,
        width: kMagnifierLens_px,
        height: kMagnifierLens_px,
        borderRadius: '50%',
        overflow: 'hidden',
        boxSizing: 'border-box',
        border: `3px solid ${accent}`,
        pointerEvents: 'none',
        background: '#000',
      }}
    >
      <img
        src={url}
        alt=""
        style={{ width: '100%', height: '100%', imageRendering: 'pixelated', display: 'block' }}
      />
      <div style={{ ...line, left: '50%', top: 0, bottom: 0, width: 1 }} />
      <div style={{ ...line, top: '50%', left: 0, right: 0, height: 1 }} />
    </div>
  );
}
