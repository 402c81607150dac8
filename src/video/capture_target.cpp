/*
 * Turns a scope received as JSON into what a capture session needs: a monitor or window item, its
 * pixel size and, for a region, a crop inside the monitor. decode_video_scope picks the variant
 * from the kind field, and resolve_capture_target later branches on that variant. Monitors picked
 * by id or by region are looked up a second time by device name, and the handle of that match is
 * the one returned. Fullscreen lookups mostly fall back to the primary monitor, whereas a region
 * that cannot be placed is an error.
 */
#include "video/capture_target.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "capture/listing.h"
#include "capture/rounding.h"
#include "telemetry/telemetry.h"

namespace zuvor::video {

using capture::round_saturated;
using platform::capture::CaptureItem;
using platform::capture::ItemKind;

namespace {

using telemetry::report_failure;

// Reads 64 bits first, so that a number outside the 32-bit range is refused rather than wrapped:
// 2147483648 is an error, not -2147483648.
Result<std::int32_t> as_i32(const Json& value) {
  auto wide = as_i64(value);
  if (!wide) return fail(wide.error());
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
    return fail("invalid value: integer `" + std::to_string(*wide) + "`, expected i32");
  return static_cast<std::int32_t>(*wide);
}

// Only an absent field counts as missing. Unlike display_id, a null here is not taken as absent
// but passed on to as_u32.
Result<std::uint32_t> required_u32(const JsonFields& fields, std::string_view name) {
  const Json* v = fields.find(name);
  if (v == nullptr) return fail("missing field `" + std::string(name) + "`");
  return as_u32(*v);
}

// Size of the current mode of the monitor with this device name.
Result<std::pair<std::uint32_t, std::uint32_t>> current_mode_size(TargetDesktop& desktop, const std::string& name) {
  auto found = find_monitor_by_device_name(desktop, name);
  if (!found) return fail(found.error());
  if (!*found) return fail("no monitor named " + name);
  auto w = desktop.monitors.width(**found);
  if (!w) return fail(w.error());
  auto h = desktop.monitors.height(**found);
  if (!h) return fail(h.error());
  return std::pair{*w, *h};
}

}  // namespace

// The cases follow the order of the alternatives in VideoScope. Reordering them changes the names
// given here, and a further alternative would be called a window until it has its own case.
std::string_view scope_kind(const VideoScope& scope) {
  switch (scope.index()) {
    case 0:
      return "fullscreen";
    case 1:
      return "region";
    default:
      return "window";
  }
}

Result<VideoScope> decode_video_scope(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + describe_json(value) + ", expected internally tagged enum");
  // The list holds the fields of all three kinds together, because the kind is known only after
  // the object has been opened.
  auto fields = JsonFields::open(value, {{"kind"}, {"display_id"}, {"x"}, {"y"}, {"w"}, {"h"}, {"window_id"}});
  if (!fields) return fail(fields.error());
  const Json* kind = fields->find("kind");
  if (kind == nullptr) return fail("missing field `kind`");
  auto name = as_string(*kind);
  if (!name) return fail(name.error());
  if (*name == "fullscreen") {
    FullscreenScope scope;
    // Absent and null both leave display_id empty, which resolve_fullscreen_monitor takes as the
    // primary monitor.
    if (const Json* id = fields->find("display_id"); id != nullptr && !id->is_null()) {
      auto v = as_u32(*id);
      if (!v) return fail(v.error());
      scope.display_id = *v;
    }
    return scope;
  }
  if (*name == "region") {
    RegionScope scope;
    // The position is signed because monitors left of or above the primary one have negative
    // coordinates on the Windows desktop.
    for (auto [key, out] : {std::pair{"x", &scope.x}, std::pair{"y", &scope.y}}) {
      const Json* v = fields->find(key);
      if (v == nullptr) return fail("missing field `" + std::string(key) + "`");
      auto n = as_i32(*v);
      if (!n) return fail(n.error());
      *out = *n;
    }
    // A size of 0 is accepted here; map_region_to_monitor refuses it later as too small.
    auto w = required_u32(*fields, "w");
    if (!w) return fail(w.error());
    auto h = required_u32(*fields, "h");
    if (!h) return fail(h.error());
    scope.w = *w;
    scope.h = *h;
    return scope;
  }
  if (*name == "window") {
    auto id = required_u32(*fields, "window_id");
    if (!id) return fail(id.error());
    return WindowScope{*id};
  }
  return fail("unknown variant `" + *name + "`, expected one of `fullscreen`, `region`, `window`");
}

Result<VideoScope> decode_video_scope_text(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(value.error());
  return decode_video_scope(*value);
}

std::string debug_text(const MonitorGeometry& g) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, g.scale).ptr;
  std::string scale(buf, end);
  // to_chars writes the shortest form, so a scale of 1 comes out as "1" and gains ".0", while 1.5
  // stays as it is. Infinity and NaN must not get a fraction, hence the isfinite test.
  if (std::isfinite(g.scale) && scale.find_first_of(".e") == std::string::npos) scale += ".0";
  return "MonitorGeometry { phys_x: " + std::to_string(g.phys_x) + ", phys_y: " + std::to_string(g.phys_y) +
         ", phys_w: " + std::to_string(g.phys_w) + ", phys_h: " + std::to_string(g.phys_h) + ", scale: " + scale + " }";
}

Result<display::MonitorHandle> primary_monitor_handle(TargetDesktop& desktop) {
  auto chosen = display::primary_or_first_monitor(desktop.monitors);
  if (!chosen)
    return report_failure("windows_start_monitor_primary", "primary monitor: list monitors: " + chosen.error());
  if (!*chosen) return report_failure("windows_start_monitor_primary", "primary monitor: no monitor found");
  return **chosen;
}

// Fails only when the monitors cannot be listed. A monitor whose name cannot be read is skipped,
// and no match gives an empty optional, which the callers treat differently: fullscreen falls back
// to the primary monitor, a region fails.
Result<std::optional<display::MonitorHandle>> find_monitor_by_device_name(TargetDesktop& desktop,
                                                                          const std::string& name) {
  auto all = desktop.monitors.monitors();
  if (!all) return report_failure("windows_start_monitor_enumerate", "enumerate monitors: " + all.error());
  for (auto m : *all) {
    auto device = desktop.monitors.device_name(m);
    if (device && *device == name) return std::optional{m};
  }
  return std::optional<display::MonitorHandle>{};
}

// An unknown id, a failed listing, an unreadable name or a name that has gone by the second lookup
// all end at the primary monitor. The one error passed on directly is a failed listing in that
// second lookup, which has already been reported there.
Result<display::MonitorHandle> resolve_fullscreen_monitor(TargetDesktop& desktop,
                                                          std::optional<std::uint32_t> display_id) {
  if (!display_id) return primary_monitor_handle(desktop);
  auto all = desktop.monitors.monitors();
  if (!all) return primary_monitor_handle(desktop);
  // The id is compared with the low 32 bits of the handle, as that is all a display_id can hold.
  auto it = std::find_if(all->begin(), all->end(),
                         [&](display::MonitorHandle m) { return static_cast<std::uint32_t>(m) == *display_id; });
  if (it == all->end()) return primary_monitor_handle(desktop);
  auto name = desktop.monitors.device_name(*it);
  if (!name) return primary_monitor_handle(desktop);
  auto found = find_monitor_by_device_name(desktop, *name);
  if (!found) return fail(found.error());
  if (!*found) return primary_monitor_handle(desktop);
  return **found;
}

// The region comes in logical units and the crop goes out in physical pixels relative to the
// monitor. On a 3840x2160 monitor at (0,0) with scale 1.5, a region of 667x400 at (100,50) has its
// centre at (433.5,250) and starts at pixel (150,75). Its width of 1000.5 rounds to 1001 and is
// then made even, so the crop is 1000x600.
Result<RegionTarget> map_region_to_monitor(TargetDesktop& desktop, std::int32_t x, std::int32_t y, std::uint32_t w,
                                           std::uint32_t h) {
  auto& layer = desktop.monitors;
  auto all = layer.monitors();
  if (!all) return report_failure("windows_start_region_monitor_all", "list monitors: " + all.error());
  std::vector<MonitorGeometry> geometries;
  for (auto m : *all) {
    // A property that cannot be read does not end the search. A width or height left at 0 makes
    // the monitor span nothing, so it cannot contain the centre. Every monitor still gets an
    // entry, as `chosen` also indexes the handle list further down.
    MonitorGeometry g;
    g.phys_x = layer.x(m).value_or(0);
    g.phys_y = layer.y(m).value_or(0);
    g.phys_w = layer.width(m).value_or(0);
    g.phys_h = layer.height(m).value_or(0);
    g.scale = layer.scale_factor(m).value_or(1.0f);
    geometries.push_back(g);
  }
  const std::string region =
      std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
  // The centre alone decides the monitor, so a region across two monitors goes to the one that
  // holds its middle. The sum is done in double and cannot overflow 32 bits.
  const double cx = x + w * 0.5;
  const double cy = y + h * 0.5;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < geometries.size(); ++i) {
    const auto& g = geometries[i];
    const double d = std::max(g.scale, 1.0);
    // The left and top edges belong to the monitor, the right and bottom ones do not, so a centre
    // on the border of two neighbours matches only one of them. The divisor is at least 1, which
    // also covers a scale of 0.
    if (g.phys_x / d <= cx && cx < g.phys_x / d + g.phys_w / d && g.phys_y / d <= cy &&
        cy < g.phys_y / d + g.phys_h / d) {
      chosen = i;
      break;
    }
  }
  if (!chosen)
    return report_failure("windows_start_region_no_monitor", "no monitor contains the center of region " + region);
  const auto& g = geometries[*chosen];
  auto too_small = [&] {
    return report_failure("windows_start_region_too_small",
                          "region " + region + " is under 2x2 physical pixels on its monitor (" + debug_text(g) + ")");
  };
  if (g.phys_w == 0 || g.phys_h == 0) return too_small();
  const double d = std::max(g.scale, 1.0);
  // The origin is rounded to whole logical units before the region's position is taken from it: a
  // monitor at physical 2560 with scale 1.5 starts at 1706.67, which becomes 1707, and a region at
  // x 1707 then has the offset 0.
  const auto ox = round_saturated<std::int32_t>(g.phys_x / d);
  const auto oy = round_saturated<std::int32_t>(g.phys_y / d);
  // Signed 32-bit subtraction (wrapping) before the product.
  const auto dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(ox));
  const auto dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(oy));
  const double rx = std::round(dx * g.scale);
  const double ry = std::round(dy * g.scale);
  const double rw = std::round(w * g.scale);
  const double rh = std::round(h * g.scale);
  // Holding the origin to the last pixel leaves at least one pixel remaining for the size computed
  // next.
  const double crop_x = std::min(std::max(rx, 0.0), static_cast<double>(g.phys_w) - 1);
  const double crop_y = std::min(std::max(ry, 0.0), static_cast<double>(g.phys_h) - 1);
  // Cuts the part that hangs over the right or bottom edge: at scale 1 on a 1920 wide monitor, a
  // region 400 wide starting at 1600 keeps 320. The lower bound of 1 still falls to the check for
  // 2 below.
  auto size = [](double raw, double remaining) {
    const double v = std::isnan(raw) ? remaining : std::min(raw, remaining);
    return round_saturated<std::uint32_t>(std::max(v, 1.0));
  };
  std::uint32_t crop_w = size(rw, g.phys_w - crop_x);
  std::uint32_t crop_h = size(rh, g.phys_h - crop_y);
  if (crop_w < 2 || crop_h < 2) return too_small();
  // Clearing the lowest bit rounds odd sizes down, which keeps the crop inside the monitor. It
  // must come after the check above, or a size of 1 would become 0.
  crop_w &= ~1u;
  crop_h &= ~1u;
  const display::MonitorHandle monitor = (*all)[*chosen];
  auto name = layer.device_name(monitor);
  if (!name) return report_failure("windows_start_region_monitor_name", "monitor name: " + name.error());
  auto found = find_monitor_by_device_name(desktop, *name);
  if (!found) return fail(found.error());
  if (!*found)
    return report_failure("windows_start_region_monitor_match", "no Windows Graphics Capture monitor named " + *name);
  const std::uint32_t mode_w = layer.width(**found).value_or(0);
  const std::uint32_t mode_h = layer.height(**found).value_or(0);
  // A difference is only noted and the crop stays based on the listed size. A size that cannot be
  // read counts as 0 and so is noted too.
  if (mode_w != g.phys_w || mode_h != g.phys_h) {
    telemetry::add_breadcrumb("windows_region_monitor_size_mismatch", telemetry::Level::warning,
                              "monitor " + *name + " reports " + std::to_string(mode_w) + "x" + std::to_string(mode_h) +
                                  " but the monitor list has " + std::to_string(g.phys_w) + "x" +
                                  std::to_string(g.phys_h));
  }
  return RegionTarget{**found,
                      CropRect{static_cast<std::uint32_t>(crop_x), static_cast<std::uint32_t>(crop_y), crop_w, crop_h}};
}

// The size returned is that of the captured picture: the whole monitor, the crop or the window
// frame. Only a region carries a crop.
Result<ResolvedCaptureTarget> resolve_capture_target(TargetDesktop& desktop, const VideoScope& scope) {
  if (const auto* full = std::get_if<FullscreenScope>(&scope)) {
    auto monitor = resolve_fullscreen_monitor(desktop, full->display_id);
    if (!monitor) return fail(monitor.error());
    auto name = desktop.monitors.device_name(*monitor);
    if (!name) return report_failure("windows_start_monitor_width", "monitor width: " + name.error());
    // The size is looked up once for the width and once for the height, so that each failure is
    // reported under its own key.
    auto width = current_mode_size(desktop, *name);
    if (!width) return report_failure("windows_start_monitor_width", "monitor width: " + width.error());
    auto height = current_mode_size(desktop, *name);
    if (!height) return report_failure("windows_start_monitor_height", "monitor height: " + height.error());
    return ResolvedCaptureTarget{CaptureItem{ItemKind::monitor, *monitor}, width->first, height->second, std::nullopt};
  }
  if (const auto* region = std::get_if<RegionScope>(&scope)) {
    auto target = map_region_to_monitor(desktop, region->x, region->y, region->w, region->h);
    if (!target) return fail(target.error());
    return ResolvedCaptureTarget{CaptureItem{ItemKind::monitor, target->monitor}, target->crop.width,
                                 target->crop.height, target->crop};
  }
  // Both other alternatives have returned by now. A new one added to VideoScope needs its own
  // branch above, or std::get throws here.
  const auto& window = std::get<WindowScope>(scope);
  const std::string id = std::to_string(window.window_id);
  // The listed frame rectangle, decorations included: what the window
  // picker shows, what a window screenshot takes and what the capture
  // session grabs.
  auto rect = capture::window_frame_bounds(desktop.windows, window.window_id);
  if (!rect) return report_failure("windows_start_window_width", "window width (hwnd=" + id + "): not a window");
  return ResolvedCaptureTarget{CaptureItem{ItemKind::window, window.window_id},
                               static_cast<std::uint32_t>(rect->right - rect->left),
                               static_cast<std::uint32_t>(rect->bottom - rect->top), std::nullopt};
}

}  // namespace zuvor::video
