// What a screen recording captures: the target the page names (a display, a
// window or a dragged region) and its resolution into a capture item, the
// encode size and, for a region, the crop rectangle in the chosen monitor's
// physical pixels. The monitor list is read afresh on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/capture_session/capture_session.h"
#include "platform/display/display_layer.h"
#include "support/json.h"
#include "support/result.h"
#include "video/records.h"

namespace zuvor::video {

namespace display = platform::display;

struct FullscreenScope {
  std::optional<std::uint32_t> display_id;  // absent: the primary monitor
  bool operator==(const FullscreenScope&) const = default;
};
// Logical desktop coordinates.
struct RegionScope {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const RegionScope&) const = default;
};
struct WindowScope {
  std::uint32_t window_id = 0;
  bool operator==(const WindowScope&) const = default;
};
using VideoScope = std::variant<FullscreenScope, RegionScope, WindowScope>;

// "fullscreen", "region", "window".
std::string_view scope_kind(const VideoScope& scope);

// The object form tagged by "kind". Other keys are ignored. Errors are the
// JSON reader's texts ("unknown variant `display`", "missing field `x`",
// "duplicate field `w`", type and range mismatches).
Result<VideoScope> decode_video_scope(const Json& value);
Result<VideoScope> decode_video_scope_text(std::string_view text);

// One monitor as the region mapping sees it, in physical pixels.
struct MonitorGeometry {
  std::int32_t phys_x = 0;
  std::int32_t phys_y = 0;
  std::uint32_t phys_w = 0;
  std::uint32_t phys_h = 0;
  double scale = 1.0;
};
// "MonitorGeometry { phys_x: 0, phys_y: 0, phys_w: 1920, phys_h: 1080, scale: 1.0 }"
std::string debug_text(const MonitorGeometry& geometry);

struct RegionTarget {
  display::MonitorHandle monitor = 0;
  CropRect crop;
};

struct ResolvedCaptureTarget {
  platform::capture::CaptureItem item;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<CropRect> crop;
};

// The desktop services the resolution reads: the monitor layer, and the
// window layer for a window's rectangle as the window listing measures it.
struct TargetDesktop {
  display::MonitorLayer& monitors;
  display::WindowLayer& windows;
};

// Every failure is reported to telemetry under its own tag and returned.
Result<ResolvedCaptureTarget> resolve_capture_target(TargetDesktop& desktop, const VideoScope& scope);
Result<display::MonitorHandle> resolve_fullscreen_monitor(TargetDesktop& desktop,
                                                          std::optional<std::uint32_t> display_id);
// The primary monitor, else the first listed: the monitor a full-screen
// screenshot without a display id takes as well.
Result<display::MonitorHandle> primary_monitor_handle(TargetDesktop& desktop);
Result<std::optional<display::MonitorHandle>> find_monitor_by_device_name(TargetDesktop& desktop,
                                                                          const std::string& name);
Result<RegionTarget> map_region_to_monitor(TargetDesktop& desktop, std::int32_t x, std::int32_t y, std::uint32_t w,
                                           std::uint32_t h);

}  // namespace zuvor::video
