#include "platform/shell/x11_window_id.h"

#include <gdk/gdkx.h>

namespace zuvor::shell {

std::optional<std::uint64_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

}  // namespace zuvor::shell
