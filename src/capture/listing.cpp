/*
 * Lists the monitors and top-level windows of a display layer and turns each list into JSON or an
 * error text. The overloads without a layer open the default display, run the layer versions on it
 * and return owned values, so results outlive the connection. Monitors are all kept, with gaps
 * filled by fallbacks, while each window must pass a filter that may drop it silently. A failure
 * to list at all is recorded in telemetry and returned as a capture error, which the JSON commands
 * flatten to display text.
 */
#include "capture/listing.h"

#include <unistd.h>

#include <cstdint>

#include "capture/default_display.h"
#include "capture/rounding.h"
#include "platform/display/x11_display.h"
#include "telemetry/telemetry.h"

namespace zuvor::capture {

namespace {

using display::WindowHandle;

// Smallest window the picker offers, in pixels each way: anything smaller is
// a helper window, not something a user means to record.
constexpr std::int32_t kMinWindowSide_px = 50;
// An untitled window must be at least this tall and at most this wide for
// its height to be offered: untitled bars and strips are panels, not windows.
constexpr std::int32_t kMinUntitledHeight_px = 80;
constexpr double kMaxUntitledAspect = 6.0;

// Decodes one UTF-8 code point at `pos`, advancing it; invalid bytes count
// as one U+FFFD each.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one, such
  // as a stray continuation byte.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return U'\uFFFD';
  }
  // The mask keeps the lead byte's payload bits. For E2 80 83, len is 3 and the mask 0x0F, so cp
  // goes 0x2, 0x80, 0x2003, which is a space.
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 0x2) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh as a
      // possible start of its own.
      ++pos;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += len;
  return cp;
}

// Unicode White_Space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank. The loop ends because each decode advances at least one byte, and a
// U+FFFD makes the text non-blank.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_unicode_space(next_code_point(text, pos))) return false;
  }
  return true;
}

}  // namespace

std::string capture_error_display(const CaptureError& error) {
  switch (error.kind()) {
    case CaptureError::Kind::no_display:
      return "no display found";
    case CaptureError::Kind::permission_denied:
      return "permission_denied: " + error.detail();
    case CaptureError::Kind::capture_failed:
      return "capture failed: " + error.detail();
    case CaptureError::Kind::encode_failed:
      return "encode failed: " + error.detail();
  }
  // Reached only if the kind holds a value outside the enumerators.
  return "capture failed: " + error.detail();
}

std::unexpected<CaptureError> report_capture_failure(std::string_view tag, std::string text) {
  // Telemetry must read the text before the next line moves it into the error.
  telemetry::capture_failure(tag, text, telemetry::Level::error);
  return std::unexpected(CaptureError::capture_failed(std::move(text)));
}

CaptureResult<std::vector<MonitorInfo>> enumerate_monitors(display::MonitorLayer& layer) {
  auto handles = layer.monitors();
  if (!handles) return report_capture_failure("windows_list_monitors", step_error("list monitors", handles.error()));
  std::vector<MonitorInfo> out;
  out.reserve(handles->size());
  for (display::MonitorHandle h : *handles) {
    MonitorInfo info;
    info.id = low32(h);
    auto scale = layer.scale_factor(h);
    // An unreadable scale counts as 1.0, which leaves logical and physical units equal.
    double s = scale ? static_cast<double>(*scale) : 1.0;
    // A failed position or size query yields 0 instead of dropping the monitor from the list.
    std::int32_t px = layer.x(h).value_or(0);
    std::int32_t py = layer.y(h).value_or(0);
    std::uint32_t pw = layer.width(h).value_or(0);
    std::uint32_t ph = layer.height(h).value_or(0);
    // Guards the division. At scale 1.5 a 3840 pixel width becomes 2560; with a scale of zero or
    // below, the physical values are kept as they are.
    if (s > 0) {
      info.x = round_saturated<std::int32_t>(px / s);
      info.y = round_saturated<std::int32_t>(py / s);
      info.width = round_saturated<std::uint32_t>(pw / s);
      info.height = round_saturated<std::uint32_t>(ph / s);
    } else {
      info.x = px;
      info.y = py;
      info.width = pw;
      info.height = ph;
    }
    if (auto name = layer.friendly_name(h); name && !name->empty()) {
      info.name = *name;
    } else if (auto device = layer.device_name(h)) {
      info.name = *device;
    } else {
      info.name = "Display " + std::to_string(info.id);
    }
    info.scale_factor = s;
    out.push_back(std::move(info));
  }
  // The primary is the marked display, else the first: the one that
  // recordings and screenshots without a display id take.
  auto primary = display::primary_or_first_monitor(layer);
  // If the lookup fails or finds none, no entry is marked. Handles are compared by their low 32
  // bits because that is all an entry's id retains.
  if (primary && *primary) {
    for (MonitorInfo& info : out) info.is_primary = info.id == low32(**primary);
  }
  return out;
}

CaptureResult<std::vector<MonitorInfo>> enumerate_monitors() {
  return on_default_display<std::vector<MonitorInfo>>(
      "list monitors", "windows_list_monitors", [](display::X11Display& layer) { return enumerate_monitors(layer); });
}

std::optional<display::Rect> window_frame_bounds(display::WindowLayer& layer, WindowHandle window) {
  if (auto frame = layer.extended_frame_bounds(window)) return frame;
  return layer.window_rect(window);
}

std::string image_stem(std::string_view path) {
  // "dir/" has no last component.
  if (!path.empty() && path.back() == '/') return {};
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".") return {};
  // Without this case the last dot, at index 1, would cut ".." down to ".".
  if (name == "..") return std::string(name);
  std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so ".tool" stays whole, while "/opt/app/tool.bin" gives
  // "tool" and "a.b.c" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string process_image_stem(display::WindowLayer& layer, WindowHandle window) {
  std::uint32_t pid = layer.window_pid(window);
  if (pid == 0) return {};
  auto path = layer.process_image_path(pid);
  if (!path || path->empty()) return {};
  return image_stem(lossy_utf8(*path));
}

std::string window_app_name(display::WindowLayer& layer, WindowHandle window) {
  if (auto cls = layer.program_class(window)) {
    std::string name = lossy_utf8(*cls);
    // A class of nothing but white space is no usable name, so the process image is tried instead.
    if (!is_blank(name)) return name;
  }
  return process_image_stem(layer, window);
}

bool is_window_cloaked(display::WindowLayer& layer, WindowHandle window) {
  // A failed query counts as not cloaked, so the window is still reported as on screen.
  return layer.is_cloaked(window).value_or(false);
}

void enum_windows_callback(display::WindowLayer& layer, WindowHandle window, std::vector<WindowInfo>& list) {
  if (!layer.is_window(window) || !layer.is_visible(window) || layer.is_iconic(window)) return;
  // Leaves out this process's own windows.
  if (layer.window_pid(window) == static_cast<std::uint32_t>(::getpid())) return;
  auto cls = layer.class_name(window);
  if (!cls) return;
  std::string class_name = lossy_utf8(*cls);
  if (class_name.empty() || class_name == "Button" || class_name == "Progman") return;
  std::string title = lossy_utf8(layer.title(window));
  // An untitled tool window is dropped whatever its size, except for the one class named here,
  // which still faces the checks below.
  if (layer.is_tool_window(window) && title.empty() && class_name != "Shell_TrayWnd") return;
  std::string app_name = window_app_name(layer, window);
  auto bounds = window_frame_bounds(layer, window);
  if (!bounds) return;
  std::int64_t width = std::int64_t{bounds->right} - bounds->left;
  std::int64_t height = std::int64_t{bounds->bottom} - bounds->top;
  // Also rejects inverted or empty rectangles, which keeps the aspect division below away from
  // zero and the later casts to unsigned from negative values.
  if (width < kMinWindowSide_px || height < kMinWindowSide_px) return;
  if (title.empty() && app_name.empty()) return;
  // A title of only white space counts as untitled here. At 300 high, a width of 1800 has aspect
  // 6.0 and passes, while 1920 has 6.4 and is dropped.
  if (is_blank(title) && !(height >= kMinUntitledHeight_px &&
                           static_cast<double>(width) / static_cast<double>(height) <= kMaxUntitledAspect)) {
    return;
  }
  WindowInfo info;
  info.id = low32(window);
  info.title = std::move(title);
  info.app_name = std::move(app_name);
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  info.display_id = low32(layer.monitor_from_window(window));
  // Cloaked windows stay in the list and are only flagged as off screen.
  info.is_on_screen = !is_window_cloaked(layer, window);
  list.push_back(std::move(info));
}

CaptureResult<std::vector<WindowInfo>> enumerate_windows(display::WindowLayer& layer) {
  auto windows = layer.top_level_windows();
  if (!windows) {
    return report_capture_failure("windows_capture_enum_windows",
                                  step_error("list top-level windows", windows.error()));
  }
  std::vector<WindowInfo> list;
  // Appending in the layer's order preserves the stacking order. A rejected window is no error, so
  // an empty list is a valid result.
  for (WindowHandle w : *windows) enum_windows_callback(layer, w, list);
  return list;
}

CaptureResult<std::vector<WindowInfo>> enumerate_windows() {
  return on_default_display<std::vector<WindowInfo>>(
      "list top-level windows", "windows_capture_enum_windows",
      [](display::X11Display& layer) { return enumerate_windows(layer); });
}

Json to_json(const MonitorInfo& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["x"] = m.x;
  j["y"] = m.y;
  j["width"] = m.width;
  j["height"] = m.height;
  j["scale_factor"] = m.scale_factor;
  j["is_primary"] = m.is_primary;
  return j;
}

Json to_json(const WindowInfo& w) {
  Json j = Json::object();
  j["id"] = w.id;
  j["title"] = w.title;
  j["app_name"] = w.app_name;
  j["width"] = w.width;
  j["height"] = w.height;
  j["is_on_screen"] = w.is_on_screen;
  j["display_id"] = w.display_id;
  return j;
}

namespace {
// The element type selects the to_json overload, so both listings share this code; a failed
// listing gives the error text and no partial array.
template <class T>
Result<Json> as_json_array(const CaptureResult<std::vector<T>>& list) {
  if (!list) return fail(capture_error_display(list.error()));
  Json out = Json::array();
  for (const auto& item : *list) out.push_back(to_json(item));
  return out;
}
}  // namespace

Result<Json> list_monitors() { return as_json_array(enumerate_monitors()); }
Result<Json> list_windows() { return as_json_array(enumerate_windows()); }

}  // namespace zuvor::capture
