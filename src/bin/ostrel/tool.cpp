/*
 * Runs the tool from command line to exit code. native_validation_main parses the arguments,
 * creates the artifacts directory, has run_check_sequence make the checks through a CaptureEngine
 * and writes the manifest. The sequence lists monitors and windows first, because the display and
 * window chosen from those lists are the targets of the screenshots and recordings that follow. A
 * failed check is recorded and the sequence goes on, so one report can show several failures. The
 * engine is a set of replaceable functions, and engine_capture fills it with the real ones.
 */
#include "bin/ostrel/tool.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <ostream>
#include <system_error>
#include <utility>

#include "bin/ostrel/native_report.h"
#include "bin/ostrel/screenshot_check.h"
#include "bin/ostrel/text.h"
#include "capture/rounding.h"
#include "support/primary.h"

namespace zuvor::ostrel {

namespace fs = std::filesystem;
using capture::MonitorInfo;
using capture::WindowInfo;
using validation::CheckStatus;
using validation::ValidationCheck;

namespace {

constexpr std::string_view kSkippedAudioOnly = "audio-only microphone check is macOS-only in this iteration";
constexpr std::string_view kSkippedCamera = "camera frame check is macOS-only in this iteration";
constexpr std::string_view kNoWindows = "no eligible windows returned";

// The counterpart of error_details for skipped checks: {"reason": text}.
Json reason(std::string_view text) {
  Json details = Json::object();
  details["reason"] = text;
  return details;
}

// Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap to a
// huge number.
std::uint64_t off_by(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// A member of the screenshot details read as a size; anything but a
// non-negative integer is 0.
std::uint32_t detail_size(const Json& details, std::string_view key) { return probe_dimension(details, key); }

// Reads the decoded size back from the details that check_screenshot_file built; both axes must be
// within the slack, the limit included.
bool within_slack(const Json& details, PixelSize expected) {
  return off_by(detail_size(details, "width"), expected.width) <= kScreenshotSlack_px &&
         off_by(detail_size(details, "height"), expected.height) <= kScreenshotSlack_px;
}

// A signed origin plus a non-negative offset, kept within 32 bits.
std::int32_t offset(std::int32_t origin, std::uint32_t by) {
  const std::int64_t sum = std::int64_t{origin} + std::int64_t{by};
  // Only the upper end can be crossed, because the added part is not negative: 2147483600 + 100
  // gives 2147483647.
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// Captures the chosen display, then compares the decoded size with the display's logical size
// times its scale. A failed grab has no image to write, so that check names no file; later
// outcomes name the file path.
ValidationCheck fullscreen_check(const fs::path& dir, const MonitorInfo& display, const CaptureEngine& engine) {
  constexpr std::string_view kCheckName = "capture_fullscreen_pixels";
  const fs::path file = dir / "native-fullscreen.webp";
  auto image = engine.grab_display_image(display.id);
  if (!image)
    return plain_check(kCheckName, CheckStatus::failed, error_details(capture::capture_error_display(image.error())));
  // A whole desktop is expected to show more than one colour, so a flat picture is a failure here.
  auto details = check_screenshot_file(*image, file, true);
  if (!details) return native_check(kCheckName, error_details(details.error()), file);
  const PixelSize expected = expected_pixel_size(display.width, display.height, display.scale_factor);
  // The selection is added to the details before the sizes are compared, so a passed and a
  // mismatched check both show what was asked for.
  Json selected = Json::object();
  selected["display_id"] = display.id;
  selected["w"] = display.width;
  selected["h"] = display.height;
  selected["scale_factor"] = display.scale_factor;
  selected["expected_pixel_width"] = expected.width;
  selected["expected_pixel_height"] = expected.height;
  (*details)["selected_display"] = std::move(selected);
  if (within_slack(*details, expected)) return native_passed_check(kCheckName, std::move(*details), file);
  Json failure = error_details("captured dimensions did not match selected fullscreen display");
  // The measurements go one level down, which keeps "error" at the top of the details as in the
  // other failed checks.
  failure["details"] = std::move(*details);
  return native_check(kCheckName, std::move(failure), file);
}

ValidationCheck region_check(const fs::path& dir, const MonitorInfo& display, const TestRegion& region,
                             const CaptureEngine& engine) {
  constexpr std::string_view kCheckName = "capture_region_pixels";
  const fs::path file = dir / "native-region.webp";
  auto image = engine.grab_region_image(region.x, region.y, region.w, region.h);
  if (!image)
    return plain_check(kCheckName, CheckStatus::failed, error_details(capture::capture_error_display(image.error())));
  // A flat picture is allowed: a region in the middle of a display may honestly show nothing but a
  // plain background.
  auto details = check_screenshot_file(*image, file, false);
  if (!details) return native_check(kCheckName, error_details(details.error()), file);
  const PixelSize expected = expected_pixel_size(region.w, region.h, display.scale_factor);
  Json selected = Json::object();
  selected["x"] = region.x;
  selected["y"] = region.y;
  selected["w"] = region.w;
  selected["h"] = region.h;
  selected["scale_factor"] = display.scale_factor;
  selected["expected_pixel_width"] = expected.width;
  selected["expected_pixel_height"] = expected.height;
  (*details)["selected_region"] = std::move(selected);
  // The size must match exactly here, unlike the display and window checks, which allow
  // kScreenshotSlack_px on each axis.
  if (detail_size(*details, "width") == expected.width && detail_size(*details, "height") == expected.height) {
    return native_passed_check(kCheckName, std::move(*details), file);
  }
  Json failure = error_details("captured dimensions did not match selected region");
  failure["details"] = std::move(*details);
  return native_check(kCheckName, std::move(failure), file);
}

// A window is measured at the scale of the monitor it is on, which may differ from the chosen
// display's. The chosen display's scale is the fallback when the window's display_id is not in the
// list.
double window_scale(const WindowInfo& window, const std::vector<MonitorInfo>& monitors, const MonitorInfo& display) {
  for (const auto& monitor : monitors) {
    if (monitor.id == window.display_id) return monitor.scale_factor;
  }
  return display.scale_factor;
}

ValidationCheck window_check(const fs::path& dir, const WindowInfo& window, double scale, const CaptureEngine& engine) {
  constexpr std::string_view kCheckName = "capture_window_pixels";
  const fs::path file = dir / "native-window.webp";
  // Adds the window id to failures that happen before the selected_window details exist, so the
  // report still tells which window was tried.
  auto with_window = [&](std::string error) {
    Json details = error_details(std::move(error));
    details["window_id"] = window.id;
    return details;
  };
  auto image = engine.grab_window_image(window.id);
  if (!image)
    return plain_check(kCheckName, CheckStatus::failed, with_window(capture::capture_error_display(image.error())));
  auto details = check_screenshot_file(*image, file, true);
  if (!details) return native_check(kCheckName, with_window(details.error()), file);
  const PixelSize expected = expected_pixel_size(window.width, window.height, scale);
  Json selected = Json::object();
  selected["window_id"] = window.id;
  selected["title"] = window.title;
  selected["app_name"] = window.app_name;
  selected["w"] = window.width;
  selected["h"] = window.height;
  selected["scale_factor"] = scale;
  selected["expected_pixel_width"] = expected.width;
  selected["expected_pixel_height"] = expected.height;
  (*details)["selected_window"] = std::move(selected);
  std::string_view error;
  // This comes before the size test, so a helper strip is reported as such even when its size also
  // differs. pick_capture_window hands over such a window only when the list has no content
  // window.
  if (!is_content_window(window)) {
    error = "selected window is an untitled shallow helper strip, not a user-visible content window";
  } else if (!within_slack(*details, expected)) {
    error = "captured dimensions did not match selected window";
  } else {
    return native_passed_check(kCheckName, std::move(*details), file);
  }
  Json failure = error_details(std::string(error));
  failure["details"] = std::move(*details);
  return native_check(kCheckName, std::move(failure), file);
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which becomes 0 instead of a huge
  // unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the one option is known, so a bare word is refused too, and the first bad argument ends
    // the parsing.
    if (args[i] != kArtifactsDirOption) return std::unexpected("unknown argument: " + args[i]);
    // Must come before the step to the next argument, which would otherwise read past the end when
    // the option stands last.
    if (i + 1 == args.size()) return std::unexpected(std::string(kArtifactsDirOption) + " requires a path");
    // The increment consumes the value, whatever it looks like. When the option is given twice,
    // the later path replaces the earlier one.
    line.artifacts_dir = fs::path(args[++i]);
  }
  return line;
}

// The time in the name keeps runs apart: 1700000000000 gives "native-1700000000000" below the
// default root. Two runs in the same millisecond would share a directory.
fs::path default_artifacts_dir(std::uint64_t now_ms) {
  return fs::path(kDefaultArtifactsRoot) / ("native-" + std::to_string(now_ms));
}

// Decided when the program is built, not when it runs. native_validation_main takes the platform
// as a parameter, so another name can be passed in.
std::string_view build_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

bool is_supported_platform(std::string_view platform) { return platform == "windows" || platform == "linux"; }

PixelSize expected_pixel_size(std::uint32_t width, std::uint32_t height, double scale_factor) {
  // The product is computed in double and then rounded per axis: 1920x1080 at a scale of 1.5 gives
  // 2880x1620.
  auto axis = [&](std::uint32_t v) { return capture::round_saturated<std::uint32_t>(v * scale_factor); };
  return PixelSize{axis(width), axis(height)};
}

// Chooses a region centred on the display, with each side held between a minimum and a maximum.
TestRegion test_region(const MonitorInfo& display) {
  TestRegion region;
  region.w = std::min(std::max(display.width, kRegionMinWidth_px), kRegionMaxWidth_px);
  region.h = std::min(std::max(display.height, kRegionMinHeight_px), kRegionMaxHeight_px);
  // On a display smaller than the minimum the region is the larger of the two. The spare is then 0
  // instead of a wrapped unsigned number, and the region starts at the display's origin and
  // reaches past its edge.
  const std::uint32_t spare_w = display.width > region.w ? display.width - region.w : 0;
  const std::uint32_t spare_h = display.height > region.h ? display.height - region.h : 0;
  // Half the spare goes in front of the region, rounded down. A display at x = -1920 with 1001
  // spare pixels puts the region at -1920 + 500 = -1420.
  region.x = offset(display.x, spare_w / 2);
  region.y = offset(display.y, spare_h / 2);
  return region;
}

std::optional<MonitorInfo> select_display(const std::vector<MonitorInfo>& monitors) {
  auto index = primary_monitor_index(monitors, [](const MonitorInfo& m) { return m.is_primary; });
  // Without an index there is no display, and run_check_sequence then skips the screen checks as a
  // group.
  if (!index) return std::nullopt;
  return monitors[*index];
}

bool is_content_window(const WindowInfo& window) {
  // Tested first because the height is the divisor below; a window without height is not content
  // even if it has a title.
  if (window.height == 0) return false;
  // A title of nothing but white space counts as no title. With a real title the window's shape no
  // longer matters.
  if (!trim_white_space(window.title).empty()) return true;
  // An untitled window must be tall enough and not too wide for its height, which sorts out thin
  // bars and strips.
  return window.height >= kUntitledContentMinHeight_px &&
         static_cast<double>(window.width) / static_cast<double>(window.height) <= kUntitledContentMaxAspect;
}

// Returns a reference into the given vector, so the vector must outlive it and stay unchanged. The
// list must not be empty: the second search would find nothing and its null result would be
// dereferenced.
const WindowInfo& pick_capture_window(const std::vector<WindowInfo>& windows) {
  auto largest = [&](bool content_only) -> const WindowInfo* {
    const WindowInfo* best = nullptr;
    std::uint64_t best_area = 0;
    for (const auto& window : windows) {
      if (content_only && !is_content_window(window)) continue;
      // The area is computed in 64 bits; 70000x70000 is 4900000000, more than 32 bits hold.
      const std::uint64_t area = std::uint64_t{window.width} * window.height;
      // With >= the later of two equal areas wins: 800x600 followed by 600x800, both 480000, gives
      // the second. The null test lets a first window of area 0 be taken.
      if (best == nullptr || area >= best_area) {
        best = &window;
        best_area = area;
      }
    }
    return best;
  };
  // A content window is preferred even when a larger window of another kind exists. The second
  // search runs only if there is no content window at all.
  if (const WindowInfo* content = largest(true)) return *content;
  return *largest(false);
}

CaptureEngine engine_capture() {
  CaptureEngine engine;
  engine.enumerate_monitors = [] { return capture::enumerate_monitors(); };
  engine.enumerate_windows = [] { return capture::enumerate_windows(); };
  engine.grab_display_image = [](std::uint32_t id) { return capture::grab_display_image(id); };
  engine.grab_region_image = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return capture::grab_region_image(x, y, w, h);
  };
  engine.grab_window_image = [](std::uint32_t id) { return capture::grab_window_image(id); };
  // The lambda leaves the recorder parameter at its default, so the checks drive the process-wide
  // screen recorder.
  engine.check_recording = [](RecordingRequest request) { return check_native_recording(std::move(request)); };
  return engine;
}

// Makes the checks one after another and returns them in that order. The order carries data: the
// listings supply the targets, and the region chosen for the screenshot is used again for both
// region recordings.
std::vector<ValidationCheck> run_check_sequence(const fs::path& dir, const CaptureEngine& engine) {
  std::vector<ValidationCheck> checks;

  // Stays unset when the listing failed or was empty, which is what later turns the screen checks
  // into a single skipped entry.
  std::optional<std::vector<MonitorInfo>> monitors;
  if (auto listed = engine.enumerate_monitors(); !listed) {
    checks.push_back(plain_check("list_monitors", CheckStatus::failed,
                                 error_details(capture::capture_error_display(listed.error()))));
  } else if (listed->empty()) {
    checks.push_back(plain_check("list_monitors", CheckStatus::failed, error_details("no monitors returned")));
  } else {
    Json details = Json::object();
    details["count"] = listed->size();
    details["monitors"] = monitors_json(*listed);
    checks.push_back(plain_check("list_monitors", CheckStatus::passed, std::move(details)));
    monitors = std::move(*listed);
  }

  std::vector<WindowInfo> windows;
  // Unlike the monitors, an empty window list passes with a count of 0; only the two checks that
  // need a window are then skipped.
  if (auto listed = engine.enumerate_windows(); !listed) {
    checks.push_back(plain_check("list_windows", CheckStatus::failed,
                                 error_details(capture::capture_error_display(listed.error()))));
  } else {
    Json details = Json::object();
    details["count"] = listed->size();
    details["sample"] = window_sample_json(*listed, kWindowSampleCount);
    checks.push_back(plain_check("list_windows", CheckStatus::passed, std::move(details)));
    windows = std::move(*listed);
  }

  std::optional<MonitorInfo> display = monitors ? select_display(*monitors) : std::nullopt;
  if (!display) {
    // One skipped entry stands in for the seven screen checks. A skip does not fail a run, but
    // when monitors is unset the failed list_monitors check already does.
    checks.push_back(plain_check("screen_artifact_checks", CheckStatus::skipped, reason("monitor enumeration failed")));
  } else {
    checks.push_back(fullscreen_check(dir, *display, engine));
    const TestRegion region = test_region(*display);
    checks.push_back(region_check(dir, *display, region, engine));
    // Points into windows, which must not be changed until the last window recording has been
    // requested. Null means there is no window to use.
    const WindowInfo* window = windows.empty() ? nullptr : &pick_capture_window(windows);
    if (window == nullptr) {
      checks.push_back(plain_check("capture_window_pixels", CheckStatus::skipped, reason(kNoWindows)));
    } else {
      checks.push_back(window_check(dir, *window, window_scale(*window, *monitors, *display), engine));
    }

    const double s = display->scale_factor;
    Json region_scope = Json::object();
    region_scope["kind"] = "region";
    region_scope["x"] = region.x;
    region_scope["y"] = region.y;
    region_scope["w"] = region.w;
    region_scope["h"] = region.h;
    region_scope["scale_factor"] = s;
    const video::RegionScope region_target{region.x, region.y, region.w, region.h};
    const PixelSize region_pixels = expected_pixel_size(region.w, region.h, s);
    // The target and scope of the region are copied into this request because the next one needs
    // them again.
    checks.push_back(
        engine.check_recording(RecordingRequest{"record_region_no_audio", region_target, false, dir,
                                                dir / "native-region-recording.mp4", region_pixels, region_scope}));
    checks.push_back(engine.check_recording(RecordingRequest{"record_region_with_mic", region_target, true, dir,
                                                             dir / "native-region-recording-with-mic.mp4",
                                                             region_pixels, region_scope}));

    Json fullscreen_scope = Json::object();
    fullscreen_scope["kind"] = "fullscreen";
    fullscreen_scope["display_id"] = display->id;
    fullscreen_scope["w"] = display->width;
    fullscreen_scope["h"] = display->height;
    fullscreen_scope["scale_factor"] = s;
    fullscreen_scope["audio_expected"] = true;
    // The expected size is in pixels, the logical size times the scale, while the scope in the
    // report keeps the logical size.
    checks.push_back(engine.check_recording(
        RecordingRequest{"record_fullscreen_with_mic", video::FullscreenScope{display->id}, true, dir,
                         dir / "native-fullscreen-recording-with-mic.mp4",
                         expected_pixel_size(display->width, display->height, s), std::move(fullscreen_scope)}));

    if (window == nullptr) {
      checks.push_back(plain_check("record_window_with_mic", CheckStatus::skipped, reason(kNoWindows)));
    } else {
      Json window_scope = Json::object();
      window_scope["kind"] = "window";
      window_scope["window_id"] = window->id;
      window_scope["title"] = window->title;
      window_scope["app_name"] = window->app_name;
      window_scope["w"] = window->width;
      window_scope["h"] = window->height;
      window_scope["display_id"] = window->display_id;
      window_scope["audio_expected"] = true;
      // No expected size is given, so examine_recording does not compare dimensions for a window
      // and reports "expected_dimensions" as null.
      checks.push_back(engine.check_recording(RecordingRequest{"record_window_with_mic", video::WindowScope{window->id},
                                                               true, dir, dir / "native-window-recording-with-mic.mp4",
                                                               std::nullopt, std::move(window_scope)}));
    }
  }

  // These two entries are added on each run, even without a display, so the report states that the
  // checks were not made.
  checks.push_back(plain_check("record_audio_only_mic", CheckStatus::skipped, reason(kSkippedAudioOnly)));
  checks.push_back(plain_check("camera_frame", CheckStatus::skipped, reason(kSkippedCamera)));
  return checks;
}

int native_validation_main(std::span<const std::string> args, const CaptureEngine& engine, std::ostream& out,
                           std::ostream& err, std::string_view platform) {
  auto line = parse_command_line(args);
  if (!line) {
    err << line.error() << std::endl;
    // A usage error returns before a directory is created, so it leaves neither artifacts nor a
    // manifest.
    return kExitUsage;
  }
  const fs::path dir = line->artifacts_dir ? *line->artifacts_dir : default_artifacts_dir(now_ms());
  std::error_code ec;
  // An existing directory is no error, so a given path can be used again. It has to exist before
  // the checks, which write their files into it.
  fs::create_directories(dir, ec);
  if (ec) {
    err << step_error("create artifact dir", ec.message()) << std::endl;
    return kExitFailed;
  }

  if (!is_supported_platform(platform)) {
    // An unsupported platform still gets a manifest with its one skipped check, but no capture
    // function is called and the exit code is kExitFailed.
    std::vector<ValidationCheck> checks;
    checks.push_back(
        unsupported_platform_check(reason(std::string(platform) + " is not a supported Zuvor capture platform")));
    (void)write_native_manifest(dir, platform, std::move(checks), err);
    return kExitFailed;
  }

  std::vector<ValidationCheck> checks = run_check_sequence(dir, engine);
  // The verdict must be taken before the next statement, which moves the checks away; an empty
  // list would count as failed.
  const bool passed = native_checks_passed(checks);
  const bool written = write_native_manifest(dir, platform, std::move(checks), err).has_value();
  const std::string dir_text = validation::path_text(dir);
  // Passed checks without a written manifest still end in failure. The cause was already printed
  // by write_native_manifest, so this line only adds where the artifacts are.
  if (!passed || !written) {
    err << "[capture-native] failed; artifacts: " << dir_text << std::endl;
    return kExitFailed;
  }
  out << "[capture-native] passed; artifacts: " << dir_text << std::endl;
  return kExitPassed;
}

}  // namespace zuvor::ostrel
