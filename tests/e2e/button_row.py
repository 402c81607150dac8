#!/usr/bin/env python3
# The buttons of one row in a screenshot, by their fill: of the pixels
# within TOLERANCE of COLOUR inside the region, the lowest band of rows
# that holds them (the row of buttons at a dialog's bottom), cut into the
# runs of that colour along a line just inside the band's top edge (above
# the labels). Prints "X Y WIDTH HEIGHT" for each button, left to right;
# exit 1 when there is none.
#   button_row.py IMAGE.ppm RRGGBB TOLERANCE X0 Y0 X1 Y1
import sys

from find_color import read_ppm

# A button is wider than this; narrower runs are bits of other drawings.
kLeast_px = 12
# Rows inside the band's top edge where the line is read: past the border
# and its rounded corners, above the label.
kInside_px = 3


def main():
    path, colour, tolerance = sys.argv[1], sys.argv[2], int(sys.argv[3])
    x0, y0, x1, y1 = (int(v) for v in sys.argv[4:8])
    width, height, pixels = read_ppm(path)
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
    want = [int(colour[i : i + 2], 16) for i in (0, 2, 4)]

    def matches(x, y):
        at = (y * width + x) * 3
        return all(abs(pixels[at + c] - want[c]) <= tolerance for c in range(3))

    # Rows with a button's worth of the fill: not the odd antialiased pixel
    # of a border or a glyph that comes out the same colour.
    rows = [y for y in range(y0, y1) if sum(matches(x, y) for x in range(x0, x1)) >= kLeast_px]
    if not rows:
        return 1
    # The lowest band of consecutive rows.
    bottom = rows[-1]
    top = bottom
    while top - 1 in rows:
        top -= 1
    line = min(top + kInside_px, bottom)
    found, start = [], None
    for x in range(x0, x1 + 1):
        inside = x < x1 and matches(x, line)
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            if x - start >= kLeast_px:
                found.append((start, x - start))
            start = None
    if not found:
        return 1
    for left, run in found:
        print(left, top, run, bottom - top + 1)
    return 0


sys.exit(main())
