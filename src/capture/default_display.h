// What listing and screenshots share: the work runs on a connection to the
// default display, and a window's or monitor's 64-bit handle is shown as the
// X11 id it holds in its low 32 bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "capture/listing.h"
#include "platform/display/x11_display.h"

namespace zuvor::capture {

inline std::uint32_t low32(std::uint64_t handle) { return static_cast<std::uint32_t>(handle); }

// Opens the default display and runs `fn` on it; a display that cannot be
// opened is a capture failure reported under `tag`, its text led by `step`.
template <class T, class Fn>
CaptureResult<T> on_default_display(std::string_view step, std::string_view tag, Fn&& fn) {
  auto layer = platform::display::X11Display::open();
  if (!layer) return report_capture_failure(tag, step_error(step, layer.error()));
  return fn(**layer);
}

}  // namespace zuvor::capture
