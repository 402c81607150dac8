// What the shell asks Xlib directly, kept apart from the shell's code:
// Xlib's headers define macros (Status, None, Bool) that clash with ours.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/shell/window_shape.h"

namespace zuvor::shell {

// Nothing when the window is not an X11 window.
std::optional<std::uint64_t> x11_window_id(GdkWindow* window);

// A RandR monitor in the server's (physical) pixels.
struct X11Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// The display's RandR monitors, those defined without an output of their
// own (xrandr --setmonitor … none) included, which GDK leaves out. Nothing
// when the display is not X11 or has no RandR 1.5.
std::optional<std::vector<X11Monitor>> x11_monitors(GdkDisplay* display);

// The two shapes of the X Shape extension: where the window is drawn, and
// where it takes the pointer.
enum class X11ShapeKind { bounding, input };

// Sets the window's shape of that kind to the rectangles (physical pixels
// from the window's corner; none at all: nothing), or with nullptr gives
// the whole window back. False when the window is not an X11 window or the
// server lacks the extension (input shapes need its version 1.1).
bool x11_set_shape(GdkWindow* window, X11ShapeKind kind, const std::vector<ShapeRect>* rects);

}  // namespace zuvor::shell
