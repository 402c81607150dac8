/*
 * Chooses the monitor a capture window belongs on, sizes and centres the window there, and sends
 * shape, hide and close requests to windows found by label. Monitor records and the cursor arrive
 * in physical pixels; the chosen monitor is divided by its usable scale once, and everything sent
 * to a window afterwards is logical. No state is kept between calls: window pointers are fetched
 * from the shell each time and used only within the call.
 */
#include "capture_windows/window_layer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

#include "platform/display/unmap_wait.h"

namespace zuvor::capture_windows {

std::int32_t round_logical(double value) {
  // Not-a-number must be caught first: it fails both limit checks below, and converting it to an
  // integer is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // The limits are compared as doubles before the cast, because casting an out-of-range double is
  // undefined. Infinities stop here too, and 3e9 becomes 2147483647.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

// Not-a-number also fails the comparison and gives 1, so callers can divide by the result.
double usable_scale(double scale_factor) { return scale_factor > 0 ? scale_factor : 1; }

namespace {

// The left and top edges belong to the monitor, the right and bottom ones do not. With monitors
// 1920 wide at x 0 and x 1920, a cursor at x 1920 is on the second only.
bool contains(const ShellMonitor& m, Point cursor) {
  // The sums wrap as the 32-bit values of the shell's records would.
  const auto right = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.x) + m.width);
  const auto bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.y) + m.height);
  return cursor.x >= m.x && cursor.y >= m.y && cursor.x < right && cursor.y < bottom;
}

// Position and size are divided by this monitor's own scale: x 3840 and width 2560 at scale 2
// become 1920 and 1280.
LogicalRect logical_rect(const ShellMonitor& m) {
  const double s = usable_scale(m.scale_factor);
  return {m.x / s, m.y / s, m.width / s, m.height / s};
}

}  // namespace

Result<ActiveMonitor> active_monitor_logical_rect(WindowShell& shell) {
  auto monitors = shell.available_monitors();
  if (!monitors) return fail("available_monitors", monitors.error());
  // A cursor that cannot be read is no error; the search goes on as if it lay outside every
  // monitor.
  if (auto cursor = shell.cursor_position()) {
    for (const ShellMonitor& m : *monitors) {
      if (contains(m, *cursor)) return ActiveMonitor(logical_rect(m));
    }
  }
  auto primary = shell.primary_monitor();
  if (!primary) return fail("primary_monitor", primary.error());
  if (*primary) return ActiveMonitor(logical_rect(**primary));
  if (!monitors->empty()) return ActiveMonitor(logical_rect(monitors->front()));
  return ActiveMonitor();
}

Status center_window_on_active_monitor(WindowShell& shell, CaptureWindow& window, Size size,
                                       std::string_view description) {
  auto active = active_monitor_logical_rect(shell);
  if (!active) return fail(active.error());
  if (!*active) return {};
  const LogicalRect& r = **active;
  if (auto sized = window.set_size(size); !sized) return fail("size " + std::string(description), sized.error());
  // A 400 by 300 window on a 1920 by 1080 monitor at the origin goes to (760, 390). A window
  // larger than the monitor gets a negative offset and overhangs both sides equally.
  const Point at{r.x + (r.width - size.width) * 0.5, r.y + (r.height - size.height) * 0.5};
  if (auto placed = window.set_position(at); !placed) {
    return fail("position " + std::string(description), placed.error());
  }
  return {};
}

namespace {

// The dash keeps longer names apart: "overlay" matches "overlay-2" but not "overlayer". The size
// check comes first so that the index after the prefix is within the label.
bool labelled_with_prefix(const std::string& label, std::string_view prefix) {
  return label == prefix || (label.size() > prefix.size() && label.starts_with(prefix) && label[prefix.size()] == '-');
}

}  // namespace

Status set_window_shape(WindowShell& shell, std::string_view label, std::optional<std::vector<RoundedRect>> shape) {
  CaptureWindow* window = shell.window(label);
  if (window == nullptr) return fail("no webview window labelled " + std::string(label));
  if (auto shaped = window->set_shape(std::move(shape)); !shaped)
    return fail("shape " + std::string(label), shaped.error());
  return {};
}

void close_windows_with_prefix(WindowShell& shell, std::string_view prefix) {
  for (CaptureWindow* w : shell.windows()) {
    // A failed close is ignored so that the remaining windows are still asked.
    if (labelled_with_prefix(w->label(), prefix)) (void)w->close();
  }
}

void take_windows_off_screen(WindowShell& shell, const std::vector<std::string_view>& prefixes,
                             std::chrono::milliseconds limit) {
  std::vector<CaptureWindow*> going;
  std::vector<platform::display::WindowHandle> ids;
  for (CaptureWindow* w : shell.windows()) {
    const bool match = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](std::string_view prefix) { return labelled_with_prefix(w->label(), prefix); });
    if (!match) continue;
    going.push_back(w);
    // A window without a native id is still hidden and closed below; it is only left out of the
    // wait.
    if (auto id = w->native_id()) ids.push_back(*id);
  }
  if (going.empty()) return;
  // Watched before they are hidden, so that no unmapping passes unseen.
  std::unique_ptr<platform::display::UnmapWait> watch;
  if (!ids.empty()) {
    auto watching = platform::display::UnmapWait::watch(ids);
    if (watching) {
      watch = std::move(*watching);
    } else {
      std::cerr << "[window] cannot watch windows leave the screen: " << watching.error() << "\n";
    }
  }
  // All are hidden before the single wait, so `limit` covers the whole group and not each window.
  for (CaptureWindow* w : going) (void)w->hide();
  if (watch && !watch->wait(limit)) {
    std::cerr << "[window] " << watch->pending() << " window(s) still on screen after " << limit.count() << " ms\n";
  }
  for (CaptureWindow* w : going) (void)w->close();
}

// Sizes, focus and workspace visibility keep the struct's defaults; a caller that needs others
// sets them on the returned value.
WindowSettings floating_window_settings(std::string label, std::string url, std::string title) {
  WindowSettings s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.title = std::move(title);
  s.resizable = false;
  s.visible = false;
  s.transparent = true;
  s.decorations = false;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.shadow = false;
  s.accept_first_mouse = true;
  return s;
}

}  // namespace zuvor::capture_windows
