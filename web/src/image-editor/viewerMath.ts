// The image viewer's geometry: the fit zoom, the zoom limits, the pan
// limits and the "width-top" first view of tall images.

export interface Size {
  width: number;
  height: number;
}

export interface Pan {
  x: number;
  y: number;
}

export const kMaxZoom = 4;
export const kMinZoom = 0.1;
export const kZoomStep = 0.2;
// Zoom per wheel unit with Ctrl or Cmd held: a notch of about 100 units
// changes the zoom by some 15 %.
export const kWheelZoomFactor = 0.0015;

export function fitZoom(frame: Size | null, image: Size | null): number {
  if (!frame || !image || !(image.width > 0 && image.height > 0)) return 1;
  return Math.min(frame.width / image.width, frame.height / image.height, kMaxZoom);
}

// A chosen zoom never goes below what fits (nor below the minimum) nor
// above the maximum.
export function clampZoom(zoom: number, fit: number): number {
  return Math.min(kMaxZoom, Math.max(Math.max(kMinZoom, fit), zoom));
}

export function clampPan(pan: Pan, zoom: number, frame: Size | null, image: Size | null): Pan {
  if (!frame || !image) return { x: 0, y: 0 };
  const limitX = Math.max(0, (image.width * zoom - frame.width) / 2);
  const limitY = Math.max(0, (image.height * zoom - frame.height) / 2);
  return {
    x: Math.min(limitX, Math.max(-limitX, pan.x)),
    y: Math.min(limitY, Math.max(-limitY, pan.y)),
  };
}

// The first view of an image more than twice as tall as wide: its width
// across the frame (never enlarged), its top in view. Null: fit it whole.
export function widthTopView(frame: Size, image: Size): { zoom: number; pan: Pan } | null {
  if (!(image.height > 2 * image.width)) return null;
  const zoom = Math.min(kMaxZoom, Math.max(kMinZoom, Math.min(frame.width / image.width, 1)));
  return { zoom, pan: { x: 0, y: Math.max(0, (image.height * zoom - frame.height) / 2) } };
}

export function zoomLabel(mode: 'fit' | 'free', zoom: number): string {
  return mode === 'fit' ? 'Fit' : `${Math.round(zoom * 100)}%`;
}
