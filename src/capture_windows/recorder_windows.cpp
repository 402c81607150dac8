#include "capture_windows/recorder_windows.h"

#include <algorithm>

#include "capture_windows/overlays.h"

namespace zuvor::capture_windows {
namespace {

// Between the bar's bottom edge and the bottom of the work area: room for
// the panel to grow into (268) and a small margin (4), so the bar's top edge
// sits 470 logical pixels above the work area's bottom.
constexpr double kRecorderControlsGrowRoom_px = 268;
constexpr double kRecorderControlsMargin_px = 4;

constexpr std::string_view kDefaultMode = "video";

}  // namespace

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
  bubble->exclude_from_capture();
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
