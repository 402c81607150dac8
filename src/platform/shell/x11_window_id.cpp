/*
 * Answers X11 questions through GDK and Xlib: a window's id, the display's monitors, and a
 * window's bounding or input shape. Each public function first checks that its GDK object is
 * non-null and X11-backed, because the GDK X11 calls after it accept no other backend. They share
 * no state, and extension support is queried again on every call.
 */
#include "platform/shell/x11_window_id.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <limits>

namespace zuvor::shell {

std::optional<std::uint64_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

std::optional<std::vector<X11Monitor>> x11_monitors(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors came with RandR 1.5, so a server at 1.4 is turned away here while 1.5 and 2.0
  // pass.
  if (!XRRQueryExtension(xdisplay, &event_base, &error_base) || !XRRQueryVersion(xdisplay, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return std::nullopt;
  }
  int count = 0;
  // True asks for active monitors only. The array is Xlib's to free, so its values are copied out
  // first.
  XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
  if (monitors == nullptr) return std::nullopt;
  std::vector<X11Monitor> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height, monitors[i].primary != 0});
  }
  XRRFreeMonitors(monitors);
  return out;
}

namespace {

// The protocol carries positions in 16 bits with a sign and sizes without.
short x11_position(int value) {
  return static_cast<short>(
      std::clamp(value, int{std::numeric_limits<short>::min()}, int{std::numeric_limits<short>::max()}));
}

// A width of -5 becomes 0 and 70000 becomes 65535; a bare cast would wrap 70000 to 4464.
unsigned short x11_extent(int value) {
  return static_cast<unsigned short>(std::clamp(value, 0, int{std::numeric_limits<unsigned short>::max()}));
}

}  // namespace

bool x11_set_shape(GdkWindow* window, X11ShapeKind kind, const std::vector<ShapeRect>* rects) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XShapeQueryExtension(xdisplay, &event_base, &error_base)) return false;
  if (kind == X11ShapeKind::input && (!XShapeQueryVersion(xdisplay, &major, &minor) || (major == 1 && minor < 1)))
    return false;
  const int shape = kind == X11ShapeKind::bounding ? ShapeBounding : ShapeInput;
  const ::Window xid = gdk_x11_window_get_xid(window);
  // A window the server has let go of already is no failure of ours.
  gdk_x11_display_error_trap_push(display);
  // A None mask removes the shape altogether; an empty list takes the other branch and sets an
  // empty region.
  if (rects == nullptr) {
    XShapeCombineMask(xdisplay, xid, shape, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> list;
    list.reserve(rects->size());
    for (const ShapeRect& r : *rects) {
      list.push_back(XRectangle{x11_position(r.x), x11_position(r.y), x11_extent(r.width), x11_extent(r.height)});
    }
    XShapeCombineRectangles(xdisplay, xid, shape, 0, 0, list.data(), static_cast<int>(list.size()), ShapeSet, Unsorted);
  }
  // Errors from the requests since the push are dropped without waiting for the server, so true
  // means the request was issued, not applied.
  gdk_x11_display_error_trap_pop_ignored(display);
  return true;
}

}  // namespace zuvor::shell
