// The X11 id of a GDK window, kept apart from the shell's code: Xlib's
// headers define macros (Status, None, Bool) that clash with ours.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace zuvor::shell {

// Nothing when the window is not an X11 window.
std::optional<std::uint64_t> x11_window_id(GdkWindow* window);

}  // namespace zuvor::shell
