// Comment anchors as the viewer reads them, and where a click puts a pin.
import { describe, expect, it } from 'vitest';
import { imageAnchorOf, isClick, pinAt } from './anchors';

const stroke = (points: number) => Array.from({ length: points }, (_, i) => [i / points, 0.5]);

describe('an anchor from a comment', () => {
  it.each([
    ['a pin', { kind: 'image-pin', x: 0.25, y: 0.5 }, { kind: 'image-pin', x: 0.25, y: 0.5 }],
    [
      'a rectangle',
      { kind: 'image-rect', x: 0.1, y: 0.2, w: 0.3, h: 0.4, extra: true },
      { kind: 'image-rect', x: 0.1, y: 0.2, w: 0.3, h: 0.4 },
    ],
    [
      'a freehand stroke with its colour and width',
      { kind: 'image-freehand', paths: [stroke(3)], color: '#00ff00', stroke: 6 },
      { kind: 'image-freehand', paths: [stroke(3)], color: '#00ff00', stroke: 6 },
    ],
    [
      'a freehand stroke with a width out of range and an overlong colour',
      { kind: 'image-freehand', paths: [stroke(2)], color: 'x'.repeat(33), stroke: 65 },
      { kind: 'image-freehand', paths: [stroke(2)] },
    ],
    ['a pin without numbers', { kind: 'image-pin', x: '0.2', y: 0.5 }, null],
    ['a rectangle missing its height', { kind: 'image-rect', x: 0, y: 0, w: 1 }, null],
    ['21 strokes', { kind: 'image-freehand', paths: Array(21).fill(stroke(2)) }, null],
    ['a stroke of 2001 points', { kind: 'image-freehand', paths: [stroke(2001)] }, null],
    ['a point that is not a pair', { kind: 'image-freehand', paths: [[[0.1]]] }, null],
    ['a video range', { kind: 'video-range', t0: 1, t1: 2 }, null],
    ['nothing', null, null],
  ])('%s', (_, raw, drawn) => {
    expect(imageAnchorOf(raw)).toEqual(drawn);
  });
});

describe('a click on the image', () => {
  const image = { left: 100, top: 50, width: 400, height: 200 };
  it('places a pin at its fraction of the displayed image, none outside it', () => {
    expect(pinAt({ x: 200, y: 100 }, image)).toEqual({ x: 0.25, y: 0.25 });
    expect(pinAt({ x: 500, y: 250 }, image)).toEqual({ x: 1, y: 1 });
    expect(pinAt({ x: 99, y: 100 }, image)).toBeNull();
    expect(pinAt({ x: 200, y: 251 }, image)).toBeNull();
  });

  it('counts as a click within 3 px of its press and as a drag beyond', () => {
    expect(isClick({ x: 10, y: 10 }, { x: 13, y: 10 })).toBe(true);
    expect(isClick({ x: 10, y: 10 }, { x: 15, y: 10 })).toBe(false);
    expect(isClick({ x: 10, y: 10 }, { x: 13, y: 13 })).toBe(false);
  });
});
