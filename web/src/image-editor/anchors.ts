// Comment anchors on an image, in fractions of its size: what the viewer
// draws, read defensively since they come from other people's comments.

export interface ImagePin {
  kind: 'image-pin';
  x: number;
  y: number;
}
export interface ImageRect {
  kind: 'image-rect';
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface ImageFreehand {
  kind: 'image-freehand';
  paths: Array<Array<[number, number]>>;
  color?: string;
  stroke?: number;
}
export type ImageAnchor = ImagePin | ImageRect | ImageFreehand;

export interface ViewerAnchor {
  id: string;
  anchor: unknown;
  color?: string;
  emphasized?: boolean;
}

export interface ViewerAuthor {
  key: string;
  name: string;
  color: string;
  visible: boolean;
}

// Limits of a freehand anchor: beyond them it is not drawn at all rather
// than drawn in part.
export const kMaxStrokes = 20;
export const kMaxStrokePoints = 2000;
export const kMinStroke = 0.5;
export const kMaxStroke = 64;
export const kMaxColor_chars = 32;
export const kDefaultAnchorColor = '#FF3B30';
export const kDefaultFreehandStroke = 4;
export const kPinRadius_px = 8;
export const kDraftPinColor = '#5b5bd6';
// How far a press may move before its release and still count as a click.
export const kClickSlop_px = 3;

const fraction = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The anchor as the viewer draws it, or null for a kind it does not draw
// or fields it cannot trust.
export function imageAnchorOf(raw: unknown): ImageAnchor | null {
  if (!raw || typeof raw !== 'object') return null;
  const a = raw as Record<string, unknown>;
  if (a.kind === 'image-pin') {
    return fraction(a.x) && fraction(a.y) ? { kind: 'image-pin', x: a.x, y: a.y } : null;
  }
  if (a.kind === 'image-rect') {
    if (![a.x, a.y, a.w, a.h].every(fraction)) return null;
    return {
      kind: 'image-rect',
      x: a.x as number,
      y: a.y as number,
      w: a.w as number,
      h: a.h as number,
    };
  }
  if (a.kind === 'image-freehand') {
    if (!Array.isArray(a.paths) || a.paths.length > kMaxStrokes) return null;
    const paths: Array<Array<[number, number]>> = [];
    for (const path of a.paths) {
      if (!Array.isArray(path) || path.length > kMaxStrokePoints) return null;
      const points: Array<[number, number]> = [];
      for (const point of path) {
        if (!Array.isArray(point) || !fraction(point[0]) || !fraction(point[1])) return null;
        points.push([point[0], point[1]]);
      }
      paths.push(points);
    }
    const freehand: ImageFreehand = { kind: 'image-freehand', paths };
    if (typeof a.color === 'string' && a.color.length <= kMaxColor_chars) freehand.color = a.color;
    if (fraction(a.stroke) && a.stroke >= kMinStroke && a.stroke <= kMaxStroke) {
      freehand.stroke = a.stroke;
    }
    return freehand;
  }
  return null;
}

// The fractional position of a click inside the displayed image, or null
// outside it.
export function pinAt(
  click: { x: number; y: number },
  image: { left: number; top: number; width: number; height: number },
): { x: number; y: number } | null {
  if (!(image.width > 0 && image.height > 0)) return null;
  const x = (click.x - image.left) / image.width;
  const y = (click.y - image.top) / image.height;
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
}

export function isClick(press: { x: number; y: number }, release: { x: number; y: number }) {
  return Math.hypot(release.x - press.x, release.y - press.y) <= kClickSlop_px;
}
