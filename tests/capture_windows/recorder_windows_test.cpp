// The recorder controls and the camera bubble over a fake shell: where the
// bar goes on a work area, what happens to the main window for each mode,
// the order of the events around the show, and the bubble parked off screen
// and torn down before it hides.
#include "capture_windows/recorder_windows.h"

#include <gtest/gtest.h>

#include "capture_windows/fake_shell.h"

namespace zuvor::capture_windows {
namespace {

using testing::FakeShell;

struct PlacementCase {
  PhysicalArea work_area;
  double scale;
  Point expected;
};

TEST(RecorderControlsPlacement, CentredAcrossAndGrowRoomBelow) {
  const PlacementCase cases[] = {
      {{0, 0, 1920, 1040}, 1, {744, 554}},
      // 1706.67 x 933.33 logical.
      {{0, 0, 2560, 1400}, 1.5, {(2560 / 1.5 - 432) * 0.5, 1400 / 1.5 - 486}},
      // Less than 486 high: the top edge is the work area's.
      {{0, 0, 1920, 400}, 1, {744, 0}},
      // A work area below a top panel, on a monitor right of the first.
      {{1920, 32, 1280, 992}, 1, {1920 + 424, 32 + 992 - 486}},
      // Narrower than the bar: left of the area, not clamped.
      {{0, 0, 400, 1000}, 1, {-16, 514}},
      // A scale of 0 counts as 1.
      {{0, 0, 1920, 1040}, 0, {744, 554}},
  };
  for (const PlacementCase& c : cases) {
    const Point at = recorder_controls_position(c.work_area, c.scale);
    EXPECT_DOUBLE_EQ(at.x, c.expected.x) << c.work_area.width << "x" << c.work_area.height << " at " << c.scale;
    EXPECT_DOUBLE_EQ(at.y, c.expected.y) << c.work_area.width << "x" << c.work_area.height << " at " << c.scale;
  }
  const Point hidpi = recorder_controls_position({0, 0, 2560, 1400}, 1.5);
  EXPECT_NEAR(hidpi.x, 637.33, 0.005);
  EXPECT_NEAR(hidpi.y, 447.33, 0.005);
}

struct OutsideCase {
  const char* what;
  LogicalRect bar;
  LogicalRect region;
  std::optional<Point> expected;
};

// A 1920x1040 work area; the bar 432x198 at its default place (744, 570).
TEST(RecorderControlsPlacement, LeavesTheRecordedRegionFreeWhereTheMonitorHasRoom) {
  const LogicalRect work{0, 0, 1920, 1040};
  const LogicalRect bar{744, 570, 432, 198};
  const OutsideCase cases[] = {
      {"apart already: stays", bar, {100, 100, 400, 300}, std::nullopt},
      {"within 12 of the region counts as over it", bar, {744, 300, 200, 259}, Point{628, 571}},
      // Below the region, centred on it.
      {"below", bar, {560, 300, 800, 400}, Point{744, 712}},
      // No room below (the region reaches the bottom): above, centred.
      {"above", bar, {400, 500, 400, 540}, Point{384, 500 - 12 - 198}},
      // Neither below nor above: right of it, centred along it.
      {"right", bar, {200, 100, 900, 900}, Point{1112, 451}},
      // Only left has room.
      {"left", bar, {500, 100, 1420, 900}, Point{500 - 12 - 432, 451}},
      // Centred below would leave the work area: kept within it.
      {"kept within the work area", {1500, 570, 432, 198}, {1700, 100, 200, 600}, Point{1920 - 432, 712}},
      {"the whole monitor: no room, stays", bar, {0, 0, 1920, 1040}, std::nullopt},
  };
  // Just apart: a region ending 12 above the bar leaves it where it is.
  EXPECT_FALSE(recorder_controls_outside(bar, {744, 300, 200, 258}, work));
  for (const OutsideCase& c : cases) {
    const auto spot = recorder_controls_outside(c.bar, c.region, work);
    ASSERT_EQ(spot.has_value(), c.expected.has_value()) << c.what;
    if (!spot) continue;
    EXPECT_DOUBLE_EQ(spot->x, c.expected->x) << c.what;
    EXPECT_DOUBLE_EQ(spot->y, c.expected->y) << c.what;
  }
}

struct RecorderShell : ::testing::Test {
  FakeShell shell;
  RecorderShell() {
    shell.add(floating_window_settings(std::string(kRecorderControlsLabel), "index.html#/recorder-controls",
                                       "Zuvor Recorder"));
    shell.add(
        floating_window_settings(std::string(kCameraOverlayLabel), "index.html#/camera-overlay", "Camera overlay"));
    // The taskbar takes the bottom 40 pixels.
    shell.primary = ShellMonitor{std::nullopt, 0, 0, 1920, 1080, 1, PhysicalArea{0, 0, 1920, 1040}};
  }
};

TEST_F(RecorderShell, ShowSendsTheModeFirstAndPlacesShieldsAndFocusesTheBar) {
  ASSERT_TRUE(show_recorder_controls_window(shell, false, std::nullopt));
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           R"(emit zuvor:recorder-controls:configure {"mode":"video"})",
                           "recorder-controls size 432x214",
                           "recorder-controls position 744,554",
                           "recorder-controls exclude",
                           "main show",
                           "recorder-controls show",
                           "recorder-controls focus",
                           "emit zuvor:recorder-controls:shown null",
                           "main visibility true",
                       }));
}

TEST_F(RecorderShell, TheMainWindowFollowsHideMainAndTheMode) {
  struct Case {
    bool hide_main;
    std::optional<std::string> mode;
    bool main_exists;
    std::vector<std::string> main_log;  // the main window's entries
  };
  const Case cases[] = {
      {false, std::nullopt, true, {"main show", "main visibility true"}},
      {false, "video", true, {"main show", "main visibility true"}},
      {false, "audio", true, {"main visibility true"}},
      {false, "camera", true, {"main visibility true"}},
      // Byte for byte: another case, or nothing, is another mode.
      {false, "Video", true, {"main visibility true"}},
      {false, "", true, {"main visibility true"}},
      {true, "camera", true, {"main hide", "main visibility false"}},
      {true, std::nullopt, true, {"main hide", "main visibility false"}},
      // Without a main window, the rule of hideMain false.
      {true, std::nullopt, false, {"main show", "main visibility true"}},
      {true, "audio", false, {"main visibility true"}},
  };
  for (const Case& c : cases) {
    FakeShell fresh;
    fresh.add(floating_window_settings(std::string(kRecorderControlsLabel), "", ""));
    fresh.main.exists = c.main_exists;
    ASSERT_TRUE(show_recorder_controls_window(fresh, c.hide_main, c.mode));
    std::vector<std::string> main_log;
    for (const std::string& entry : fresh.log) {
      if (entry.starts_with("main ")) main_log.push_back(entry);
    }
    EXPECT_EQ(main_log, c.main_log) << c.hide_main << " " << c.mode.value_or("<none>");
    EXPECT_EQ(fresh.events.front().second, (Json{{"mode", c.mode.value_or("video")}}));
  }
}

TEST_F(RecorderShell, ShowFailures) {
  // No primary monitor: the bar keeps its place.
  shell.primary.reset();
  ASSERT_TRUE(show_recorder_controls_window(shell, false, "audio"));
  EXPECT_EQ(shell.of("recorder-controls"), (std::vector<std::string>{"size 432x214", "exclude", "show", "focus"}));

  // The main window cannot be hidden: the bar is not shown.
  shell.log.clear();
  shell.events.clear();
  shell.at("recorder-controls").visible = false;
  shell.refuse = {"main hide"};
  EXPECT_EQ(show_recorder_controls_window(shell, true, std::nullopt).error(), "main window not found");
  EXPECT_FALSE(shell.at("recorder-controls").visible);
  ASSERT_EQ(shell.events.size(), 1u);  // the configure event only
  EXPECT_EQ(shell.events[0].first, kRecorderControlsConfigureEvent);

  // The bar cannot be shown after the main window was hidden: the main
  // window comes back with the focus, and the shell's text is the answer.
  shell.log.clear();
  shell.refuse = {"recorder-controls show"};
  EXPECT_EQ(show_recorder_controls_window(shell, true, "camera").error(), "show refused");
  std::vector<std::string> main_log;
  for (const std::string& entry : shell.log) {
    if (entry.starts_with("main ")) main_log.push_back(entry);
  }
  EXPECT_EQ(main_log, (std::vector<std::string>{"main hide", "main show focus"}));

  // Size, place, focus and events failing are skipped.
  shell.log.clear();
  shell.refuse = {"size", "position", "focus", "emit"};
  shell.primary = ShellMonitor{std::nullopt, 0, 0, 1920, 1080, 1, PhysicalArea{0, 0, 1920, 1040}};
  EXPECT_TRUE(show_recorder_controls_window(shell, false, "audio"));
  EXPECT_TRUE(shell.at("recorder-controls").visible);

  shell.all.erase("recorder-controls");
  shell.log.clear();
  shell.refuse.clear();
  EXPECT_EQ(show_recorder_controls_window(shell, true, std::nullopt).error(), "recorder-controls window not found");
  EXPECT_TRUE(shell.log.empty());
}

TEST_F(RecorderShell, HideTellsThePageClosesRegionOverlaysAndBringsTheMainWindowBack) {
  shell.add(floating_window_settings("region-overlay-0", "", ""));
  shell.add(floating_window_settings("region-overlayer", "", ""));  // not one of them
  ASSERT_TRUE(show_recorder_controls_window(shell, true, std::nullopt));
  shell.log.clear();
  ASSERT_TRUE(hide_recorder_controls_window(shell));
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           "emit zuvor:recorder-controls:hidden null",
                           "recorder-controls hide",
                           "region-overlay-0 close",
                           "main show focus",
                       }));
  // A visible main window is left alone; a missing bar is no error.
  shell.all.erase("recorder-controls");
  shell.log.clear();
  ASSERT_TRUE(hide_recorder_controls_window(shell));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"region-overlay-0 close"}));

  shell.main.hidden_or_parked = true;
  shell.refuse = {"main show"};
  EXPECT_EQ(hide_recorder_controls_window(shell).error(), "main window not found");
}

TEST_F(RecorderShell, CameraBubbleIsParkedKeptInCapturesAndTornDownBeforeItHides) {
  EXPECT_EQ(is_camera_overlay_window_visible(shell).value(), false);
  for (int i = 0; i < 2; ++i) {  // a second show parks it again
    shell.log.clear();
    ASSERT_TRUE(show_camera_overlay_window(shell));
    EXPECT_EQ(shell.log, (std::vector<std::string>{"camera-overlay position -20000,-20000", "camera-overlay show",
                                                   R"(emit zuvor:recorder:cam-state {"visible":true})"}));
    // The camera has no track of its own here: the bubble stays in the
    // screen recording.
    EXPECT_FALSE(shell.at("camera-overlay").excluded);
    EXPECT_EQ(is_camera_overlay_window_visible(shell).value(), true);
  }
  for (int i = 0; i < 2; ++i) {  // hiding a hidden bubble still tears down
    shell.log.clear();
    ASSERT_TRUE(hide_camera_overlay_window(shell));
    EXPECT_EQ(shell.log, (std::vector<std::string>{"camera-overlay script", "camera-overlay hide",
                                                   R"(emit zuvor:recorder:cam-state {"visible":false})"}));
    EXPECT_EQ(shell.at("camera-overlay").scripts.back(), camera_overlay_teardown_script());
    EXPECT_EQ(is_camera_overlay_window_visible(shell).value(), false);
  }

  // The shell's texts, without an event; a failed script or park is skipped.
  shell.log.clear();
  shell.refuse = {"camera-overlay show", "script", "position"};
  EXPECT_EQ(show_camera_overlay_window(shell).error(), "show refused");
  shell.refuse = {"camera-overlay hide", "script"};
  EXPECT_EQ(hide_camera_overlay_window(shell).error(), "hide refused");
  shell.refuse = {"camera-overlay visible"};
  EXPECT_EQ(is_camera_overlay_window_visible(shell).error(), "visible refused");
  for (const std::string& entry : shell.log) EXPECT_FALSE(entry.starts_with("emit")) << entry;

  shell.all.erase("camera-overlay");
  EXPECT_EQ(show_camera_overlay_window(shell).error(), "camera-overlay window not found");
  EXPECT_EQ(hide_camera_overlay_window(shell).error(), "camera-overlay window not found");
  EXPECT_EQ(is_camera_overlay_window_visible(shell).value(), false);
}

}  // namespace
}  // namespace zuvor::capture_windows
