// The region overlay's arithmetic, in logical pixels of the whole desktop
// unless a name says "local" (relative to the overlay window's corner).
import type { Region } from '../native/capture';

export interface Point {
  x: number;
  y: number;
}

// A display's logical bounds, or an overlay window's.
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// A drag shorter than this on either side is taken for a click, not a region.
export const kMinDrawnSide_px = 10;
// Below this a resized region's handles overlap and cannot be told apart.
export const kMinResizedSide_px = 20;
export const kHandleSize_px = 12;
// Room around the region for its size label (top), the handles (sides) and
// the hint or the confirm bar (bottom) once the window shrinks around it.
export const kShrinkMarginSide_px = 18;
export const kShrinkMarginTop_px = 34;
export const kShrinkMarginBottom_px = 40;
export const kShrinkMarginBottomConfirm_px = 120;
// The confirm bar's two buttons need this much width.
export const kMinShrunkWidth_px = 20;
export const kMinShrunkWidthConfirm_px = 250;
export const kConfirmBarGapBelow_px = 14;
export const kConfirmBarOffsetAbove_px = 58;
export const kConfirmBarHeight_px = 40;
export const kMagnifierSource_px = 30;
export const kMagnifierLens_px = 128;
// Fast enough to follow the pointer, slow enough not to queue grabs.
export const kMagnifierInterval_ms = 110;
const kMagnifierOffsetX_px = 80;
const kMagnifierOffsetUp_px = 132;
const kMagnifierOffsetDown_px = 80;
const kMagnifierTopGap_px = 4;

export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';
export const handles: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

// The rectangle spanned by two local points, or null when it is too small.
export function drawnRegion(origin: Point, a: Point, b: Point): Region | null {
  const left = Math.min(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const w = Math.abs(a.x - b.x);
  const h = Math.abs(a.y - b.y);
  if (w < kMinDrawnSide_px || h < kMinDrawnSide_px) return null;
  return {
    x: Math.round(origin.x + left),
    y: Math.round(origin.y + top),
    w: Math.round(w),
    h: Math.round(h),
  };
}

// Size at least the resize minimum and at most the display, position inside
// the display, integers.
export function clampRegion(region: Region, bounds: Rect): Region {
  const w = Math.round(clamp(region.w, Math.min(kMinResizedSide_px, bounds.w), bounds.w));
  const h = Math.round(clamp(region.h, Math.min(kMinResizedSide_px, bounds.h), bounds.h));
  return {
    x: Math.round(clamp(region.x, bounds.x, bounds.x + bounds.w - w)),
    y: Math.round(clamp(region.y, bounds.y, bounds.y + bounds.h - h)),
    w,
    h,
  };
}

export function moveRegion(start: Region, dx: number, dy: number, bounds: Rect): Region {
  return clampRegion({ ...start, x: start.x + dx, y: start.y + dy }, bounds);
}

// Moves the sides the handle names; the opposite sides stay put, and a side
// stops short of its opposite by the resize minimum and at the display edge.
export function resizeRegion(
  start: Region,
  handle: Handle,
  dx: number,
  dy: number,
  bounds: Rect,
): Region {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left = clamp(left + dx, bounds.x, right - kMinResizedSide_px);
  if (handle.includes('e')) {
    right = clamp(right + dx, left + kMinResizedSide_px, bounds.x + bounds.w);
  }
  if (handle.includes('n')) top = clamp(top + dy, bounds.y, bottom - kMinResizedSide_px);
  if (handle.includes('s')) {
    bottom = clamp(bottom + dy, top + kMinResizedSide_px, bounds.y + bounds.h);
  }
  return clampRegion({ x: left, y: top, w: right - left, h: bottom - top }, bounds);
}

const nudges: Record<string, Point> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
};

// The region after an arrow key (10 pixels with Shift), or null for another key.
export function nudgeRegion(
  region: Region,
  key: string,
  shift: boolean,
  bounds: Rect,
): Region | null {
  const step = nudges[key];
  if (!step) return null;
  const by = shift ? 10 : 1;
  return moveRegion(region, step.x * by, step.y * by, bounds);
}

// The overlay window around a chosen region: room for the label, handles and
// hint, never outside the display, never narrower than its bar.
export function shrunkWindow(region: Region, bounds: Rect, confirm: boolean): Rect {
  const displayRight = bounds.x + bounds.w;
  const left = Math.max(bounds.x, region.x - kShrinkMarginSide_px);
  const top = Math.max(bounds.y, region.y - kShrinkMarginTop_px);
  let right = Math.min(displayRight, region.x + region.w + kShrinkMarginSide_px);
  const bottom = Math.min(
    bounds.y + bounds.h,
    region.y + region.h + (confirm ? kShrinkMarginBottomConfirm_px : kShrinkMarginBottom_px),
  );
  const minWidth = confirm ? kMinShrunkWidthConfirm_px : kMinShrunkWidth_px;
  if (right - left < minWidth) right = Math.min(displayRight, left + minWidth);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

// The confirm bar's local top: below the region, or above it when it would
// leave the window at the bottom.
export function confirmBarTop(localRegion: Rect, windowHeight: number): number {
  const below = localRegion.y + localRegion.h + kConfirmBarGapBelow_px;
  if (below + kConfirmBarHeight_px <= windowHeight) return below;
  return localRegion.y - kConfirmBarOffsetAbove_px;
}

// The magnifier lens's local corner for a local pointer position.
export function magnifierPlacement(pointer: Point, windowWidth: number): Point {
  let x = pointer.x + kMagnifierOffsetX_px;
  let y = pointer.y - kMagnifierOffsetUp_px;
  if (y < kMagnifierTopGap_px) y = pointer.y + kMagnifierOffsetDown_px;
  if (x + kMagnifierLens_px > windowWidth) x = pointer.x - kMagnifierOffsetX_px - kMagnifierLens_px;
  return { x, y };
}

// The square the magnifier grabs around a desktop point.
export function magnifierSource(pointer: Point): Region {
  const half = kMagnifierSource_px / 2;
  return {
    x: Math.round(pointer.x - half),
    y: Math.round(pointer.y - half),
    w: kMagnifierSource_px,
    h: kMagnifierSource_px,
  };
}

// "2560 × 1440": what the region holds in physical pixels.
export function physicalSizeLabel(w: number, h: number, scale: number): string {
  return `${Math.round(w * scale)} × ${Math.round(h * scale)}`;
}

export interface OverlayQuery {
  monitor: Rect;
  scale: number;
  confirm: boolean;
}

function numberOr(value: string | null, fallback: number): number {
  if (value === null || value.trim() === '') return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

export function readOverlayQuery(search: string, devicePixelRatio: number): OverlayQuery {
  const query = new URLSearchParams(search);
  const scale = numberOr(query.get('scale'), devicePixelRatio || 1);
  return {
    monitor: {
      x: numberOr(query.get('monitorX'), 0),
      y: numberOr(query.get('monitorY'), 0),
      w: numberOr(query.get('monitorW'), 0),
      h: numberOr(query.get('monitorH'), 0),
    },
    scale: scale > 0 ? scale : 1,
    confirm: query.get('confirm') === '1',
  };
}
