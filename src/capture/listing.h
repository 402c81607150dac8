// The displays and top-level windows that can be captured, and the error
// type that listing, screenshots and thumbnails share.
//
// A display's `id` is the low 32 bits of its monitor handle, a window's `id`
// the low 32 bits of its window handle; screenshots and recording targets
// take the same ids.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/display_layer.h"
#include "support/json.h"

namespace zuvor::capture {

namespace display = platform::display;

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  // Top-left corner and size in the display's logical units (physical pixels
  // divided by its own scale factor).
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct WindowInfo {
  std::uint32_t id = 0;
  std::string title;
  std::string app_name;
  // Size of the visible frame in physical pixels.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_on_screen = true;
  std::uint32_t display_id = 0;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

class CaptureError {
 public:
  enum class Kind { no_display, permission_denied, capture_failed, encode_failed };

  static CaptureError no_display() { return CaptureError(Kind::no_display, {}); }
  static CaptureError permission_denied(std::string detail) {
    return CaptureError(Kind::permission_denied, std::move(detail));
  }
  static CaptureError capture_failed(std::string detail) {
    return CaptureError(Kind::capture_failed, std::move(detail));
  }
  static CaptureError encode_failed(std::string detail) { return CaptureError(Kind::encode_failed, std::move(detail)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  friend bool operator==(const CaptureError&, const CaptureError&) = default;

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using CaptureResult = std::expected<T, CaptureError>;

// "no display found", "permission_denied: …", "capture failed: …",
// "encode failed: …".
std::string capture_error_display(const CaptureError& error);

// Records `text` as a capture failure under `tag` and returns the
// capture-failure error carrying it.
std::unexpected<CaptureError> report_capture_failure(std::string_view tag, std::string text);

// The displays in the layer's order, unsorted and unfiltered.
CaptureResult<std::vector<MonitorInfo>> enumerate_monitors(display::MonitorLayer& layer);
// The same on the desktop of $DISPLAY.
CaptureResult<std::vector<MonitorInfo>> enumerate_monitors();

// The capturable top-level windows, front to back.
CaptureResult<std::vector<WindowInfo>> enumerate_windows(display::WindowLayer& layer);
CaptureResult<std::vector<WindowInfo>> enumerate_windows();

// Appends `window` to `list` when it passes the picker's filter.
void enum_windows_callback(display::WindowLayer& layer, display::WindowHandle window, std::vector<WindowInfo>& list);

// The window's visible frame, else its own rectangle, else none.
std::optional<display::Rect> window_frame_bounds(display::WindowLayer& layer, display::WindowHandle window);
// The file name without its extension of the window's executable, or "".
std::string process_image_stem(display::WindowLayer& layer, display::WindowHandle window);
// The `app_name` of a window: the name the desktop gives its program (its
// WM_CLASS class), else `process_image_stem` (its process through
// _NET_WM_PID), else "". Many programs set no _NET_WM_PID, and a process
// image names the interpreter of a script ("python3"), not the program.
std::string window_app_name(display::WindowLayer& layer, display::WindowHandle window);
// `process_image_stem`'s rule on a path.
std::string image_stem(std::string_view path);
bool is_window_cloaked(display::WindowLayer& layer, display::WindowHandle window);

// JSON forms, keys in a fixed order.
Json to_json(const MonitorInfo& monitor);
Json to_json(const WindowInfo& window);

// The commands: a JSON array, or the error's display text.
Result<Json> list_monitors();
Result<Json> list_windows();

}  // namespace zuvor::capture
