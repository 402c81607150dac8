// The built ostrel program end to end on the session's desktop: a titled
// window on screen, the session's sine source as the microphone, and the
// real ffprobe and ffmpeg; then the same run without a display and without
// ffprobe on PATH.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "private_xvfb.h"
#include "support/json.h"
#include "support/test_env.h"
#include "test_window.h"
#include "validation/outside_program.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using validation::ProgramOutput;
using validation::run_program;

// Eleven checks of about two seconds each, on a loaded machine.
constexpr auto kRunLimit_ms = std::chrono::milliseconds(180'000);
constexpr auto kProbeLimit_ms = std::chrono::milliseconds(60'000);
// The session's sine source plays at a level far above silence; a peak this
// high cannot come from noise or dither.
constexpr int kSinePeakFloor = 1000;

const std::vector<std::string> kFullRun = {"list_monitors",
                                           "list_windows",
                                           "capture_fullscreen_pixels",
                                           "capture_region_pixels",
                                           "capture_window_pixels",
                                           "record_region_no_audio",
                                           "record_region_with_mic",
                                           "record_fullscreen_with_mic",
                                           "record_window_with_mic",
                                           "record_audio_only_mic",
                                           "camera_frame"};
const std::set<std::string> kAlwaysSkipped = {"record_audio_only_mic", "camera_frame"};

struct Recording {
  const char* check;
  const char* file;
  bool microphone;
};
const Recording kRecordings[] = {
    {"record_region_no_audio", "native-region-recording.mp4", false},
    {"record_region_with_mic", "native-region-recording-with-mic.mp4", true},
    {"record_fullscreen_with_mic", "native-fullscreen-recording-with-mic.mp4", true},
    {"record_window_with_mic", "native-window-recording-with-mic.mp4", true},
};

// A copy, so that a missing member reads as null.
std::optional<Json> find_check(const Json& manifest, std::string_view name) {
  for (const auto& check : manifest["checks"]) {
    if (check["name"] == name) return check;
  }
  return std::nullopt;
}

std::vector<std::string> check_names(const Json& manifest) {
  std::vector<std::string> names;
  for (const auto& check : manifest["checks"]) names.push_back(check["name"].get<std::string>());
  return names;
}

// Decoded video frames of the file, counted by ffprobe.
std::uint64_t decoded_video_frames(const fs::path& file) {
  auto run = run_program("ffprobe",
                         {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "json", file.string()},
                         kProbeLimit_ms);
  if (!run || !run->succeeded()) return 0;
  auto probe = parse_json(run->standard_output);
  if (!probe || (*probe)["streams"].empty()) return 0;
  return std::stoull((*probe)["streams"][0]["nb_read_frames"].get<std::string>());
}

// The loudest sample of the file's first audio stream.
int audio_peak(const fs::path& file) {
  auto run =
      run_program("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-"}, kProbeLimit_ms);
  if (!run || !run->succeeded()) return -1;
  int peak = 0;
  const std::string& bytes = run->standard_output;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto sample =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    peak = std::max(peak, std::abs(int{sample}));
  }
  return peak;
}

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Waits until the window manager has framed the window (its frame extents
// are set), so that the tool lists and captures it as the user sees it,
// decorations included.
bool wait_until_framed(std::uint32_t window) {
  XcbConnection c(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(c.get()) != 0) return false;
  const xcb_atom_t extents = intern(c.get(), "_NET_FRAME_EXTENTS");
  // Generous: a loaded machine may take seconds to map and frame a window.
  constexpr int kAttempts = 500;
  for (int i = 0; i < kAttempts; ++i) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c.get(), xcb_get_property(c.get(), 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (reply && xcb_get_property_value_length(reply.get()) == 16) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class OstrelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY set (run inside scripts/session)";
    // A display of its own with a window manager: the tool picks the largest
    // window it lists, and on the shared screen that can be another test's
    // window, which may close while the tool records it.
    ASSERT_FALSE(xvfb_.display().empty()) << "the private Xvfb did not start";
    display_env_.emplace("DISPLAY", xvfb_.display());
    // Up before the window maps: a map request that comes while the window
    // manager is starting is dropped, and the window would never show.
    window_manager_.emplace(xvfb_.display());
    ASSERT_TRUE(window_manager_->running()) << "the window manager did not start";
    // In the top-left corner, where the fullscreen check samples.
    if (auto window = zuvor::testing::TestWindow::start(
            {.title = "Ostrel test window", .x = 0, .y = 0, .width = 900, .height = 560})) {
      window_.emplace(std::move(*window));
    }
    ASSERT_TRUE(window_) << "the test window did not come up";
    ASSERT_TRUE(wait_until_framed(window_->id())) << "the window manager did not frame the window";
    std::this_thread::sleep_for(300ms);  // let the window manager place it
    dir_ = temp_.path() / "artifacts";
  }

  void TearDown() override {
    window_.reset();
    window_manager_.reset();
  }

  ProgramOutput run_ostrel() {
    auto run = run_program(OSTREL_PROGRAM, {"--artifacts-dir", dir_.string()}, kRunLimit_ms);
    EXPECT_TRUE(run) << run.error();
    if (!run) return {};
    EXPECT_FALSE(run->timed_out);
    return std::move(*run);
  }

  Json manifest() {
    auto text = zuvor::testing::read_file(dir_ / "manifest.json");
    if (!text) {
      ADD_FAILURE() << "no manifest.json";
      return Json::object();
    }
    EXPECT_EQ(text->back(), '}') << "the report ends with its closing brace";
    auto parsed = parse_json(*text);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json::object();
  }

  zuvor::testing::PrivateXvfb xvfb_;
  std::optional<zuvor::testing::ScopedEnv> display_env_;
  std::optional<zuvor::testing::PrivateWindowManager> window_manager_;
  zuvor::testing::TempDir temp_;
  fs::path dir_;
  std::optional<zuvor::testing::TestWindow> window_;
};

TEST_F(OstrelRunTest, FullRunPassesAndLeavesPlayableRecordings) {
  ProgramOutput run = run_ostrel();
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, "[capture-native] passed; artifacts: " + dir_.string() + "\n");

  Json report = manifest();
  SCOPED_TRACE("manifest: " + report.dump());
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["artifact_dir"], dir_.string());
  EXPECT_EQ(report["passed"], true);
  EXPECT_EQ(report["execution_identity"]["auth_mode"], "none_local_native_artifacts_only");
  ASSERT_EQ(check_names(report), kFullRun);
  for (const auto& check : report["checks"]) {
    const std::string name = check["name"];
    if (kAlwaysSkipped.contains(name)) {
      EXPECT_EQ(check["status"], "skipped") << name;
    } else {
      EXPECT_EQ(check["status"], "passed") << name << ": " << check["details"].dump();
    }
  }
  auto window = find_check(report, "capture_window_pixels");
  ASSERT_TRUE(window);
  EXPECT_EQ((*window)["details"]["selected_window"]["window_id"], window_->id());
  EXPECT_EQ((*window)["details"]["selected_window"]["title"], "Ostrel test window");

  for (const auto& recording : kRecordings) {
    SCOPED_TRACE(recording.check);
    const fs::path file = dir_ / recording.file;
    ASSERT_TRUE(fs::exists(file));
    auto check = find_check(report, recording.check);
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["artifact"], file.string());
    EXPECT_GT(decoded_video_frames(file), 0u) << "no video frame decodes";
    if (recording.microphone) {
      EXPECT_EQ((*check)["details"]["audio_signal"], true);
      EXPECT_GE(audio_peak(file), kSinePeakFloor) << "the microphone track holds no sine";
    } else {
      EXPECT_EQ((*check)["details"]["audio_signal"], nullptr);
    }
  }
}

TEST_F(OstrelRunTest, WithoutADisplayTheScreenChecksAreSkippedAndTheRunFails) {
  zuvor::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  ProgramOutput run = run_ostrel();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_NE(run.standard_error.find("[capture-native] failed; artifacts: " + dir_.string() + "\n"), std::string::npos)
      << run.standard_error;

  Json report = manifest();
  SCOPED_TRACE("manifest: " + report.dump());
  EXPECT_EQ(report["passed"], false);
  EXPECT_EQ(check_names(report), (std::vector<std::string>{"list_monitors", "list_windows", "screen_artifact_checks",
                                                           "record_audio_only_mic", "camera_frame"}));
  auto skipped = find_check(report, "screen_artifact_checks");
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["status"], "skipped");
  EXPECT_EQ((*skipped)["details"], Json::parse(R"({"reason": "monitor enumeration failed"})"));
  EXPECT_EQ((*skipped)["artifact"], nullptr);
  EXPECT_EQ((*find_check(report, "list_monitors"))["status"], "failed");
}

TEST_F(OstrelRunTest, WithoutFfprobeOnPathEveryRecordingCheckFailsWithItsArtifact) {
  zuvor::testing::TempDir empty_bin;
  zuvor::testing::ScopedEnv path("PATH", empty_bin.path().string());
  ProgramOutput run = run_ostrel();
  EXPECT_EQ(run.exit_code, 1) << run.standard_error;

  Json report = manifest();
  SCOPED_TRACE("manifest: " + report.dump());
  EXPECT_EQ(report["passed"], false);
  ASSERT_EQ(check_names(report), kFullRun);
  EXPECT_EQ((*find_check(report, "capture_fullscreen_pixels"))["status"], "passed");
  for (const auto& recording : kRecordings) {
    SCOPED_TRACE(recording.check);
    auto check = find_check(report, recording.check);
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["status"], "failed");
    const std::string error = (*check)["details"]["error"];
    EXPECT_TRUE(error.starts_with("run ffprobe: ")) << error;
    EXPECT_GT(error.size(), std::string("run ffprobe: ").size());
    EXPECT_EQ((*check)["artifact"], (dir_ / recording.file).string());
    EXPECT_TRUE(fs::exists(dir_ / recording.file));
  }
}

}  // namespace
}  // namespace zuvor::ostrel
