#include "capture_windows/recorder_windows.h"

#include <algorithm>
#include <utility>

#include "capture_windows/overlays.h"

namespace zuvor::capture_windows {
namespace {

// Between the bar's bottom edge and the bottom of the work area: room for
// the panel to grow into (268, its live transcript) and a small margin (4),
// so the bar's top edge sits 486 logical pixels above the work area's bottom
// and the bar with its transcript still ends inside the work area.
constexpr double kRecorderControlsGrowRoom_px = 268;
constexpr double kRecorderControlsMargin_px = 4;

constexpr std::string_view kDefaultMode = "video";

// Between the recorded region and the bar moved out of it: the region's
// outline (2 pixels, drawn just outside it) and a margin stay clear.
constexpr double kRegionClearance_px = 12;

bool overlaps(const LogicalRect& a, const LogicalRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// `value` moved into [low, high]; `low` when the range is empty.
double clamp_into(double value, double low, double high) { return std::max(low, std::min(value, high)); }

// The monitor that holds the region's centre (else the primary): its work
// area in logical pixels, and its scale.
std::optional<std::pair<LogicalRect, double>> region_work_area(WindowShell& shell, const LogicalRect& region) {
  auto logical_work = [](const ShellMonitor& m) {
    const double s = usable_scale(m.scale_factor);
    const PhysicalArea a = m.work_area.value_or(PhysicalArea{m.x, m.y, m.width, m.height});
    return std::pair{LogicalRect{a.x / s, a.y / s, a.width / s, a.height / s}, s};
  };
  const double cx = region.x + region.width * 0.5;
  const double cy = region.y + region.height * 0.5;
  if (auto monitors = shell.available_monitors()) {
    for (const ShellMonitor& m : *monitors) {
      const double s = usable_scale(m.scale_factor);
      if (cx >= m.x / s && cx < (m.x + double(m.width)) / s && cy >= m.y / s && cy < (m.y + double(m.height)) / s) {
        return logical_work(m);
      }
    }
  }
  if (auto primary = shell.primary_monitor(); primary && *primary) return logical_work(**primary);
  return std::nullopt;
}

}  // namespace

std::optional<Point> recorder_controls_outside(const LogicalRect& bar, const LogicalRect& region,
                                               const LogicalRect& work) {
  const double gap = kRegionClearance_px;
  const LogicalRect clear{region.x - gap, region.y - gap, region.width + 2 * gap, region.height + 2 * gap};
  if (!overlaps(bar, clear)) return std::nullopt;
  const double right = work.x + work.width;
  const double bottom = work.y + work.height;
  const double across = clamp_into(region.x + (region.width - bar.width) * 0.5, work.x, right - bar.width);
  const double along = clamp_into(region.y + (region.height - bar.height) * 0.5, work.y, bottom - bar.height);
  const bool fits_across = bar.width <= work.width;
  const bool fits_along = bar.height <= work.height;
  if (fits_across && clear.y + clear.height + bar.height <= bottom) return Point{across, clear.y + clear.height};
  if (fits_across && clear.y - bar.height >= work.y) return Point{across, clear.y - bar.height};
  if (fits_along && clear.x + clear.width + bar.width <= right) return Point{clear.x + clear.width, along};
  if (fits_along && clear.x - bar.width >= work.x) return Point{clear.x - bar.width, along};
  return std::nullopt;
}

void clear_region_for_recording(WindowShell& shell, const LogicalRect& region, std::chrono::milliseconds limit) {
  // The bar first: the window manager moves it while the overlays go.
  if (CaptureWindow* bar = shell.window(kRecorderControlsLabel); bar != nullptr && bar->is_visible().value_or(false)) {
    if (auto work = region_work_area(shell, region)) {
      auto rect = bar->logical_rect(work->second);
      if (rect) {
        if (auto spot = recorder_controls_outside(*rect, region, work->first)) (void)bar->set_position(*spot);
      }
    }
  }
  take_windows_off_screen(shell, {kRegionOverlayPrefix}, limit);
}

Point recorder_controls_position(const PhysicalArea& work_area, double scale_factor) {
  const double s = usable_scale(scale_factor);
  const double left = work_area.x / s;
  const double top = work_area.y / s;
  const double width = work_area.width / s;
  const double height = work_area.height / s;
  // Subtracted one after another, as the placement is defined; a work area
  // narrower than the bar puts it left of the area, unclamped.
  const double lowest =
      top + height - kRecorderControlsSize_px.height - kRecorderControlsGrowRoom_px - kRecorderControlsMargin_px;
  return {left + (width - kRecorderControlsSize_px.width) * 0.5, std::max(top, lowest)};
}

Status show_recorder_controls_window(WindowShell& shell, bool hide_main, const std::optional<std::string>& mode) {
  CaptureWindow* bar = shell.window(kRecorderControlsLabel);
  if (bar == nullptr) return fail("recorder-controls window not found");
  const std::string effective = mode.value_or(std::string(kDefaultMode));
  // Before the bar is visible, so that its page never shows another mode.
  (void)shell.emit(kRecorderControlsConfigureEvent, Json{{"mode", effective}});

  // Every show starts from the designed size and place: what the page moved
  // or grew during the last recording is undone. The minimum is the
  // designed size from the window's build on, and nothing changes it.
  (void)bar->set_size(kRecorderControlsSize_px);
  if (auto primary = shell.primary_monitor(); primary && *primary) {
    const ShellMonitor& m = **primary;
    const PhysicalArea area = m.work_area.value_or(PhysicalArea{m.x, m.y, m.width, m.height});
    (void)bar->set_position(recorder_controls_position(area, m.scale_factor));
  }
  // Before it is shown, so that no frame of a recording catches it.
  bar->exclude_from_capture();

  MainWindowControl* main = shell.main_window();
  bool hid_main = false;
  if (hide_main && main != nullptr && main->ensure()) {
    if (auto hidden = main->hide(); !hidden) return hidden;
    hid_main = true;
  } else if (effective == kDefaultMode && main != nullptr) {
    if (auto shown = main->show(false); !shown) return shown;
  }

  if (auto shown = bar->show(); !shown) {
    // The user is not left without either window.
    if (hid_main) (void)main->show(true);
    return fail(shown.error());
  }
  (void)bar->set_focus();
  (void)shell.emit(kRecorderControlsShownEvent, Json(nullptr));
  if (main != nullptr) main->emit_visibility_state();
  return {};
}

Status hide_recorder_controls_window(WindowShell& shell) {
  if (CaptureWindow* bar = shell.window(kRecorderControlsLabel)) {
    // First, so that the page lets go of its camera preview.
    (void)shell.emit(kRecorderControlsHiddenEvent, Json(nullptr));
    (void)bar->hide();
  }
  close_windows_with_prefix(shell, kRegionOverlayPrefix);
  MainWindowControl* main = shell.main_window();
  if (main != nullptr && main->is_hidden_or_parked()) return main->show(true);
  return {};
}

std::string_view camera_overlay_teardown_script() {
  return "(function(){"
         "try{window.dispatchEvent(new CustomEvent(\"zuvor:camera-overlay:teardown\"));}catch(_){}"
         "var videos=[];"
         "try{videos=Array.prototype.slice.call(document.querySelectorAll(\"video\"));}catch(_){}"
         "videos.forEach(function(v){"
         "try{var s=v.srcObject;if(s&&typeof s.getTracks===\"function\"){"
         "s.getTracks().forEach(function(t){try{t.stop();}catch(_){}});}}catch(_){}"
         "try{v.srcObject=null;}catch(_){}"
         "});"
         "})();";
}

Status show_camera_overlay_window(WindowShell& shell) {
  CaptureWindow* bubble = shell.window(kCameraOverlayLabel);
  if (bubble == nullptr) return fail("camera-overlay window not found");
  (void)bubble->set_position(kCameraParking_px);
  // The bubble stays in screen captures: this web view cannot record the
  // camera as a track of its own, so the recording's picture is the only
  // place the user's face can be.
  if (auto shown = bubble->show(); !shown) return fail(shown.error());
  (void)shell.emit(kCamStateEvent, Json{{"visible", true}});
  return {};
}

Status hide_camera_overlay_window(WindowShell& shell) {
  CaptureWindow* bubble = shell.window(kCameraOverlayLabel);
  if (bubble == nullptr) return fail("camera-overlay window not found");
  // The camera is released even when the page missed its own teardown; the
  // hide does not wait for the script.
  (void)bubble->run_script(camera_overlay_teardown_script());
  if (auto hidden = bubble->hide(); !hidden) return fail(hidden.error());
  (void)shell.emit(kCamStateEvent, Json{{"visible", false}});
  return {};
}

Result<bool> is_camera_overlay_window_visible(WindowShell& shell) {
  CaptureWindow* bubble = shell.window(kCameraOverlayLabel);
  if (bubble == nullptr) return false;
  return bubble->is_visible();
}

}  // namespace zuvor::capture_windows
