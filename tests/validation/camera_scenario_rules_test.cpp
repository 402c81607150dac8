// The self-test's rules that need no running program: when it runs, where
// its files go, the region it records, the overlay page's error texts and
// the times of its frames.
#include "validation/camera_scenario_rules.h"

#include <gtest/gtest.h>

namespace zuvor::validation {
namespace {

TEST(CameraScenarioRules, RunsOnlyForExactlyCamera) {
  struct Case {
    const char* value;
    bool runs;
  } cases[] = {
      {"camera", true}, {"Camera", false}, {" camera", false}, {"camera ", false}, {"", false}, {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(camera_validation_requested(c.value), c.runs) << (c.value ? c.value : "(unset)");
  }
}

TEST(CameraScenarioRules, ArtifactDirIsTheNamedOneOrANewDefault) {
  EXPECT_EQ(choose_artifact_dir("runs/a", 5), std::filesystem::path("runs/a"));
  EXPECT_EQ(choose_artifact_dir("/abs/b", 5), std::filesystem::path("/abs/b"));
  const auto fallback = std::filesystem::path("apps/desktop/e2e/capture-artifacts/app-camera-1734000000123");
  EXPECT_EQ(choose_artifact_dir(nullptr, 1734000000123), fallback);
  // Not text: as if unset.
  EXPECT_EQ(choose_artifact_dir("bad\xff", 1734000000123), fallback);
  EXPECT_NE(choose_artifact_dir(nullptr, 1), choose_artifact_dir(nullptr, 2));
}

TEST(CameraScenarioRules, RegionIsClampedAndCentredOnThePrimaryMonitor) {
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    SelectedRegion region;
  } cases[] = {
      {0, 0, 1920, 1080, {640, 300, 640, 480}},
      {0, 0, 1366, 768, {363, 144, 640, 480}},
      {-1365, 0, 1365, 768, {-1003, 144, 640, 480}},
      {0, 0, 800, 600, {80, 60, 640, 480}},
      // Smaller than the region: it stays at the monitor's corner and reaches
      // past its right and bottom edges.
      {0, 0, 300, 200, {0, 0, 360, 320}},
      {100, 50, 300, 200, {100, 50, 360, 320}},
      // Odd leftovers round down.
      {0, 0, 641, 481, {0, 0, 640, 480}},
      {0, 0, 643, 483, {1, 1, 640, 480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centred_region(c.x, c.y, c.w, c.h), c.region) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(CameraScenarioRules, StreamErrorTextIsTheStringMessageOrAFixedText) {
  struct Case {
    const char* payload;
    const char* text;
  } cases[] = {
      {R"({"message":"NotAllowedError: denied"})", "NotAllowedError: denied"},
      {R"({"message":""})", ""},
      {R"({"message":3})", "camera stream error"},
      {R"({"message":null})", "camera stream error"},
      {R"({"message":{"a":1}})", "camera stream error"},
      {R"({})", "camera stream error"},
      {R"("message")", "camera stream error"},
      {"null", "camera stream error"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_error_text(Json::parse(c.payload)), c.text) << c.payload;
}

TEST(CameraScenarioRules, FramesFallInTheMiddleOfTheirMeasuredPhases) {
  // A run with no step time of its own gives the nominal times.
  const ScenarioTimeline nominal{{0, 0.7}, {1.05, 3.35}, {3.25, 4.45}, {4.25, 6.55}};
  EXPECT_EQ(frame_times(nominal), (FrameTimes{0.35, 2.2, 3.85, 5.4}));
  // Slow camera waits move the later frames with their phases: a frame
  // never lands before the overlay came up or after it went.
  const ScenarioTimeline slow{{0, 0.72}, {5.9, 8.2}, {8.3, 9.5}, {14.2, 16.5}};
  const FrameTimes times = frame_times(slow);
  EXPECT_DOUBLE_EQ(times[0], 0.36);
  EXPECT_DOUBLE_EQ(times[1], 7.05);
  EXPECT_DOUBLE_EQ(times[2], 8.9);
  EXPECT_DOUBLE_EQ(times[3], 15.35);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const PhaseSpan spans[] = {slow.before_overlay, slow.overlay_shown, slow.overlay_hidden, slow.overlay_shown_again};
    EXPECT_GT(times[i], spans[i].start_s);
    EXPECT_LT(times[i], spans[i].end_s);
  }
}

TEST(CameraScenarioRules, SeekTimesHaveTwoDecimals) {
  EXPECT_EQ(seek_text(0.35), "0.35");
  EXPECT_EQ(seek_text(2.2), "2.20");
  EXPECT_EQ(seek_text(3.85), "3.85");
  EXPECT_EQ(seek_text(5.4), "5.40");
  EXPECT_EQ(seek_text(15.0), "15.00");
}

}  // namespace
}  // namespace zuvor::validation
