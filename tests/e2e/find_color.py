#!/usr/bin/env python3
# Where a colour is in a screenshot: the bounding box of the pixels within
# TOLERANCE of COLOUR (per channel) inside the optional region, as
# "X Y WIDTH HEIGHT COUNT"; exit 1 when fewer than MIN_COUNT match.
#   find_color.py IMAGE.ppm RRGGBB TOLERANCE MIN_COUNT [X0 Y0 X1 Y1]
# The screenshots come from ImageMagick's `import ... ppm:FILE` (binary P6).
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b'#':
            at = data.index(b'\n', at) + 1
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise SystemExit(f'{path}: not an 8-bit binary PPM')
    return int(fields[1]), int(fields[2]), data[at + 1 :]


def main():
    path, colour, tolerance, min_count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    width, height, pixels = read_ppm(path)
    x0, y0, x1, y1 = (int(v) for v in sys.argv[5:9]) if len(sys.argv) >= 9 else (0, 0, width, height)
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
    want = [int(colour[i : i + 2], 16) for i in (0, 2, 4)]
    count, left, top, right, bottom = 0, width, height, -1, -1
    for y in range(y0, y1):
        row = pixels[(y * width + x0) * 3 : (y * width + x1) * 3]
        for i in range(0, len(row), 3):
            if (
                abs(row[i] - want[0]) <= tolerance
                and abs(row[i + 1] - want[1]) <= tolerance
                and abs(row[i + 2] - want[2]) <= tolerance
            ):
                x = x0 + i // 3
                count += 1
                left, right = min(left, x), max(right, x)
                top, bottom = min(top, y), max(bottom, y)
    if count < min_count:
        return 1
    print(left, top, right - left + 1, bottom - top + 1, count)
    return 0


if __name__ == '__main__':
    sys.exit(main())
