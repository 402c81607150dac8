// The self-test scenario's window steps and its wait for the camera
// overlay's report, over an application of the test's own.
#include "app/camera_scenario.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_app.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

constexpr std::string_view kReady = "zuvor:camera-overlay:stream-ready";
constexpr std::string_view kError = "zuvor:camera-overlay:stream-error";

TEST(CameraScenario, MainWindowIsShownOrHiddenAndReadBack) {
  FakeApp app;
  std::stop_source stop;
  auto missing = set_main_visibility_and_confirm(app, true, stop.get_token());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "main window not available");
  auto focus_missing = focus_main_window_for_validation(app, stop.get_token());
  ASSERT_FALSE(focus_missing);
  EXPECT_EQ(focus_missing.error(), "main window not available");

  FakeWindow& main = app.main();
  ASSERT_TRUE(set_main_visibility_and_confirm(app, true, stop.get_token()));
  EXPECT_TRUE(main.visible);
  ASSERT_TRUE(set_main_visibility_and_confirm(app, false, stop.get_token()));
  EXPECT_FALSE(main.visible);

  main.failures["show"] = 1;
  main.failures["show_without_focus"] = 1;
  auto refused = set_main_visibility_and_confirm(app, true, stop.get_token());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("show_without_focus refused"), std::string::npos) << refused.error();
  EXPECT_FALSE(main.visible);

  main.failures["set_focus"] = 1;
  auto unfocused = focus_main_window_for_validation(app, stop.get_token());
  ASSERT_FALSE(unfocused);
  EXPECT_EQ(unfocused.error(), "set_focus refused");

  // A run being stopped asks the windows nothing more.
  stop.request_stop();
  main.visible = false;
  auto stopped = set_main_visibility_and_confirm(app, true, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kStoppedError);
  EXPECT_FALSE(main.visible);
}

TEST(CameraScenario, OverlaySizeIsItsOuterSizeInLogicalPixels) {
  FakeApp app;
  std::stop_source stop;
  auto missing = probe_camera_overlay_window(app, stop.get_token());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "camera-overlay window not available");

  shell::WindowConfig config;
  config.label = "camera-overlay";
  ASSERT_TRUE(app.create_window(config));
  auto& overlay = static_cast<FakeWindow&>(*app.window("camera-overlay"));
  overlay.size = {297, 384};
  overlay.monitor->scale_factor = 2;
  auto size = probe_camera_overlay_window(app, stop.get_token());
  ASSERT_TRUE(size) << size.error();
  EXPECT_DOUBLE_EQ(size->width, 148.5);
  EXPECT_DOUBLE_EQ(size->height, 192);

  overlay.failures["inner_size"] = 1;
  auto refused = probe_camera_overlay_window(app, stop.get_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "inner_size refused");
}

// The page's reports, as it sends them while the overlay is being shown.
struct Report {
  std::string_view event;
  const char* payload;
};

TEST(CameraScenario, TheFirstReportOfTheOverlayPageDecides) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    const char* ready;  // the payload the wait answers, or
    const char* error;  // its error
  } cases[] = {
      {"ready",
       {{kReady, R"({"trackCount":1,"deviceId":"mock-1","devices":[{"id":"mock-1","label":"Camera 1"}]})"}},
       // As the page sent it; the report sorts the keys when it writes them.
       R"({"trackCount":1,"deviceId":"mock-1","devices":[{"id":"mock-1","label":"Camera 1"}]})",
       nullptr},
      {"error with a message",
       {{kError, R"({"message":"NotReadableError: busy"})"}},
       nullptr,
       "NotReadableError: busy"},
      {"error with an empty message", {{kError, R"({"message":""})"}}, nullptr, ""},
      {"error with a number", {{kError, R"({"message":7})"}}, nullptr, "camera stream error"},
      {"error with null", {{kError, R"({"message":null})"}}, nullptr, "camera stream error"},
      {"error without a message", {{kError, R"({})"}}, nullptr, "camera stream error"},
      {"ready, then an error",
       {{kReady, R"({"trackCount":1})"}, {kError, R"({"message":"late"})"}},
       R"({"trackCount":1})",
       nullptr},
      {"an error, then ready", {{kError, R"({"message":"first"})"}, {kReady, R"({})"}}, nullptr, "first"},
      {"another event only",
       {{"zuvor:recorder:cam-state", R"({"visible":true})"}},
       nullptr,
       "camera overlay did not report a ready stream within 6s"},
      {"silence", {}, nullptr, "camera overlay did not report a ready stream within 6s"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    std::stop_source stop;
    auto show = [&]() -> Status {
      // The listeners are in place before the show.
      EXPECT_EQ(app.page_event_listeners().count(), 2U) << c.name;
      for (const Report& report : c.reports) {
        app.page_event_listeners().deliver(report.event, Json::parse(report.payload));
      }
      return {};
    };
    // Silence is waited out; a short limit stands in for the 6 s.
    auto outcome = await_camera_overlay_stream(app, show, std::chrono::milliseconds(20), stop.get_token());
    if (c.ready != nullptr) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      EXPECT_EQ(*outcome, Json::parse(c.ready)) << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), c.error) << c.name;
    }
    EXPECT_EQ(app.page_event_listeners().count(), 0U) << c.name;
  }
}

TEST(CameraScenario, AFailedShowOrAStopEndsTheWait) {
  FakeApp app;
  std::stop_source stop;
  auto refused = await_camera_overlay_stream(
      app, [] { return Status(fail("camera-overlay window not found")); }, kCameraStreamWait_ms, stop.get_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "camera-overlay window not found");
  EXPECT_EQ(app.page_event_listeners().count(), 0U);

  // Stopped while it waits: it ends at once instead of after the wait.
  std::jthread stopper;
  auto stopped = await_camera_overlay_stream(
      app,
      [&]() -> Status {
        stopper = std::jthread([&] { stop.request_stop(); });
        return {};
      },
      std::chrono::hours(1), stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kStoppedError);
  EXPECT_EQ(app.page_event_listeners().count(), 0U);
}

// A recording engine that records what it is asked.
struct FakeEngine {
  std::vector<capture::MonitorInfo> monitors{{1, "screen", 0, 0, 1920, 1080, 1.0, true}};
  std::vector<std::string> calls;
  bool recording = false;

  ScenarioEngine engine() {
    ScenarioEngine e;
    e.monitors = [this]() -> capture::CaptureResult<std::vector<capture::MonitorInfo>> { return monitors; };
    e.start = [this](const std::filesystem::path& dir, const video::VideoScope& scope,
                     const video::RecordingAudioOptions& audio) -> Status {
      const auto& region = std::get<video::RegionScope>(scope);
      calls.push_back("start " + dir.filename().string() + " " + std::to_string(region.x) + "," +
                      std::to_string(region.y) + " " + std::to_string(region.w) + "x" + std::to_string(region.h) +
                      (audio.microphone && !audio.computer && !audio.mic_device_id ? " microphone" : " ?"));
      recording = true;
      return {};
    };
    e.stop = [this]() -> Result<video::StoppedRecording> {
      calls.push_back("stop");
      recording = false;
      video::StoppedRecording stopped;
      stopped.path = "/nowhere.mp4";
      return stopped;
    };
    return e;
  }
};

std::vector<std::string> names(const std::vector<validation::ValidationCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& check : checks) {
    EXPECT_EQ(check.status, validation::CheckStatus::passed) << check.name;
    out.push_back(check.name);
  }
  return out;
}

TEST(CameraScenario, AStepThatFailsDuringTheRecordingEndsItAndPutsTheWindowsBack) {
  zuvor::testing::TempDir temp;
  FakeApp app;
  FakeWindow& main = app.main();
  FakeEngine engine;
  std::stop_source stop;
  std::vector<validation::ValidationCheck> checks;
  // No overlay window: its first show fails while the recording runs.
  auto ran = run_camera_overlay_scenario(app, temp.path() / "run", checks, stop.get_token(), engine.engine());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "camera-overlay window not found");
  EXPECT_EQ(names(checks),
            (std::vector<std::string>{"focus_zuvor_app_for_screen_recording_prompt", "screen_recording_permission",
                                      "select_region", "focus_zuvor_app_for_camera_prompt", "camera_permission",
                                      "mic_toggle_before_start", "show_zuvor_app_before_recording",
                                      "hide_zuvor_app_before_recording", "start_region_recording"}));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"start app-data 640,300 640x480 microphone", "stop"}));
  EXPECT_FALSE(engine.recording);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "run" / "app-data"));
}

TEST(CameraScenario, StepsBeforeTheRecordingEndTheScenarioWithTheirText) {
  zuvor::testing::TempDir temp;
  struct Case {
    const char* name;
    bool main_window;
    std::vector<capture::MonitorInfo> monitors;
    const char* error;
    std::size_t checks;
  } cases[] = {
      {"no main window", false, {{1, "a", 0, 0, 1920, 1080, 1.0, true}}, "main window not available", 0},
      {"no monitor at all", true, {}, "no primary monitor returned", 2},
  };
  for (const auto& c : cases) {
    FakeApp app;
    if (c.main_window) app.main();
    FakeEngine engine;
    engine.monitors = c.monitors;
    std::stop_source stop;
    std::vector<validation::ValidationCheck> checks;
    auto ran = run_camera_overlay_scenario(app, temp.path() / c.name, checks, stop.get_token(), engine.engine());
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error(), c.error) << c.name;
    EXPECT_EQ(checks.size(), c.checks) << c.name;
    EXPECT_TRUE(engine.calls.empty()) << c.name;
  }

  // The first primary monitor in list order is the one recorded.
  FakeApp app;
  app.main();
  FakeEngine engine;
  engine.monitors = {{1, "a", 0, 0, 800, 600, 1.0, false},
                     {2, "b", 800, 0, 1366, 768, 1.0, true},
                     {3, "c", 2166, 0, 1920, 1080, 1.0, true}};
  std::stop_source stop;
  std::vector<validation::ValidationCheck> checks;
  (void)run_camera_overlay_scenario(app, temp.path() / "two primaries", checks, stop.get_token(), engine.engine());
  ASSERT_GE(checks.size(), 3U);
  EXPECT_EQ(write_json(checks[2].details["monitor"]),
            R"({"id":2,"name":"b","x":800,"y":0,"width":1366,"height":768,"scale_factor":1.0,"is_primary":true})");
  ASSERT_FALSE(engine.calls.empty());
  EXPECT_EQ(engine.calls[0], "start app-data 1163,144 640x480 microphone");

  // None marked, as on a desk of `xrandr --setmonitor` monitors: the first
  // is the primary, and its middle is recorded.
  FakeApp unmarked_app;
  unmarked_app.main();
  FakeEngine unmarked;
  unmarked.monitors = {{1, "a", 0, 0, 960, 1080, 1.0, false}, {2, "b", 960, 0, 960, 1080, 1.0, false}};
  checks.clear();
  (void)run_camera_overlay_scenario(unmarked_app, temp.path() / "none marked", checks, stop.get_token(),
                                    unmarked.engine());
  ASSERT_GE(checks.size(), 3U);
  EXPECT_EQ(checks[2].details["monitor"]["id"], 1);
  ASSERT_FALSE(unmarked.calls.empty());
  EXPECT_EQ(unmarked.calls[0], "start app-data 160,300 640x480 microphone");
}

}  // namespace
}  // namespace zuvor::app
