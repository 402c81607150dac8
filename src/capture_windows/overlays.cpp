/*
 * Lays selection overlays over the monitors, one window each, and keeps one region overlay loaded
 * for reuse. Both kinds of selection first close earlier overlays by label prefix, then list the
 * monitors and place, back with a still where one fits, and show a window for each. The shell's
 * monitors are divided by their scale to get logical units, which the engine's list already uses,
 * so the two lists are joined by their rounded logical corners. The kept overlay gets its query in
 * an event; the last one sent stays in a static that arming writes and rearming reads.
 */
#include "capture_windows/overlays.h"

#include <array>
#include <charconv>
#include <memory>

namespace zuvor::capture_windows {

std::string scale_text(double scale) {
  // to_chars without a format writes the shortest text that reads back as the same double, with a
  // point whatever the locale. It adds no terminating zero, so the string is cut at `end`.
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale);
  if (error != std::errc()) return "1";
  return std::string(buffer.data(), end);
}

// Divides by the scale, so the caller must have ruled out zero; begin_region_selection skips such
// monitors. A monitor at x 2880, 2880 wide, with scale 1.5 gives monitorX=1920 and monitorW=1920,
// while scale=1.5 lets the page go back to physical pixels.
std::string region_overlay_url(const ShellMonitor& m, bool confirm) {
  const double s = m.scale_factor;
  return "index.html?overlay=region&monitorX=" + std::to_string(round_logical(m.x / s)) +
         "&monitorY=" + std::to_string(round_logical(m.y / s)) +
         "&monitorW=" + std::to_string(round_logical(m.width / s)) +
         "&monitorH=" + std::to_string(round_logical(m.height / s)) + "&scale=" + scale_text(s) +
         "&confirm=" + (confirm ? "1" : "0");
}

std::string monitor_overlay_url(std::uint32_t id, std::size_t index, std::size_t count, std::string_view purpose) {
  return "index.html?overlay=monitor&id=" + std::to_string(id) + "&index=" + std::to_string(index) +
         "&count=" + std::to_string(count) + "&purpose=" + std::string(monitor_overlay_purpose(purpose));
}

std::string_view monitor_overlay_purpose(std::string_view purpose) {
  if (purpose == "rec") return "rec";
  if (purpose == "region") return "region";
  return "shot";
}

namespace {

// Both sides must be rounded logical values: a physical x of 2400 at scale 1.25 matches an engine
// x of 1920. Only the corner is compared, not the size. Written as !(s > 0), the test refuses NaN
// as well as zero and negative scales.
bool at_position(const ShellMonitor& m, const EngineMonitor& engine) {
  const double s = m.scale_factor;
  if (!(s > 0)) return false;
  return round_logical(m.x / s) == engine.x && round_logical(m.y / s) == engine.y;
}

WindowSettings overlay_settings(std::string label, std::string url, std::string title, bool first) {
  WindowSettings settings = floating_window_settings(std::move(label), std::move(url), std::move(title));
  settings.focused = first;
  return settings;
}

// Builds, places and shows one overlay; the first takes the focus.
Status open_overlay(WindowShell& shell, const WindowSettings& settings, Point at, Size size, bool exclude,
                    const Backdrop* backdrop = nullptr) {
  const std::string& label = settings.label;
  auto built = shell.build(settings);
  if (!built) return fail("build overlay " + label, built.error());
  CaptureWindow& window = **built;
  // Placed and sized before it is shown, so that it does not appear somewhere else first.
  if (auto placed = window.set_position(at); !placed) return fail("set_position " + label, placed.error());
  if (auto sized = window.set_size(size); !sized) return fail("set_size " + label, sized.error());
  // Before it is shown, so that no frame of a recording catches it.
  if (exclude) window.exclude_from_capture();
  if (backdrop != nullptr) window.set_backdrop(*backdrop);
  if (auto shown = window.show(); !shown) return fail("show " + label, shown.error());
  if (settings.focused) (void)window.set_focus();
  return {};
}

// The kept overlay's current selection, as its page is told it. Main
// thread only.
Json& kept_overlay_selection() {
  // Null until the first selection, then the last message sent. rearm_region_overlay repeats it
  // from here, and the next selection takes its number from it.
  static Json selection = Json(nullptr);
  return selection;
}

// The kept overlay over a new selection: the same steps as a fresh one's
// (the page's query now comes as an event), from a page already loaded.
Status arm_standby_overlay(WindowShell& shell, CaptureWindow& window, const std::string& url, Point at, Size size,
                           const Backdrop* backdrop) {
  const std::string& label = window.label();
  if (auto placed = window.set_position(at); !placed) return fail("set_position " + label, placed.error());
  if (auto sized = window.set_size(size); !sized) return fail("set_size " + label, sized.error());
  if (backdrop != nullptr) window.set_backdrop(*backdrop);
  const std::size_t query = url.find('?');
  Json& selection = kept_overlay_selection();
  // Counts up from 1, so that the page can tell a new selection from a repeated message: rearming
  // during selection 3 sends 3 again, and the next selection sends 4.
  const std::uint64_t number = selection.is_object() ? selection["selection"].get<std::uint64_t>() + 1 : 1;
  // Stored as well as sent, because a page still loading misses the event. Of
  // "index.html?overlay=region&…" only the part from the '?' on is passed, the form a page finds
  // in its own location.
  selection = Json{{"search", query == std::string::npos ? "" : url.substr(query)}, {"selection", number}};
  (void)shell.emit(kRegionOverlayArmEvent, selection);
  if (auto shown = window.show(); !shown) return fail("show " + label, shown.error());
  (void)window.set_focus();
  return {};
}

// A black picture of one pixel: it gives the kept window, before it is
// realized, the visual a see-through page over a backdrop needs; each
// selection then paints its still instead.
Backdrop placeholder_backdrop() {
  return Backdrop{{0, 0, 1, 1},
                  std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 255})};
}

}  // namespace

Status prepare_region_overlay(WindowShell& shell) {
  // Repeated calls are harmless: an existing window with this label is left as it is.
  if (shell.window(kStandbyRegionOverlayLabel) != nullptr) return {};
  WindowSettings settings = overlay_settings(std::string(kStandbyRegionOverlayLabel),
                                             std::string(kStandbyRegionOverlayUrl), "Zuvor region selector", true);
  auto built = shell.build(settings);
  if (!built) return fail("build overlay " + std::string(kStandbyRegionOverlayLabel), built.error());
  CaptureWindow& window = **built;
  window.set_backdrop(placeholder_backdrop());
  window.exclude_from_capture();
  // begin_region_selection and rearm_region_overlay test this property as well as the label; a
  // window without it is not armed for a new selection.
  window.keep_when_closed(kRegionOverlayStandbyEvent);
  return {};
}

// Sends the stored message with its number unchanged, so a page that already heard it can ignore
// it. Nothing is sent before the first selection, while the window is hidden, or when its
// visibility cannot be read.
void rearm_region_overlay(WindowShell& shell) {
  CaptureWindow* kept = shell.window(kStandbyRegionOverlayLabel);
  if (kept == nullptr || !kept->kept_when_closed() || !kept_overlay_selection().is_object()) return;
  auto visible = kept->is_visible();
  if (!visible || !*visible) return;
  (void)shell.emit(kRegionOverlayArmEvent, kept_overlay_selection());
}

std::vector<ShellMonitor> keep_monitors_at_position(const std::vector<ShellMonitor>& monitors,
                                                    const EngineMonitor& engine) {
  std::vector<ShellMonitor> kept;
  for (const ShellMonitor& m : monitors) {
    if (at_position(m, engine)) kept.push_back(m);
  }
  return kept;
}

// Compares all four values exactly, in physical pixels, so a still one pixel narrower than the
// monitor is not used. The pointer leads into `stills` and is good only while that vector lives
// unchanged.
const Backdrop* still_for_monitor(const std::vector<Backdrop>& stills, const ShellMonitor& monitor) {
  for (const Backdrop& still : stills) {
    const PhysicalArea& a = still.area;
    if (a.x == monitor.x && a.y == monitor.y && a.width == monitor.width && a.height == monitor.height) return &still;
  }
  return nullptr;
}

Status begin_region_selection(WindowShell& shell, const EngineMonitorLister& list_engine_monitors,
                              std::optional<std::uint32_t> display_id, bool confirm_before_select,
                              const std::vector<Backdrop>& stills) {
  close_windows_with_prefix(shell, kRegionOverlayPrefix);
  auto listed = shell.available_monitors();
  if (!listed) return fail("available_monitors", listed.error());
  std::vector<ShellMonitor> monitors = std::move(*listed);
  if (monitors.empty()) return fail("no monitors available");
  // The id belongs to the engine, so it is first turned into that display's corner, and the corner
  // then picks the shell's monitors. Two monitors sharing the corner are both kept and get an
  // overlay each.
  if (display_id) {
    auto engine = list_engine_monitors();
    if (!engine) return fail(engine.error());
    const EngineMonitor* wanted = nullptr;
    for (const EngineMonitor& e : *engine) {
      if (e.id == *display_id) {
        wanted = &e;
        break;
      }
    }
    if (wanted == nullptr) return fail("display_id " + std::to_string(*display_id) + " not found");
    monitors = keep_monitors_at_position(monitors, *wanted);
    if (monitors.empty()) return fail("no monitors matched display_id");
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const ShellMonitor& m = monitors[i];
    const double s = m.scale_factor;
    if (!(s > 0)) continue;  // its index is skipped with it
    // The index counts within the filtered list, so a display asked for by id starts at 0 wherever
    // it stood in the full listing. That gives it the label of the kept overlay.
    std::string label = std::string(kRegionOverlayPrefix) + "-" + std::to_string(i);
    const Point at{m.x / s, m.y / s};
    const Size size{m.width / s, m.height / s};
    if (CaptureWindow* standby = shell.window(label); standby != nullptr && standby->kept_when_closed()) {
      if (auto armed = arm_standby_overlay(shell, *standby, region_overlay_url(m, confirm_before_select), at, size,
                                           still_for_monitor(stills, m));
          !armed) {
        return armed;
      }
      continue;
    }
    auto settings = overlay_settings(std::move(label), region_overlay_url(m, confirm_before_select),
                                     "Zuvor region selector", i == 0);
    if (auto opened = open_overlay(shell, settings, at, size, true, still_for_monitor(stills, m)); !opened) {
      return opened;
    }
  }
  return {};
}

Status begin_monitor_selection(WindowShell& shell, const EngineMonitorLister& list_engine_monitors,
                               std::string_view purpose, const std::vector<Backdrop>& stills) {
  close_windows_with_prefix(shell, kMonitorOverlayPrefix);
  auto engine = list_engine_monitors();
  if (!engine) return fail(engine.error());
  if (engine->empty()) return fail("no monitors available");
  auto listed = shell.available_monitors();
  if (!listed) return fail("available_monitors", listed.error());
  const std::size_t count = engine->size();
  for (std::size_t i = 0; i < count; ++i) {
    const EngineMonitor& e = (*engine)[i];
    // The engine's rounded rectangle serves when no shell monitor shares its corner. A match
    // replaces it with unrounded values that follow the physical edges: 2560 pixels at scale 1.5
    // are 1706.67 wide, not 1707. Only a match can bring a still.
    Point at{static_cast<double>(e.x), static_cast<double>(e.y)};
    Size size{static_cast<double>(e.width), static_cast<double>(e.height)};
    const Backdrop* backdrop = nullptr;
    for (const ShellMonitor& m : *listed) {
      if (at_position(m, e)) {
        const double s = m.scale_factor;
        at = {m.x / s, m.y / s};
        size = {m.width / s, m.height / s};
        backdrop = still_for_monitor(stills, m);
        break;
      }
    }
    std::string label = std::string(kMonitorOverlayPrefix) + "-" + std::to_string(i);
    // The page counts from 1 and the label from 0: the first of two displays is monitor-overlay-0
    // with index=1 and count=2.
    auto settings = overlay_settings(std::move(label), monitor_overlay_url(e.id, i + 1, count, purpose),
                                     "Zuvor monitor picker", i == 0);
    // The monitor picker shows nothing a capture would mind.
    if (auto opened = open_overlay(shell, settings, at, size, false, backdrop); !opened) return opened;
  }
  return {};
}

}  // namespace zuvor::capture_windows
