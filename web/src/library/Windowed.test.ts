import { describe, expect, it } from 'vitest';
import { blocksOf } from './rules';
import { layoutOf, nearestFirst, rowsWithin } from './Windowed';

// Eleven cards in rows of three under two headers: h-today, b-1 (3),
// b-2 (1), h-older, b-4 (3), b-5 (3), b-6 (1).
const blocks = blocksOf(
  [
    { header: 'today' as const },
    ...[1, 2, 3, 4].map((entry) => ({ entry })),
    { header: 'older' as const },
    ...[5, 6, 7, 8, 9, 10, 11].map((entry) => ({ entry })),
  ],
  3,
);

describe('the window of rows', () => {
  it('places unmeasured rows at the mean height of the measured rows of their kind', () => {
    const layout = layoutOf(
      blocks,
      new Map([
        ['h-today', 30],
        ['b-1', 200],
        ['b-2', 260],
      ]),
    );
    expect(layout.keys).toEqual(['h-today', 'b-1', 'b-2', 'h-older', 'b-4', 'b-5', 'b-6']);
    expect(layout.heights).toEqual([30, 200, 260, 30, 230, 230, 230]);
    expect(layout.tops).toEqual([0, 30, 230, 490, 520, 750, 980]);
    expect(layout.total).toBe(1210);
  });

  const even = layoutOf(
    blocks,
    new Map(blocks.map((b) => ['header' in b ? `h-${b.header}` : `b-${b.block}`, 100])),
  );
  it.each([
    ['the first row only', 0, 1, [0, 1]],
    ['a span over a boundary', 99.5, 100.5, [0, 2]],
    ['a row from its top to its bottom', 100, 200, [1, 2]],
    ['above the list', -500, -1, [0, 0]],
    ['reaching into the list from above', -500, 1, [0, 1]],
    ['below the list', 800, 900, [7, 7]],
    ['the whole list and more', -100, 10_000, [0, 7]],
  ] as const)('%s', (_, from, to, expected) => {
    expect(rowsWithin(even, from, to)).toEqual(expected);
  });

  it('orders the rows on the screen first, then the others by their distance', () => {
    // The screen over rows 3 and 4 (300-500).
    expect(nearestFirst(even, 300, 500)).toEqual([3, 4, 2, 5, 1, 6, 0]);
    expect(rowsWithin(layoutOf([], new Map()), 0, 100)).toEqual([0, 0]);
  });
});
