// The viewer's geometry on the cases that decide how an image first shows.
import { describe, expect, it } from 'vitest';
import { clampPan, clampZoom, fitZoom, widthTopView, zoomLabel } from './viewerMath';

const frame = { width: 800, height: 520 };

describe('the image viewer', () => {
  it('opens a 400x2000 image at its width, not enlarged, showing the top', () => {
    const image = { width: 400, height: 2000 };
    expect(widthTopView(frame, image)).toEqual({ zoom: 1, pan: { x: 0, y: (2000 - 520) / 2 } });
    // Fitted whole instead, it is shown at the height of the frame.
    expect(fitZoom(frame, image)).toBeCloseTo(0.26);
    expect(widthTopView(frame, { width: 800, height: 1200 })).toBeNull();
  });

  it('does not zoom out below the fit zoom, nor in beyond 4', () => {
    const fit = fitZoom(frame, { width: 1600, height: 1040 });
    expect(fit).toBe(0.5);
    expect(clampZoom(0.3, fit)).toBe(0.5);
    expect(clampZoom(9, fit)).toBe(4);
    expect(clampZoom(0.05, 0.01)).toBe(0.1);
    expect(fitZoom(frame, { width: 10, height: 10 })).toBe(4);
  });

  it('keeps the image edge at the frame edge when panning', () => {
    const image = { width: 1000, height: 400 };
    expect(clampPan({ x: 500, y: 90 }, 1, frame, image)).toEqual({ x: 100, y: 0 });
    expect(clampPan({ x: -900, y: 200 }, 2, frame, image)).toEqual({ x: -600, y: 140 });
  });

  it('labels the zoom', () => {
    expect(zoomLabel('fit', 0.5)).toBe('Fit');
    expect(zoomLabel('free', 1.234)).toBe('123%');
  });
});
