#!/usr/bin/python3
# Watches a window until a colour shows in a region of it, in one process:
# on a loaded machine starting a screenshot tool per look takes longer than
# a short notice stays. Prints "X Y WIDTH HEIGHT COUNT" (window pixels) as
# find_color.py does and saves the window as PNG; exit 1 after SECONDS.
#   watch_color.py WINDOW_ID RRGGBB TOLERANCE MIN_COUNT X0 Y0 X1 Y1 SECONDS OUT.png
# A negative X0 or Y0 counts from the right or bottom edge and an X1 or Y1
# of 0 is that edge, taken at each look: a window may still be growing to
# its size when the watch begins. READY, when given, is a file made once the
# first look is done: a run that waits for it knows the watch is on before
# it makes the colour show.
#   watch_color.py ... SECONDS OUT.png [READY]
# (The system's Python: it has the GTK bindings.)
import sys
import time

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11  # noqa: E402

# Between looks: well under the notice's few seconds, light on the machine.
kLookInterval_s = 0.1


def find(pixbuf, want, tolerance, min_count):
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    channels = pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    count, left, top, right, bottom = 0, width, height, -1, -1
    for y in range(height):
        row = data[y * stride : y * stride + width * channels]
        for x in range(width):
            i = x * channels
            if (
                abs(row[i] - want[0]) <= tolerance
                and abs(row[i + 1] - want[1]) <= tolerance
                and abs(row[i + 2] - want[2]) <= tolerance
            ):
                count += 1
                left, right = min(left, x), max(right, x)
                top, bottom = min(top, y), max(bottom, y)
    return (left, top, right - left + 1, bottom - top + 1, count) if count >= min_count else None


def main():
    xid, colour = int(sys.argv[1]), sys.argv[2]
    tolerance, min_count = int(sys.argv[3]), int(sys.argv[4])
    x0, y0, x1, y1 = (int(v) for v in sys.argv[5:9])
    deadline = time.monotonic() + float(sys.argv[9])
    out = sys.argv[10]
    ready = sys.argv[11] if len(sys.argv) > 11 else None
    want = [int(colour[i : i + 2], 16) for i in (0, 2, 4)]
    display = GdkX11.X11Display.get_default() or Gdk.Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    root = Gdk.get_default_root_window()
    last = None
    while time.monotonic() < deadline:
        # The window's size and place as the server has them now: the
        # foreign window's own keep what they were when it was looked up,
        # and so would its pixels (no events reach it here). The pixels are
        # read from the screen at its place (no compositing manager runs:
        # the screen is the window's pixels where nothing covers it).
        _, _, width, height = window.get_geometry()
        _, ox, oy = window.get_origin()
        left = x0 if x0 >= 0 else width + x0
        top = y0 if y0 >= 0 else height + y0
        right = x1 if x1 > 0 else width
        bottom = y1 if y1 > 0 else height
        pixbuf = None
        if right > left and bottom > top:
            pixbuf = Gdk.pixbuf_get_from_window(root, ox + left, oy + top, right - left, bottom - top)
        last = pixbuf or last
        found = pixbuf and find(pixbuf, want, tolerance, min_count)
        if ready:
            open(ready, 'w').close()
            ready = None
        if found:
            whole = Gdk.pixbuf_get_from_window(root, ox, oy, width, height)
            (whole or pixbuf).savev(out, 'png', [], [])
            x, y, w, h, count = found
            print(left + x, top + y, w, h, count)
            return 0
        time.sleep(kLookInterval_s)
    # What the last look saw, for the failure's report.
    if last:
        last.savev(out, 'png', [], [])
    return 1


sys.exit(main())
