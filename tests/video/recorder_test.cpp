// Real screen recordings on the test session's X server and PulseAudio:
// start, stop, pause, the breadcrumb, and the refusals.
#include "video/recorder.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/telemetry_recorder.h"
#include "support/json.h"
#include "test_window.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Repaints part of a window with changing colours from a connection of its
// own, about 30 times a second, so that the screen keeps changing.
class Animator {
 public:
  explicit Animator(std::uint32_t window)
      : thread_([window](std::stop_token stop) {
          xcb_connection_t* c = xcb_connect(nullptr, nullptr);
          xcb_gcontext_t gc = xcb_generate_id(c);
          std::uint32_t colour = 0x204060;
          xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
          for (std::uint32_t i = 0; !stop.stop_requested(); ++i) {
            colour = (i * 0x0F1F2Fu) & 0xFFFFFFu;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            xcb_rectangle_t rect{0, 0, 120, 80};
            xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
            xcb_flush(c);
            std::this_thread::sleep_for(30ms);
          }
          xcb_disconnect(c);
        }) {}

 private:
  std::jthread thread_;
};

struct Probe {
  double video_duration = 0;
  std::string video_codec;
  std::string audio_codec;
  int width = 0;
  int height = 0;
  double duration = 0;
};

std::optional<Probe> ffprobe(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,duration "
      "-show_entries format=duration -of json '" +
      file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  auto json = Json::parse(out, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  Probe probe;
  for (const auto& s : json["streams"]) {
    if (s["codec_type"] == "video") {
      probe.video_codec = s["codec_name"];
      probe.width = s["width"];
      probe.height = s["height"];
      probe.video_duration = std::stod(s["duration"].get<std::string>());
    } else if (s["codec_type"] == "audio") {
      probe.audio_codec = s["codec_name"];
    }
  }
  probe.duration = std::stod(json["format"]["duration"].get<std::string>());
  return probe;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    dir_ = fs::temp_directory_path() / ("zuvor-recorder-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    if (auto w = zuvor::testing::TestWindow::start({.x = 100, .y = 120, .width = 320, .height = 200}))
      window_.emplace(std::move(*w));
    ASSERT_TRUE(window_);
    std::this_thread::sleep_for(200ms);  // let the window manager place it
  }
  void TearDown() override {
    if (is_video_recording()) (void)stop_windows_recording();
    fs::remove_all(dir_);
  }
  fs::path breadcrumb() const { return dir_ / kRecordingStateFile; }

  // Records for `seconds`, checking the breadcrumb on the way.
  Result<StoppedRecording> record(const VideoScope& scope, const RecordingAudioOptions& audio,
                                  std::chrono::milliseconds length) {
    auto started = start_windows_recording(dir_, scope, audio);
    if (!started) return fail(started.error());
    EXPECT_TRUE(is_video_recording());
    auto state = decode_persisted_state(read_text(breadcrumb()));
    EXPECT_TRUE(state) << "no breadcrumb while recording";
    if (state) {
      EXPECT_EQ(state->with_audio, audio.has_audio());
    }
    std::this_thread::sleep_for(length);
    auto stopped = stop_windows_recording();
    EXPECT_FALSE(is_video_recording());
    if (stopped) {
      EXPECT_FALSE(fs::exists(breadcrumb()));
      if (state) {
        EXPECT_EQ(state->path, stopped->path);
      }
    }
    return stopped;
  }

  fs::path dir_;
  std::optional<zuvor::testing::TestWindow> window_;
  zuvor::testing::TelemetryRecorder telemetry_;
};

struct ScopeCase {
  const char* name;
  VideoScope scope;
  int width;
  int height;
};

TEST_F(RecorderTest, ThreeSecondsOfEachTargetWithoutAudio) {
  const ScopeCase cases[] = {
      {"fullscreen", FullscreenScope{}, 1920, 1080},
      {"region over the window, odd size", RegionScope{90, 110, 301, 201}, 300, 200},
      {"window", WindowScope{window_->id()}, 320, 200},
  };
  Animator animator(window_->id());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stopped = record(c.scope, {}, 3s);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GT(stopped->size_bytes, 8192u);
    // Wall time from the start to the end of the stop, which includes the
    // finalize and the remux: slower on a loaded machine, never shorter.
    EXPECT_GE(stopped->duration_ms, 3000u);
    EXPECT_LT(stopped->duration_ms, 10'000u);
    auto probe = ffprobe(stopped->path);
    ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "");
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_NEAR(probe->duration, 3.0, 0.5);
  }
}

TEST_F(RecorderTest, StillScreenWithAudioKeepsItsLengthThroughRepeats) {
  RecordingAudioOptions audio;
  audio.microphone = true;
  auto stopped = record(FullscreenScope{}, audio, 3s);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  // The video track: the first frame and the pump's repeats up to the stop.
  EXPECT_NEAR(probe->video_duration, 3.0, 0.5);
}

TEST_F(RecorderTest, PauseAndResume) {
  EXPECT_EQ(pause_video_recording().error(), "Not recording");
  EXPECT_EQ(resume_video_recording().error(), "Not recording");
  Animator animator(window_->id());
  ASSERT_TRUE(start_windows_recording(dir_, WindowScope{window_->id()}, {}));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(pause_video_recording());
  ASSERT_TRUE(pause_video_recording());
  EXPECT_TRUE(is_video_paused());
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(resume_video_recording());
  EXPECT_FALSE(is_video_paused());
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(pause_video_recording());
  auto stopped = stop_windows_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(is_video_paused());
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->video_codec, "h264");
}

TEST_F(RecorderTest, StopWithoutAnyFrameAnswersNoFramesCaptured) {
  // An unmapped window shows nothing, so no frame ever comes.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_unmap_window(c, window_->id());
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(start_windows_recording(dir_, WindowScope{window_->id()}, {}));
  std::this_thread::sleep_for(500ms);
  auto stopped = stop_windows_recording();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "no frames captured");
  EXPECT_FALSE(is_video_recording());
  EXPECT_EQ(saves_in_flight.load(), 0u);
  EXPECT_FALSE(fs::exists(breadcrumb()));
  EXPECT_TRUE(fs::is_empty(dir_ / kRecordingsFolder));
  EXPECT_GE(telemetry_.failure_count("windows_zero_frames"), 1u);
}

TEST_F(RecorderTest, RefusalsShareIdAndStopWithoutRecording) {
  EXPECT_EQ(stop_windows_recording().error(), "Not recording");
  EXPECT_EQ(set_recording_share_id("x").error(), "No recording is active");
  saves_in_flight.fetch_add(1);
  EXPECT_EQ(start_windows_recording(dir_, FullscreenScope{}, {}).error(), kSaveInFlightError);
  saves_in_flight.fetch_sub(1);
  EXPECT_FALSE(fs::exists(dir_)) << "a refused start touched the disk";

  Animator animator(window_->id());
  ASSERT_TRUE(start_windows_recording(dir_, FullscreenScope{}, {}));
  saves_in_flight.fetch_add(1);  // both hold: the active recording wins
  EXPECT_EQ(start_windows_recording(dir_, FullscreenScope{}, {}).error(), "A recording is already in progress");
  saves_in_flight.fetch_sub(1);
  ASSERT_TRUE(set_recording_share_id("first"));
  ASSERT_TRUE(set_recording_share_id("second"));
  EXPECT_EQ(decode_persisted_state(read_text(breadcrumb()))->share_id, "second");
  fs::remove(breadcrumb());
  EXPECT_TRUE(set_recording_share_id("third").error().starts_with("read recording state: "));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(stop_windows_recording());
}

TEST_F(RecorderTest, BreadcrumbOfAnUnrecoveredRecordingIsNeverOverwritten) {
  fs::create_directories(dir_ / kRecordingsFolder);
  const fs::path earlier = dir_ / kRecordingsFolder / "zuvor-1.mp4";
  std::ofstream(earlier) << "half a recording";
  const std::string pending = encode_persisted_state({earlier.string(), 1, false, std::string("share")});
  std::ofstream(breadcrumb()) << pending;

  auto refused = start_windows_recording(dir_, FullscreenScope{}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "interrupted recording not recovered yet: " + earlier.string());
  EXPECT_EQ(read_text(breadcrumb()), pending);
  EXPECT_FALSE(is_video_recording());

  // Once its file is gone there is nothing left to offer: the start goes on.
  fs::remove(earlier);
  Animator animator(window_->id());
  ASSERT_TRUE(start_windows_recording(dir_, FullscreenScope{}, {}));
  EXPECT_NE(decode_persisted_state(read_text(breadcrumb()))->path, earlier.string());
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(stop_windows_recording());
}

}  // namespace
}  // namespace zuvor::video
