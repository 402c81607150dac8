import { describe, expect, it } from 'vitest';
import {
  clampRegion,
  confirmBarTop,
  drawnRegion,
  magnifierPlacement,
  magnifierSource,
  moveRegion,
  nudgeRegion,
  physicalSizeLabel,
  readOverlayQuery,
  resizeRegion,
  shrunkWindow,
} from './regionGeometry';

const display = { x: 1920, y: 0, w: 1280, h: 720 };

describe('drawing a region', () => {
  it.each([
    ['a 9-pixel-wide drag selects nothing', { x: 100, y: 100 }, { x: 109, y: 200 }, null],
    ['a 9-pixel-high drag selects nothing', { x: 100, y: 100 }, { x: 300, y: 109 }, null],
    [
      'a drag up and left counts from its top-left corner',
      { x: 400.4, y: 300.6 },
      { x: 100, y: 100 },
      { x: 2020, y: 100, w: 300, h: 201 },
    ],
    [
      'exactly 10 by 10 is a region',
      { x: 0, y: 0 },
      { x: 10, y: 10 },
      { x: 1920, y: 0, w: 10, h: 10 },
    ],
  ])('%s', (_name, a, b, expected) => {
    expect(drawnRegion({ x: 1920, y: 0 }, a, b)).toEqual(expected);
  });
});

describe('editing a region', () => {
  const region = { x: 2000, y: 100, w: 300, h: 200 };

  it('resizing from the left edge past the right edge stops at 20 with the right edge fixed', () => {
    expect(resizeRegion(region, 'w', 500, 0, display)).toEqual({ x: 2280, y: 100, w: 20, h: 200 });
  });

  it.each([
    ['the top edge past the bottom', 'n', 0, 900, { x: 2000, y: 280, w: 300, h: 20 }],
    ['the right edge past the display', 'e', 5000, 0, { x: 2000, y: 100, w: 1200, h: 200 }],
    ['the top-left corner past the display', 'nw', -500, -500, { x: 1920, y: 0, w: 380, h: 300 }],
    [
      'the bottom edge leaves the left side alone',
      's',
      40,
      10,
      { x: 2000, y: 100, w: 300, h: 210 },
    ],
  ] as const)('%s', (_name, handle, dx, dy, expected) => {
    expect(resizeRegion(region, handle, dx, dy, display)).toEqual(expected);
  });

  it('a move stays inside the display', () => {
    expect(moveRegion(region, -1000, 1000, display)).toEqual({ x: 1920, y: 520, w: 300, h: 200 });
  });

  it.each([
    [
      'Shift at the right edge stops at the edge',
      { x: 2895, y: 10, w: 300, h: 200 },
      'ArrowRight',
      true,
      2900,
    ],
    ['one pixel left', { x: 2000, y: 10, w: 300, h: 200 }, 'ArrowLeft', false, 1999],
    [
      'Shift left at the left edge stays',
      { x: 1925, y: 10, w: 300, h: 200 },
      'ArrowLeft',
      true,
      1920,
    ],
  ])('nudge: %s', (_name, start, key, shift, x) => {
    expect(nudgeRegion(start, key, shift, display)?.x).toBe(x);
  });

  it('other keys do not nudge', () => {
    expect(nudgeRegion(region, 'a', false, display)).toBeNull();
  });

  it('a region larger than the display is cut to the display', () => {
    expect(clampRegion({ x: 0, y: -50, w: 5000, h: 5000 }, display)).toEqual(display);
  });
});

describe('the overlay window around a region', () => {
  it.each([
    [
      'margins inside the display',
      { x: 2000, y: 100, w: 300, h: 200 },
      false,
      { x: 1982, y: 66, w: 336, h: 274 },
    ],
    [
      'confirm mode leaves room for the bar',
      { x: 2000, y: 100, w: 300, h: 200 },
      true,
      { x: 1982, y: 66, w: 336, h: 354 },
    ],
    ['cut at the display edges', { x: 1920, y: 0, w: 1280, h: 720 }, false, display],
    [
      'a narrow region in confirm mode is widened to the right',
      { x: 2000, y: 100, w: 20, h: 20 },
      true,
      { x: 1982, y: 66, w: 250, h: 174 },
    ],
    [
      'widening stops at the display',
      { x: 3170, y: 100, w: 20, h: 20 },
      true,
      { x: 3152, y: 66, w: 48, h: 174 },
    ],
  ])('%s', (_name, region, confirm, expected) => {
    expect(shrunkWindow(region, display, confirm)).toEqual(expected);
  });

  it('the confirm bar goes above the region when it would leave the window', () => {
    expect(confirmBarTop({ x: 18, y: 34, w: 300, h: 200 }, 354)).toBe(248);
    expect(confirmBarTop({ x: 18, y: 34, w: 300, h: 660 }, 720)).toBe(34 - 58);
  });
});

describe('the magnifier', () => {
  it.each([
    ['right of and above the pointer', { x: 300, y: 300 }, 1280, { x: 380, y: 168 }],
    ['below the pointer near the top', { x: 300, y: 100 }, 1280, { x: 380, y: 180 }],
    ['left of the pointer near the right edge', { x: 1200, y: 300 }, 1280, { x: 992, y: 168 }],
  ])('%s', (_name, pointer, width, expected) => {
    expect(magnifierPlacement(pointer, width)).toEqual(expected);
  });

  it('grabs the 30-pixel square centred on the pointer', () => {
    expect(magnifierSource({ x: 100.4, y: 50.6 })).toEqual({ x: 85, y: 36, w: 30, h: 30 });
  });
});

describe('overlay address and labels', () => {
  it.each([
    [
      '?monitorX=-1280&monitorY=0&monitorW=1280&monitorH=720&scale=1.5&confirm=1',
      1,
      { monitor: { x: -1280, y: 0, w: 1280, h: 720 }, scale: 1.5, confirm: true },
    ],
    ['?scale=0', 2, { monitor: { x: 0, y: 0, w: 0, h: 0 }, scale: 1, confirm: false }],
    ['', 2, { monitor: { x: 0, y: 0, w: 0, h: 0 }, scale: 2, confirm: false }],
    [
      '?scale=abc&confirm=0',
      1.25,
      { monitor: { x: 0, y: 0, w: 0, h: 0 }, scale: 1.25, confirm: false },
    ],
  ])('%s', (search, dpr, expected) => {
    expect(readOverlayQuery(search, dpr)).toEqual(expected);
  });

  it('shows the physical size', () => {
    expect(physicalSizeLabel(300, 200, 1.25)).toBe('375 × 250');
  });
});
