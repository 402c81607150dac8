// The comment anchors drawn over an image in its own pixels, so they scale
// and pan with it; lines and pins keep their on-screen size at any zoom.
import type { CSSProperties } from 'react';
import {
  imageAnchorOf,
  kDefaultAnchorColor,
  kDefaultFreehandStroke,
  kDraftPinColor,
  kPinRadius_px,
  type ImageAnchor,
  type ViewerAnchor,
  type ViewerAuthor,
} from './anchors';
import type { Size } from './viewerMath';

// Anchors other than the highlighted one fade to this.
const kDimmedOpacity = 0.35;
// An emphasized pin's ring, as a multiple of its radius.
const kRingScale = 2.4;

function Shape({
  anchor,
  color,
  emphasized,
  zoom,
  natural,
}: {
  anchor: ImageAnchor;
  color: string;
  emphasized: boolean;
  zoom: number;
  natural: Size;
}) {
  const { width: W, height: H } = natural;
  if (anchor.kind === 'image-pin') {
    const r = kPinRadius_px / zoom;
    return (
      <g>
        {emphasized && (
          <circle
            cx={anchor.x * W}
            cy={anchor.y * H}
            r={r * kRingScale}
            fill={color}
            opacity={0.5}
          />
        )}
        <circle
          cx={anchor.x * W}
          cy={anchor.y * H}
          r={r}
          fill={color}
          stroke="#fff"
          strokeWidth={2 / zoom}
        />
      </g>
    );
  }
  if (anchor.kind === 'image-rect') {
    return (
      <rect
        x={anchor.x * W}
        y={anchor.y * H}
        width={anchor.w * W}
        height={anchor.h * H}
        fill={color}
        fillOpacity={emphasized ? 0.18 : 0.08}
        stroke={color}
        strokeWidth={2 / zoom}
      />
    );
  }
  const stroke = (anchor.stroke ?? kDefaultFreehandStroke) / zoom;
  return (
    <g style={emphasized ? { filter: `drop-shadow(0 0 4px ${color})` } : undefined}>
      {anchor.paths.map((path, i) => (
        <polyline
          key={i}
          points={path.map(([x, y]) => `${x * W},${y * H}`).join(' ')}
          fill="none"
          stroke={anchor.color ?? color}
          strokeWidth={stroke}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ))}
    </g>
  );
}

export function AnchorLayer({
  anchors,
  natural,
  zoom,
  style,
  highlightedId,
  onAnchorClick,
  draftPin,
  draftPinColor = kDraftPinColor,
}: {
  anchors: readonly ViewerAnchor[];
  natural: Size;
  zoom: number;
  style: CSSProperties;
  highlightedId?: string | null;
  onAnchorClick?: (id: string) => void;
  draftPin?: { x: number; y: number } | null;
  draftPinColor?: string;
}) {
  const someHighlighted = highlightedId !== undefined && highlightedId !== null;
  return (
    <svg
      className="zuvor-anchor-layer"
      data-zuvor-part="anchor-layer"
      viewBox={`0 0 ${natural.width} ${natural.height}`}
      preserveAspectRatio="none"
      style={style}
      aria-hidden={onAnchorClick ? undefined : true}
    >
      {anchors.map((item) => {
        const anchor = imageAnchorOf(item.anchor);
        if (!anchor) return null;
        const dimmed = someHighlighted && item.id !== highlightedId;
        return (
          <g
            key={item.id}
            data-anchor-id={item.id}
            data-anchor-kind={anchor.kind}
            opacity={dimmed ? kDimmedOpacity : 1}
            role={onAnchorClick ? 'button' : undefined}
            aria-label={onAnchorClick ? 'Open comment' : undefined}
            style={{ pointerEvents: onAnchorClick ? 'auto' : 'none', cursor: 'pointer' }}
            onClick={onAnchorClick ? () => onAnchorClick(item.id) : undefined}
          >
            <Shape
              anchor={anchor}
              color={item.color ?? kDefaultAnchorColor}
              emphasized={Boolean(item.emphasized) || item.id === highlightedId}
              zoom={zoom}
              natural={natural}
            />
          </g>
        );
      })}
      {draftPin && (
        <g data-zuvor-part="draft-pin" style={{ pointerEvents: 'none' }}>
          <Shape
            anchor={{ kind: 'image-pin', x: draftPin.x, y: draftPin.y }}
            color={draftPinColor}
            emphasized={false}
            zoom={zoom}
            natural={natural}
          />
        </g>
      )}
    </svg>
  );
}

// "Annotations by": one toggle chip per author, shown with two or more.
export function AuthorChips({
  authors,
  onToggle,
}: {
  authors: readonly ViewerAuthor[];
  onToggle?: (key: string) => void;
}) {
  if (authors.length < 2) return null;
  return (
    <div className="zuvor-image-viewer__authors" role="group" aria-label="Annotations by">
      <span>Annotations by</span>
      {authors.map((author) => (
        <button
          key={author.key}
          type="button"
          aria-pressed={author.visible}
          className={author.visible ? undefined : 'is-hidden'}
          style={{ borderColor: author.color }}
          onClick={() => onToggle?.(author.key)}
        >
          <span className="zuvor-image-viewer__author-dot" style={{ background: author.color }} />
          {author.name}
        </button>
      ))}
    </div>
  );
}
