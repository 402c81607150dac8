#include "platform/shell/x11_window_id.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace zuvor::shell {

std::optional<std::uint64_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

std::optional<std::vector<X11Monitor>> x11_monitors(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(xdisplay, &event_base, &error_base) || !XRRQueryVersion(xdisplay, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return std::nullopt;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
  if (monitors == nullptr) return std::nullopt;
  std::vector<X11Monitor> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height, monitors[i].primary != 0});
  }
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace zuvor::shell
