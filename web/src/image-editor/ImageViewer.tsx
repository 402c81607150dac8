// The image viewer: an image in a frame with fit and free zoom, panning by
// drag, keys, full screen, a minimap of the visible part, download, and the
// comment anchors drawn over it (with a draft pin placed by a click).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isTyping } from './AnnotationEditor';
import { AnchorLayer, AuthorChips } from './AnchorLayer';
import { isClick, pinAt, type ViewerAnchor, type ViewerAuthor } from './anchors';
import {
  clampPan,
  clampZoom,
  fitZoom,
  kMaxZoom,
  kMinZoom,
  kWheelZoomFactor,
  kZoomStep,
  widthTopView,
  zoomLabel,
  type Pan,
  type Size,
} from './viewerMath';
import { readableFailure } from '../api/failureText';
import { useToasts } from '../components/Toast';
import { saveAndReveal } from '../native/downloads';
import { errorMessage, reportFailure } from '../telemetry/report';
import './image-editor.css';

// The picture's own bytes into the Downloads folder through the native
// save (a blob: or data: source is what the page holds); a shared Zuvo's
// file comes through its owner's download handler instead.
async function saveImage(url: string, fileName: string): Promise<void> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`read image: HTTP ${response.status}`);
  await saveAndReveal(new Uint8Array(await response.arrayBuffer()), fileName);
}

// The minimap's long side.
const kMinimap_px = 140;

export interface ImageViewerProps {
  src: string;
  alt: string;
  fileName?: string;
  defaultView?: 'fit' | 'width-top';
  downloadUrl?: string;
  allowDownload?: boolean;
  // Downloads the image itself instead of a link to it.
  onDownload?: () => void;
  fillContainer?: boolean;
  anchors?: readonly ViewerAnchor[];
  highlightedAnchorId?: string | null;
  // Anchors can be clicked only when this is given.
  onAnchorClick?: (id: string) => void;
  // With this, a click on the image places a draft pin there.
  onDraftPin?: (at: { x: number; y: number }) => void;
  draftPin?: { x: number; y: number } | null;
  draftPinColor?: string;
  authors?: readonly ViewerAuthor[];
  onToggleAuthor?: (key: string) => void;
  // The host's maximize control replaces the document's full screen.
  maximize?: { active: boolean; toggle: () => void };
  extraAction?: { tooltip: string; label: string; click: () => void; disabled?: boolean };
}

export function ImageViewer({
  src,
  alt,
  fileName,
  defaultView = 'fit',
  downloadUrl,
  allowDownload = false,
  onDownload,
  fillContainer = false,
  anchors = [],
  highlightedAnchorId = null,
  onAnchorClick,
  onDraftPin,
  draftPin = null,
  draftPinColor,
  authors = [],
  onToggleAuthor,
  maximize,
  extraAction,
}: ImageViewerProps) {
  const root = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const [natural, setNatural] = useState<Size | null>(null);
  const [frame, setFrame] = useState<Size | null>(null);
  const [mode, setMode] = useState<'fit' | 'free'>('fit');
  const [chosen, setChosen] = useState(1);
  const [pan, setPan] = useState<Pan>({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const [fullScreen, setFullScreen] = useState(false);
  const [viewedSrc, setViewedSrc] = useState<string | null>(null);
  const toast = useToasts();
  const saveOwnBytes = () => {
    saveImage(downloadUrl ?? src, fileName ?? 'zuvo.png').then(
      () => toast('Saved to Downloads', 'ok', { part: 'image-viewer-toast' }),
      (error: unknown) => {
        reportFailure(error, 'image_download_failed');
        toast(readableFailure(errorMessage(error)) || "Couldn't save the image", 'error', {
          part: 'image-viewer-toast',
        });
      },
    );
  };
  const [shown, setShown] = useState(src);
  if (shown !== src) {
    // A new picture starts over.
    setShown(src);
    setNatural(null);
    setMode('fit');
    setChosen(1);
    setPan({ x: 0, y: 0 });
  }

  useLayoutEffect(() => {
    const el = frameRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() =>
      setFrame({ width: el.clientWidth, height: el.clientHeight }),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const fit = fitZoom(frame, natural);
  const zoom = mode === 'fit' ? fit : chosen;
  const clamped = clampPan(pan, zoom, frame, natural);

  // Once per picture, a tall one opens at its width with its top in view.
  if (defaultView === 'width-top' && frame && natural && viewedSrc !== src) {
    setViewedSrc(src);
    const view = widthTopView(frame, natural);
    if (view) {
      setMode('free');
      setChosen(view.zoom);
      setPan(view.pan);
    }
  }

  const setZoom = useCallback(
    (next: number) => {
      setMode('free');
      setChosen(clampZoom(next, fit));
    },
    [fit],
  );
  const fitView = useCallback(() => {
    setMode('fit');
    setPan({ x: 0, y: 0 });
  }, []);
  const actualSize = useCallback(() => {
    setMode('free');
    setChosen(1);
  }, []);
  const toggle = useCallback(() => {
    if (mode === 'free' && chosen === 1) fitView();
    else actualSize();
  }, [actualSize, chosen, fitView, mode]);
  const maximizeToggle = maximize?.toggle;
  const toggleFullScreen = useCallback(() => {
    if (maximizeToggle) maximizeToggle();
    else if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void root.current?.requestFullscreen().catch(() => {});
  }, [maximizeToggle]);
  useEffect(() => {
    const onChange = () => setFullScreen(document.fullscreenElement === root.current);
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isTyping(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
      const actions: Record<string, () => void> = {
        z: toggle,
        '+': () => setZoom(zoom + kZoomStep),
        '=': () => setZoom(zoom + kZoomStep),
        '-': () => setZoom(zoom - kZoomStep),
        _: () => setZoom(zoom - kZoomStep),
        '0': fitView,
        f: toggleFullScreen,
      };
      const action = actions[event.key];
      if (!action) return;
      event.preventDefault();
      action();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fitView, setZoom, toggle, toggleFullScreen, zoom]);

  useEffect(() => {
    const el = frameRef.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      setZoom(zoom * (1 - event.deltaY * kWheelZoomFactor));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [setZoom, zoom]);

  const pannable =
    natural !== null &&
    frame !== null &&
    (natural.width * zoom > frame.width || natural.height * zoom > frame.height);
  const drag = useRef<{ x: number; y: number; pan: Pan } | null>(null);
  const press = useRef<{ x: number; y: number } | null>(null);
  const image = useRef<HTMLImageElement>(null);
  const fullLabel = maximize
    ? `${maximize.active ? 'Restore viewer' : 'Maximize viewer'} (F)`
    : fullScreen
      ? 'Exit fullscreen (F)'
      : 'Fullscreen (F)';
  const cursor = dragging ? 'grabbing' : onDraftPin ? 'crosshair' : pannable ? 'grab' : 'default';

  const percent = Math.round(zoom * 100);
  return (
    <div
      ref={root}
      className={`zuvor-image-viewer${fillContainer ? ' zuvor-image-viewer--fill' : ''}`}
      data-zuvor-part="image-viewer"
    >
      <div className="zuvor-image-viewer__toolbar" role="toolbar" aria-label="Image viewer">
        <button
          type="button"
          title="Zoom out (−)"
          aria-label="Zoom out"
          onClick={() => setZoom(zoom - kZoomStep)}
        >
          −
        </button>
        <input
          type="range"
          aria-label="Zoom"
          min={Math.max(kMinZoom, fit)}
          max={kMaxZoom}
          step={0.01}
          value={zoom}
          onChange={(e) => setZoom(Number(e.target.value))}
        />
        <button
          type="button"
          title="Zoom in (+)"
          aria-label="Zoom in"
          onClick={() => setZoom(zoom + kZoomStep)}
        >
          +
        </button>
        <span
          className="zuvor-image-viewer__label"
          title={mode === 'fit' ? `${percent}% actual size` : undefined}
          aria-label={
            mode === 'fit' ? `Fit to frame, ${percent}% actual size` : `${percent}% actual size`
          }
        >
          {zoomLabel(mode, zoom)}
        </span>
        <button
          type="button"
          title="Fit to frame (0)"
          aria-label="Fit to frame (0)"
          onClick={fitView}
        >
          ⤢
        </button>
        <button
          type="button"
          title="Actual size (Z)"
          aria-label="1:1 actual size"
          onClick={actualSize}
        >
          1:1
        </button>
        <button
          type="button"
          title={fullLabel}
          aria-label={fullLabel}
          aria-pressed={maximize ? maximize.active : undefined}
          onClick={toggleFullScreen}
        >
          <svg
            width="14"
            height="14"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            aria-hidden
          >
            <path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" />
          </svg>
        </button>
        <span className="zuvor-image-viewer__spacer" />
        {allowDownload && (
          <button
            type="button"
            title="Download"
            aria-label="Download image"
            onClick={onDownload ?? saveOwnBytes}
          >
            ↓
          </button>
        )}
        {extraAction && (
          <button
            type="button"
            title={extraAction.tooltip}
            disabled={extraAction.disabled}
            onClick={extraAction.click}
          >
            {extraAction.label}
          </button>
        )}
      </div>
      <AuthorChips authors={authors} onToggle={onToggleAuthor} />
      <div
        ref={frameRef}
        className="zuvor-image-viewer__frame"
        style={{ cursor }}
        onPointerDown={(e) => {
          press.current = { x: e.clientX, y: e.clientY };
          if (!pannable) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          drag.current = { x: e.clientX, y: e.clientY, pan: clamped };
          setDragging(true);
        }}
        onPointerMove={(e) => {
          const start = drag.current;
          if (!start) return;
          setPan(
            clampPan(
              { x: start.pan.x + e.clientX - start.x, y: start.pan.y + e.clientY - start.y },
              zoom,
              frame,
              natural,
            ),
          );
        }}
        onPointerUp={(e) => {
          drag.current = null;
          setDragging(false);
          const start = press.current;
          press.current = null;
          // A press that moved is a pan; one on an anchor opens that anchor.
          if (!onDraftPin || !start || !isClick(start, { x: e.clientX, y: e.clientY })) return;
          if ((e.target as Element).closest?.('[data-anchor-id]')) return;
          const box = image.current?.getBoundingClientRect();
          const at = box && pinAt({ x: e.clientX, y: e.clientY }, box);
          if (at) onDraftPin(at);
        }}
      >
        <img
          ref={image}
          src={src}
          alt={alt}
          draggable={false}
          onLoad={(e) =>
            setNatural({
              width: e.currentTarget.naturalWidth,
              height: e.currentTarget.naturalHeight,
            })
          }
          style={
            natural
              ? {
                  width: natural.width * zoom,
                  height: natural.height * zoom,
                  transform: `translate(${clamped.x}px, ${clamped.y}px)`,
                }
              : { visibility: 'hidden' }
          }
        />
        {natural && (anchors.length > 0 || draftPin) && (
          <AnchorLayer
            anchors={anchors}
            natural={natural}
            zoom={zoom}
            highlightedId={highlightedAnchorId}
            onAnchorClick={onAnchorClick}
            draftPin={draftPin}
            draftPinColor={draftPinColor}
            style={{
              width: natural.width * zoom,
              height: natural.height * zoom,
              transform: `translate(calc(-50% + ${clamped.x}px), calc(-50% + ${clamped.y}px))`,
            }}
          />
        )}
        {pannable && natural && frame && (
          <Minimap
            src={src}
            natural={natural}
            frame={frame}
            zoom={zoom}
            pan={clamped}
            onCentre={(at) =>
              setPan(
                clampPan(
                  { x: (natural.width / 2 - at.x) * zoom, y: (natural.height / 2 - at.y) * zoom },
                  zoom,
                  frame,
                  natural,
                ),
              )
            }
          />
        )}
      </div>
    </div>
  );
}

function Minimap({
  src,
  natural,
  frame,
  zoom,
  pan,
  onCentre,
}: {
  src: string;
  natural: Size;
  frame: Size;
  zoom: number;
  pan: Pan;
  onCentre: (at: { x: number; y: number }) => void;
}) {
  const scale = kMinimap_px / Math.max(natural.width, natural.height);
  const width = natural.width * scale;
  const height = natural.height * scale;
  // The visible part, in image pixels.
  const viewW = Math.min(natural.width, frame.width / zoom);
  const viewH = Math.min(natural.height, frame.height / zoom);
  const left = natural.width / 2 - pan.x / zoom - viewW / 2;
  const top = natural.height / 2 - pan.y / zoom - viewH / 2;
  return (
    <div
      className="zuvor-image-viewer__minimap"
      style={{ width, height }}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        onCentre({ x: (e.clientX - box.left) / scale, y: (e.clientY - box.top) / scale });
      }}
    >
      <img src={src} alt="" draggable={false} />
      <div
        className="zuvor-image-viewer__minimap-view"
        style={{
          left: left * scale,
          top: top * scale,
          width: viewW * scale,
          height: viewH * scale,
        }}
      />
    </div>
  );
}
