// The rules of the in-app camera-overlay self-test that need no running
// program: whether the environment asks for a run, where its files go, the
// region it records, how it reads the overlay page's error report, and where
// in the recording its four frames are taken.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace zuvor::validation {

inline constexpr std::string_view kValidationModeVariable = "ZUVOR_CAPTURE_VALIDATION_MODE";
inline constexpr std::string_view kValidationArtifactDirVariable = "ZUVOR_CAPTURE_VALIDATION_ARTIFACT_DIR";
// The one mode there is, compared byte for byte.
inline constexpr std::string_view kCameraValidationMode = "camera";
// Where runs go when no directory is named, relative to the working folder.
inline constexpr std::string_view kDefaultArtifactRoot = "apps/desktop/e2e/capture-artifacts";

// True only for exactly "camera": no trimming, no case folding.
bool camera_validation_requested(const char* mode_value);

// The named directory exactly as given when it is valid UTF-8, else
// kDefaultArtifactRoot/"app-camera-<now_ms>".
std::filesystem::path choose_artifact_dir(const char* named_dir, std::uint64_t now_ms);

// The recorded region, in the monitor list's logical pixels.
struct SelectedRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const SelectedRegion&) const = default;
};

// Big enough for the camera bubble and its margins to fit with room to see
// the desktop around it; small enough to fit a small laptop screen and keep
// the recording quick to encode and analyse.
inline constexpr std::uint32_t kRegionMinWidth_px = 360;
inline constexpr std::uint32_t kRegionMaxWidth_px = 640;
inline constexpr std::uint32_t kRegionMinHeight_px = 320;
inline constexpr std::uint32_t kRegionMaxHeight_px = 480;

// The clamped size centred on the monitor; a monitor smaller than the region
// keeps the region at its own corner (nothing is shifted left or up).
SelectedRegion centred_region(std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                              std::uint32_t monitor_height);

// {"h", "w", "x", "y"}.
Json region_json(const SelectedRegion& region);

// The text of the overlay page's "stream-error" payload: its "message" when
// that is a string (also an empty one), else "camera stream error".
std::string stream_error_text(const Json& payload);

// One phase of the recording, in seconds from its start as the scenario
// measured it.
struct PhaseSpan {
  double start_s = 0;
  double end_s = 0;
};

// The four phases whose frames are compared: before the overlay is first
// shown, while it is shown, after it was hidden, after it was shown again.
struct ScenarioTimeline {
  PhaseSpan before_overlay;
  PhaseSpan overlay_shown;
  PhaseSpan overlay_hidden;
  PhaseSpan overlay_shown_again;
};

// The frames' times in seconds, in the order of the timeline's phases.
using FrameTimes = std::array<double, 4>;

// The times for a run whose every step took no time of its own: the middle
// of each phase of the fixed pauses (0.7 s, 2.3 s, 1.2 s, 2.3 s).
inline constexpr FrameTimes kNominalFrameTimes_s{0.35, 2.2, 3.85, 5.4};

// The middle of each phase, to the hundredth of a second: a frame as far as
// it can be from both edges of its phase, whatever the waits and window
// requests between them took.
FrameTimes frame_times(const ScenarioTimeline& timeline);

// "0.35", "2.20": the time as the ffmpeg seek takes it.
std::string seek_text(double seconds);

}  // namespace zuvor::validation
