/*
 * Turns plain inputs into the choices a camera self-test run needs: whether to run, the output
 * folder, the recorded region, an error text and the frame times. The functions keep no state
 * between calls and create nothing on disk, so they can be called in any order. Times pass from
 * frame_times, which reduces each phase to one moment, to seek_text, which writes such a moment
 * for a command line.
 */
#include "validation/camera_scenario_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zuvor::validation {

bool camera_validation_requested(const char* mode_value) {
  return mode_value != nullptr && std::string_view(mode_value) == kCameraValidationMode;
}

std::filesystem::path choose_artifact_dir(const char* named_dir, std::uint64_t now_ms) {
  if (named_dir != nullptr) {
    std::string_view named(named_dir);
    // lossy_utf8 replaces invalid bytes, so an unchanged result proves the name valid; a name it
    // alters falls through to the default folder.
    if (lossy_utf8(named) == named) return std::filesystem::path(named);
  }
  return std::filesystem::path(kDefaultArtifactRoot) / ("app-camera-" + std::to_string(now_ms));
}

namespace {

// Half of what is left beside the region; none when the region is wider.
std::int32_t centring_offset(std::uint32_t monitor_extent, std::uint32_t region_extent) {
  // Tested before subtracting because both extents are unsigned and a smaller monitor would wrap
  // round. A 1920 monitor with a 640 region gives (1920 - 640) / 2 = 640.
  if (monitor_extent <= region_extent) return 0;
  return static_cast<std::int32_t>((monitor_extent - region_extent) / 2);
}

}  // namespace

SelectedRegion centred_region(std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                              std::uint32_t monitor_height) {
  SelectedRegion region;
  region.w = std::clamp(monitor_width, kRegionMinWidth_px, kRegionMaxWidth_px);
  region.h = std::clamp(monitor_height, kRegionMinHeight_px, kRegionMaxHeight_px);
  region.x = monitor_x + centring_offset(monitor_width, region.w);
  region.y = monitor_y + centring_offset(monitor_height, region.h);
  return region;
}

Json region_json(const SelectedRegion& region) {
  Json json = Json::object();
  json["x"] = region.x;
  json["y"] = region.y;
  json["w"] = region.w;
  json["h"] = region.h;
  return json;
}

std::string stream_error_text(const Json& payload) {
  if (payload.is_object()) {
    auto message = payload.find("message");
    if (message != payload.end() && message->is_string()) return message->get<std::string>();
  }
  return "camera stream error";
}

namespace {

double middle_of(const PhaseSpan& span) {
  // An end before its start counts as the start, so 2.0 to 1.0 gives 2.0 and not 1.5; a span of
  // 0.7 to 3.0 gives 1.85.
  const double middle = (std::max(span.start_s, 0.0) + std::max(span.end_s, span.start_s)) / 2;
  return std::round(middle * 100) / 100;
}

}  // namespace

FrameTimes frame_times(const ScenarioTimeline& timeline) {
  return {middle_of(timeline.before_overlay), middle_of(timeline.overlay_shown), middle_of(timeline.overlay_hidden),
          middle_of(timeline.overlay_shown_again)};
}

std::string seek_text(double seconds) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.2f", seconds);
  return buffer.data();
}

}  // namespace zuvor::validation
