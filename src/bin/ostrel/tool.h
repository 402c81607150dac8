// The tool's control flow: the command line, the artifacts directory, the
// platform gate, the fixed sequence of listing, screenshot and recording
// checks, the report and the verdict line with the exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bin/ostrel/recording_check.h"
#include "capture/listing.h"
#include "capture/screenshots.h"
#include "validation/check.h"

namespace zuvor::ostrel {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kArtifactsDirOption = "--artifacts-dir";
inline constexpr std::string_view kDefaultArtifactsRoot = "apps/desktop/e2e/capture-artifacts";

// The test region stays within these bounds whatever the display's size:
// big enough to hold real content, small enough to record quickly.
inline constexpr std::uint32_t kRegionMinWidth_px = 120;
inline constexpr std::uint32_t kRegionMaxWidth_px = 360;
inline constexpr std::uint32_t kRegionMinHeight_px = 90;
inline constexpr std::uint32_t kRegionMaxHeight_px = 240;
// An untitled window at least this high, and at most this many times as wide
// as it is high, still counts as a content window rather than a helper strip.
inline constexpr std::uint32_t kUntitledContentMinHeight_px = 220;
inline constexpr double kUntitledContentMaxAspect = 6.0;
// Screenshots may be this many pixels off per axis (rounding of a scaled
// size, odd edges).
inline constexpr std::uint64_t kScreenshotSlack_px = 2;

struct CommandLine {
  std::optional<std::filesystem::path> artifacts_dir;
};

// The arguments after the program name. The error is the text for standard
// error: "--artifacts-dir requires a path" or "unknown argument: ARG".
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

// "apps/desktop/e2e/capture-artifacts/native-MS".
std::filesystem::path default_artifacts_dir(std::uint64_t now_ms);

// The operating system this build is for, lower case ("linux").
std::string_view build_platform();
bool is_supported_platform(std::string_view platform);

// Each axis v × scale, to the nearest integer (halves away from zero),
// within 0..4294967295.
PixelSize expected_pixel_size(std::uint32_t width, std::uint32_t height, double scale_factor);

struct TestRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const TestRegion&) const = default;
};

// Centred on the display, its size bounded as above (so larger than a tiny
// display).
TestRegion test_region(const capture::MonitorInfo& display);

// The first primary monitor, else the first one; none for an empty list.
std::optional<capture::MonitorInfo> select_display(const std::vector<capture::MonitorInfo>& monitors);

// A window a user would call a window: titled, or tall enough and not a
// wide strip. A window of height 0 never is.
bool is_content_window(const capture::WindowInfo& window);

// The largest content window (the later one on a tie); without any, the
// largest window. `windows` must not be empty.
const capture::WindowInfo& pick_capture_window(const std::vector<capture::WindowInfo>& windows);

// What the sequence calls; tests give their own.
struct CaptureEngine {
  std::function<capture::CaptureResult<std::vector<capture::MonitorInfo>>()> enumerate_monitors;
  std::function<capture::CaptureResult<std::vector<capture::WindowInfo>>()> enumerate_windows;
  std::function<capture::CaptureResult<capture::WebpBytes>(std::uint32_t)> grab_display_image;
  std::function<capture::CaptureResult<capture::WebpBytes>(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t)>
      grab_region_image;
  std::function<capture::CaptureResult<capture::WebpBytes>(std::uint32_t)> grab_window_image;
  std::function<validation::ValidationCheck(RecordingRequest)> check_recording;
};

// The recording engine of this process.
CaptureEngine engine_capture();

// The checks of one run into an existing artifacts directory, in order.
std::vector<validation::ValidationCheck> run_check_sequence(const std::filesystem::path& artifacts_dir,
                                                            const CaptureEngine& engine);

// The whole run; answers the exit code.
int native_validation_main(std::span<const std::string> args, const CaptureEngine& engine, std::ostream& out,
                           std::ostream& err, std::string_view platform = build_platform());

}  // namespace zuvor::ostrel
