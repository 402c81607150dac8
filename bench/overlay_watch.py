#!/usr/bin/python3
# Times keys to a window drawn: types a key combination (xdotool) and watches
# one screen pixel, in this one process, until it turns dark (below a
# channel value) where it was light; prints the milliseconds from just
# before the key to the first look that saw it. Exit 1 after SECONDS.
#   overlay_watch.py KEYS X Y DARK SECONDS
# (The system's Python: it has the GTK bindings. A look at one pixel of the
# root window takes well under a millisecond.)
import subprocess
import sys
import time

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402


def pixel(root, x, y):
    pb = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    data = pb.get_pixels()
    return data[0], data[1], data[2]


def main():
    keys, x, y, dark, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    root = Gdk.get_default_root_window()
    before = pixel(root, x, y)
    if max(before) < dark:
        print(f"the pixel at {x},{y} is dark already: {before}", file=sys.stderr)
        return 2
    start = time.monotonic()
    subprocess.run(['xdotool', 'key', keys], check=True)
    while time.monotonic() - start < seconds:
        now = pixel(root, x, y)
        if max(now) < dark:
            print(f"{(time.monotonic() - start) * 1000:.0f}")
            return 0
        time.sleep(0.002)
    return 1


sys.exit(main())
