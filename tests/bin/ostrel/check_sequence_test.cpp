// The check sequence over a desktop the test describes: which checks run,
// what they choose and compare, and the verdict line with the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "bin/ostrel/tool.h"
#include "fake_engine.h"
#include "support/test_env.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;
using capture::MonitorInfo;
using capture::WindowInfo;
using validation::CheckStatus;

// The side monitor comes first in the list and lies left of the origin, while the main one is
// marked primary. A check that simply took the first monitor would pick id 7 and be noticed.
const MonitorInfo kSide{.id = 7, .name = "side", .x = -1280, .width = 1280, .height = 1024};
const MonitorInfo kMain{.id = 9, .name = "main", .width = 1920, .height = 1080, .is_primary = true};
const WindowInfo kEditor{
    .id = 41, .title = "Editor", .app_name = "editor", .width = 800, .height = 600, .display_id = 9};

// Runs the whole sequence against a fake desktop. A test changes what desktop_ offers, then calls
// run() for the list of checks or run_main() for the exit code and the printed verdict. The fake
// also remembers which displays and windows were grabbed and which recordings were requested.
class CheckSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.monitors = std::vector<MonitorInfo>{kSide, kMain};
    desktop_.windows = std::vector<WindowInfo>{kEditor};
  }
  std::vector<validation::ValidationCheck> run() {
    // Only the recordings are cleared before a run. The lists of grabbed displays and windows keep
    // growing, so tests look at their last entry.
    desktop_.recordings.clear();
    return run_check_sequence(temp_.path(), desktop_.engine());
  }
  int run_main() {
    desktop_.recordings.clear();
    // The streams are emptied so that a second call in the same test compares only its own output.
    out_.str("");
    err_.str("");
    return native_validation_main(std::vector<std::string>{"--artifacts-dir", temp_.path().string()}, desktop_.engine(),
                                  out_, err_);
  }
  // Returns a reference into the list it is given, so the list must be kept in a variable for as
  // long as the result is used.
  static const validation::ValidationCheck& find(const std::vector<validation::ValidationCheck>& checks,
                                                 std::string_view name) {
    for (const auto& check : checks) {
      if (check.name == name) return check;
    }
    // A missing name ends the test with this text and does not let it go on with a check that does
    // not exist.
    throw std::runtime_error("no check " + std::string(name));
  }
  static std::vector<std::string> names(const std::vector<validation::ValidationCheck>& checks) {
    std::vector<std::string> list;
    for (const auto& check : checks) list.push_back(check.name);
    return list;
  }

  zuvor::testing::TempDir temp_;
  testing::FakeDesktop desktop_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CheckSequenceTest, ADesktopWithADisplayAndAWindowPasses) {
  // The exit code is 0 although one of the checks is skipped, so only a failed check makes the run
  // fail. The verdict goes to the output stream and the error stream stays empty.
  EXPECT_EQ(run_main(), 0) << err_.str();
  EXPECT_EQ(out_.str(), "[capture-native] passed; artifacts: " + temp_.path().string() + "\n");
  EXPECT_EQ(err_.str(), "");
  auto checks = run();
  // The order matters as well as the names: the two listings come first because the later checks
  // work on the monitor and window chosen from them.
  EXPECT_EQ(names(checks),
            (std::vector<std::string>{"list_monitors", "list_windows", "capture_fullscreen_pixels",
                                      "capture_region_pixels", "capture_window_pixels", "record_region_no_audio",
                                      "record_region_with_mic", "record_fullscreen_with_mic", "record_window_with_mic",
                                      "record_audio_only_mic", "camera_frame"}));
  EXPECT_EQ(find(checks, "list_monitors").details["count"], 2);
  EXPECT_EQ(find(checks, "list_windows").details["sample"][0]["title"], "Editor");
  EXPECT_EQ(desktop_.grabbed_displays.back(), kMain.id);
  EXPECT_EQ(desktop_.grabbed_windows.back(), kEditor.id);
  const auto& region = find(checks, "capture_region_pixels");
  EXPECT_EQ(region.artifact, (temp_.path() / "native-region.webp").string());
  // The region is 360 by 240 and centred on the main monitor: (1920 - 360) / 2 = 780 and (1080 -
  // 240) / 2 = 420. At scale 1.0 the expected pixels equal the logical size.
  EXPECT_EQ(region.details["selected_region"],
            Json::parse(R"({"x": 780, "y": 420, "w": 360, "h": 240, "scale_factor": 1.0,
                "expected_pixel_width": 360, "expected_pixel_height": 240})"));
  EXPECT_EQ(find(checks, "record_audio_only_mic").status, CheckStatus::skipped);
  EXPECT_EQ(find(checks, "camera_frame").details["reason"], "camera frame check is macOS-only in this iteration");
}

TEST_F(CheckSequenceTest, RecordingsGetTheirScopesFilesAndExpectedSizes) {
  // This single monitor is not marked primary, and it is still chosen. The scale of 1.25 separates
  // logical sizes from pixel sizes, which would be equal at 1.0.
  desktop_.monitors = std::vector<MonitorInfo>{{.id = 9, .width = 1920, .height = 1080, .scale_factor = 1.25}};
  // The pictures are the logical sizes times 1.25: 360 x 240 gives 450 x 300, 1920 x 1080 gives
  // 2400 x 1350, and 800 x 600 gives 1000 x 750.
  desktop_.region_picture = PixelSize{450, 300};
  desktop_.display_picture = PixelSize{2400, 1350};
  desktop_.window_picture = PixelSize{1000, 750};
  (void)run();
  const auto& r = desktop_.recordings;
  ASSERT_EQ(r.size(), 4u);
  // Both region recordings share this description. It keeps the logical size and carries no
  // audio_expected entry, unlike those for the full screen and the window.
  const Json region_scope =
      Json::parse(R"({"kind": "region", "x": 780, "y": 420, "w": 360, "h": 240, "scale_factor": 1.25})");
  struct Expected {
    const char* name;
    video::VideoScope scope;
    bool microphone;
    const char* file;
    // Absent for the window recording, which is requested without an expected size; the other
    // three must match the scaled pixels.
    std::optional<PixelSize> size;
    Json selected_scope;
  } expected[] = {
      {"record_region_no_audio", video::RegionScope{780, 420, 360, 240}, false, "native-region-recording.mp4",
       PixelSize{450, 300}, region_scope},
      {"record_region_with_mic", video::RegionScope{780, 420, 360, 240}, true, "native-region-recording-with-mic.mp4",
       PixelSize{450, 300}, region_scope},
      {"record_fullscreen_with_mic", video::FullscreenScope{9}, true, "native-fullscreen-recording-with-mic.mp4",
       PixelSize{2400, 1350},
       Json::parse(R"({"kind": "fullscreen", "display_id": 9, "w": 1920, "h": 1080, "scale_factor": 1.25,
           "audio_expected": true})")},
      {"record_window_with_mic", video::WindowScope{41}, true, "native-window-recording-with-mic.mp4", std::nullopt,
       Json::parse(R"({"kind": "window", "window_id": 41, "title": "Editor", "app_name": "editor", "w": 800,
           "h": 600, "display_id": 9, "audio_expected": true})")},
  };
  // Entries are compared by position, so the order of the recordings is part of what is tested.
  // The count was asserted above, which keeps r[i] in range.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(r[i].name, expected[i].name);
    EXPECT_EQ(r[i].scope, expected[i].scope);
    EXPECT_EQ(r[i].with_microphone, expected[i].microphone);
    EXPECT_EQ(r[i].artifacts_dir, temp_.path());
    EXPECT_EQ(r[i].artifact_path, temp_.path() / expected[i].file);
    EXPECT_EQ(r[i].expected_size, expected[i].size);
    EXPECT_EQ(r[i].selected_scope, expected[i].selected_scope);
  }
}

TEST_F(CheckSequenceTest, WithoutMonitorsOnlyTheFixedChecksFollow) {
  // Both ways of having no monitor must lead to the same short sequence; only the error text of
  // the first check differs.
  struct Case {
    const char* name;
    capture::CaptureResult<std::vector<MonitorInfo>> monitors;
    std::string error;
  } cases[] = {
      {"listing error", std::unexpected(capture::CaptureError::capture_failed("cannot open display")),
       "capture failed: cannot open display"},
      {"empty list", std::vector<MonitorInfo>{}, "no monitors returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.monitors = c.monitors;
    // The failed listing alone is enough for exit code 1, and the verdict then goes to the error
    // stream.
    EXPECT_EQ(run_main(), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "[capture-native] failed; artifacts: " + temp_.path().string() + "\n");
    auto checks = run();
    // One skipped entry stands in for the screenshot and recording checks that need a monitor. The
    // window listing still runs, as it does not depend on monitors.
    EXPECT_EQ(names(checks), (std::vector<std::string>{"list_monitors", "list_windows", "screen_artifact_checks",
                                                       "record_audio_only_mic", "camera_frame"}));
    EXPECT_EQ(checks[0].status, CheckStatus::failed);
    EXPECT_EQ(checks[0].details, Json::parse(R"({"error": ")" + c.error + "\"}"));
    EXPECT_EQ(checks[2].status, CheckStatus::skipped);
    EXPECT_EQ(checks[2].details, Json::parse(R"({"reason": "monitor enumeration failed"})"));
    // Nothing in this test has captured anything before, so an empty list proves that no grab was
    // tried in either kind of run.
    EXPECT_TRUE(desktop_.grabbed_displays.empty());
    EXPECT_TRUE(desktop_.recordings.empty());
  }
}

TEST_F(CheckSequenceTest, WithoutWindowsTheWindowChecksAreSkippedAndTheRunCanPass) {
  // An empty window list is a valid answer: the listing passes and the checks that need a window
  // are skipped. Compare this with the monitors, where an empty list is a failure.
  desktop_.windows = std::vector<WindowInfo>{};
  EXPECT_EQ(run_main(), 0) << err_.str();
  auto checks = run();
  EXPECT_EQ(find(checks, "list_windows").status, CheckStatus::passed);
  for (const char* name : {"capture_window_pixels", "record_window_with_mic"}) {
    EXPECT_EQ(find(checks, name).status, CheckStatus::skipped) << name;
    EXPECT_EQ(find(checks, name).details, Json::parse(R"({"reason": "no eligible windows returned"})"));
    EXPECT_EQ(find(checks, name).artifact, std::nullopt);
  }
  // The two region recordings and the full-screen one remain; only the window recording is left
  // out.
  EXPECT_EQ(desktop_.recordings.size(), 3u);

  // A listing error differs from an empty list in that list_windows itself fails, while the window
  // capture is skipped just the same.
  desktop_.windows = std::unexpected(capture::CaptureError::capture_failed("x"));
  checks = run();
  EXPECT_EQ(find(checks, "list_windows").status, CheckStatus::failed);
  EXPECT_EQ(find(checks, "capture_window_pixels").status, CheckStatus::skipped);
}

TEST_F(CheckSequenceTest, ScreenshotSizesAreComparedWithTheirTolerance) {
  desktop_.monitors = std::vector<MonitorInfo>{{.id = 9, .width = 1920, .height = 1080, .scale_factor = 1.25}};
  // The expected sizes are 2400 x 1350, 450 x 300 and 1000 x 750. Display and window may be off by
  // up to 2 pixels on each side, so 2402 x 1348 passes and 2403 x 1350 fails. The region has no
  // such room: 451 pixels of width instead of 450 is already a failure.
  struct Case {
    const char* name;
    std::optional<PixelSize> display, region, window;
    CheckStatus fullscreen, region_status, window_status;
  } cases[] = {
      {"exact", PixelSize{2400, 1350}, PixelSize{450, 300}, PixelSize{1000, 750}, CheckStatus::passed,
       CheckStatus::passed, CheckStatus::passed},
      {"2 px off; a region must be exact", PixelSize{2402, 1348}, PixelSize{451, 300}, PixelSize{998, 752},
       CheckStatus::passed, CheckStatus::failed, CheckStatus::passed},
      {"3 px off", PixelSize{2403, 1350}, PixelSize{450, 299}, PixelSize{1000, 753}, CheckStatus::failed,
       CheckStatus::failed, CheckStatus::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.display_picture = c.display;
    desktop_.region_picture = c.region;
    desktop_.window_picture = c.window;
    auto checks = run();
    EXPECT_EQ(find(checks, "capture_fullscreen_pixels").status, c.fullscreen);
    EXPECT_EQ(find(checks, "capture_region_pixels").status, c.region_status);
    EXPECT_EQ(find(checks, "capture_window_pixels").status, c.window_status);
  }
  // The pictures of the last case are still set, so this run fails all three comparisons and shows
  // the details of each failure.
  auto checks = run();
  const auto& region = find(checks, "capture_region_pixels");
  auto details = region.details;
  EXPECT_EQ(details["error"], "captured dimensions did not match selected region");
  // On a size mismatch the measured values sit one level down beside the error text, and the
  // artifact path is kept, so the picture can still be looked at.
  EXPECT_EQ(details["details"]["width"], 450);
  EXPECT_EQ(details["details"]["selected_region"]["expected_pixel_height"], 300);
  EXPECT_EQ(region.artifact, (temp_.path() / "native-region.webp").string());
  EXPECT_EQ(find(checks, "capture_fullscreen_pixels").details["error"],
            "captured dimensions did not match selected fullscreen display");
  EXPECT_EQ(find(checks, "capture_window_pixels").details["error"],
            "captured dimensions did not match selected window");
}

TEST_F(CheckSequenceTest, OnlyHelperStripsTheLargestIsCapturedAndFailsButStillRecorded) {
  // Size is judged by area: 1400 x 100 = 140,000 beats 2000 x 30 = 60,000, so window 5 is chosen
  // although window 6 is wider. Neither has a title.
  desktop_.windows = std::vector<WindowInfo>{{.id = 5, .width = 1400, .height = 100, .display_id = 9},
                                             {.id = 6, .width = 2000, .height = 30, .display_id = 9}};
  auto checks = run();
  const auto& window = find(checks, "capture_window_pixels");
  EXPECT_EQ(window.status, CheckStatus::failed);
  auto details = window.details;
  EXPECT_EQ(details["error"], "selected window is an untitled shallow helper strip, not a user-visible content window");
  EXPECT_EQ(details["details"]["selected_window"]["window_id"], 5);
  EXPECT_EQ(window.artifact, (temp_.path() / "native-window.webp").string());
  // The failed screenshot check does not stop the window recording, which is the fourth request
  // and uses the same window.
  ASSERT_EQ(desktop_.recordings.size(), 4u);
  EXPECT_EQ(desktop_.recordings[3].scope, video::VideoScope(video::WindowScope{5}));
}

TEST_F(CheckSequenceTest, WindowScaleComesFromItsMonitorElseTheSelectedDisplay) {
  // Display 9 is primary and so becomes the selected display, whose scale of 2.0 serves as the
  // fallback; display 10 has its own scale of 1.5.
  desktop_.monitors =
      std::vector<MonitorInfo>{{.id = 9, .width = 1920, .height = 1080, .scale_factor = 2.0, .is_primary = true},
                               {.id = 10, .width = 1920, .height = 1080, .scale_factor = 1.5}};
  desktop_.display_picture = PixelSize{3840, 2160};
  struct Case {
    std::uint32_t display_id;
    double scale;
    PixelSize picture;
  } cases[] = {{10, 1.5, {150, 120}}, {999, 2.0, {200, 160}}};
  // The 100 x 80 window on display 10 must give 150 x 120 pixels. Id 999 belongs to no listed
  // monitor, so the scale of the selected display applies and gives 200 x 160.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display_id);
    desktop_.windows =
        std::vector<WindowInfo>{{.id = 1, .title = "t", .width = 100, .height = 80, .display_id = c.display_id}};
    desktop_.window_picture = c.picture;
    auto checks = run();
    auto details = find(checks, "capture_window_pixels").details;
    EXPECT_EQ(find(checks, "capture_window_pixels").status, CheckStatus::passed) << details.dump();
    EXPECT_EQ(details["selected_window"]["scale_factor"], c.scale);
  }
}

TEST_F(CheckSequenceTest, CaptureErrorsFailWithoutArtifact) {
  desktop_.windows = std::vector<WindowInfo>{{.id = 77, .title = "gone", .width = 100, .height = 100}};
  // The engine is taken out and changed here, so the sequence is called directly; run() would ask
  // desktop_ for a fresh engine without these replacements.
  auto engine = desktop_.engine();
  engine.grab_display_image = [](std::uint32_t) -> capture::CaptureResult<capture::WebpBytes> {
    return std::unexpected(capture::CaptureError::permission_denied("no"));
  };
  engine.grab_window_image = [](std::uint32_t) -> capture::CaptureResult<capture::WebpBytes> {
    return std::unexpected(capture::CaptureError::capture_failed("window vanished"));
  };
  auto checks = run_check_sequence(temp_.path(), engine);
  const auto& full = find(checks, "capture_fullscreen_pixels");
  // With no picture there is no artifact and no nested details. The full-screen check gives the
  // error alone, while the window check below adds the id of the window it tried.
  EXPECT_EQ(full.details, Json::parse(R"({"error": "permission_denied: no"})"));
  EXPECT_EQ(full.artifact, std::nullopt);
  const auto& window = find(checks, "capture_window_pixels");
  EXPECT_EQ(window.details, Json::parse(R"({"error": "capture failed: window vanished", "window_id": 77})"));
  EXPECT_EQ(window.artifact, std::nullopt);
}

TEST_F(CheckSequenceTest, AReportThatCannotBeWrittenFailsTheRun) {
  auto engine = desktop_.engine();
  // A subfolder is used so that its removal leaves the folder owned by temp_ in place.
  const fs::path dir = temp_.path() / "artifacts";
  // The original function is copied before the member is replaced. Calling engine.check_recording
  // inside the new one would call itself without end.
  auto record = engine.check_recording;
  engine.check_recording = [&](RecordingRequest request) {
    auto check = record(request);
    // The window recording is the last of the recordings, so the folder disappears after they are
    // done and before the manifest is written.
    if (request.name == "record_window_with_mic") fs::remove_all(dir);
    return check;
  };
  EXPECT_EQ(native_validation_main(std::vector<std::string>{"--artifacts-dir", dir.string()}, engine, out_, err_), 1);
  EXPECT_EQ(out_.str(), "");
  // The cause is printed first and the usual failed verdict follows, so both lines go to the error
  // stream.
  EXPECT_EQ(err_.str(),
            "write manifest: No such file or directory\n[capture-native] failed; artifacts: " + dir.string() + "\n");
}

}  // namespace
}  // namespace zuvor::ostrel
