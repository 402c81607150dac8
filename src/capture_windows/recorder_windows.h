// The two windows that float beside a recording: the recorder controls bar
// and the camera bubble. Both are built hidden at start-up by the
// application and live until it exits; here they are shown, placed, kept out
// of screen captures and hidden again, and the main window steps aside for
// the recording and comes back after it. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "capture_windows/window_layer.h"
#include "support/result.h"
#include "support/window_sizes.h"

namespace zuvor::capture_windows {

inline constexpr std::string_view kRecorderControlsLabel = "recorder-controls";
inline constexpr std::string_view kCameraOverlayLabel = "camera-overlay";

inline constexpr std::string_view kRecorderControlsConfigureEvent = "zuvor:recorder-controls:configure";
inline constexpr std::string_view kRecorderControlsShownEvent = "zuvor:recorder-controls:shown";
inline constexpr std::string_view kRecorderControlsHiddenEvent = "zuvor:recorder-controls:hidden";
inline constexpr std::string_view kCamStateEvent = "zuvor:recorder:cam-state";

// The bar's designed size (from the table of window sizes): the page lays
// out its controls for exactly this, and grows the window upwards itself
// when it needs more.
inline constexpr Size kRecorderControlsSize_px = window_sizes::as<Size>(window_sizes::kRecorderControlsSize_px);
// The camera bubble is shown far outside every display: the system counts
// it as a visible window (its page keeps the camera running) while no
// screen shows it.
inline constexpr Point kCameraParking_px{-20000, -20000};

// Where the bar goes on a work area (physical pixels) of a monitor with this
// scale: centred across, its top edge 486 logical pixels above the work
// area's bottom, never above its top.
Point recorder_controls_position(const PhysicalArea& work_area, double scale_factor);

// Where the bar (its rectangle now: `bar`) goes so that it leaves the
// recorded `region` free, all in logical pixels: none when it already does;
// else below the region, above it, right of it or left of it, the first
// side where the work area leaves it room, centred along that side and kept
// within the work area. None as well when no side has room: it stays where
// it is.
std::optional<Point> recorder_controls_outside(const LogicalRect& bar, const LogicalRect& region,
                                               const LogicalRect& work_area);

// Before a region recording's first frame: the region overlays leave the
// screen (the call returns once the X server has taken them off, or after
// `limit`), and the bar moves out of the region where the region's monitor
// leaves room.
void clear_region_for_recording(WindowShell& shell, const LogicalRect& region, std::chrono::milliseconds limit);

// Shows the bar in `mode` (none: "video"), hiding the main window first when
// `hide_main` is set. "recorder-controls window not found", the main
// window's texts, or the shell's text when the bar cannot be shown.
Status show_recorder_controls_window(WindowShell& shell, bool hide_main, const std::optional<std::string>& mode);
// Hides the bar, closes the region overlays and brings back a main window
// that is hidden or parked; fails only with the main window's text.
Status hide_recorder_controls_window(WindowShell& shell);

// The script run in the camera bubble's page before it is hidden: it tells
// the page, stops every track of every video element's stream and clears
// their sources, each step guarded so that a failure does not stop the next.
std::string_view camera_overlay_teardown_script();

// "camera-overlay window not found", or the shell's text.
Status show_camera_overlay_window(WindowShell& shell);
Status hide_camera_overlay_window(WindowShell& shell);
// False when there is no camera bubble.
Result<bool> is_camera_overlay_window_visible(WindowShell& shell);

}  // namespace zuvor::capture_windows
