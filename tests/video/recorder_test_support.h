// Shared by the screen-recorder tests: a fixture that records on the test
// session's X server and PulseAudio, a client that keeps the screen
// changing, and ffprobe/ffmpeg readings of the files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"
#include "telemetry/telemetry_recorder.h"
#include "test_window.h"
#include "video/recorder.h"

namespace zuvor::video::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Repaints part of a window with changing colours from a connection of its
// own every 10 ms, faster than the capture's 30 grabs a second, so that
// every grab finds a changed screen.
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
            std::this_thread::sleep_for(10ms);
          }
          xcb_disconnect(c);
        }) {}

 private:
  std::jthread thread_;
};

struct Probe {
  std::string video_codec;
  std::string audio_codec;
  int width = 0;
  int height = 0;
  double duration = 0;
  double video_end = 0;
  double audio_duration = 0;
  long video_frames = 0;
};

// ffprobe's stdout (stderr to the null device); absent when it failed.
inline std::optional<std::string> run_ffprobe(const std::string& args, const fs::path& file) {
  const std::string command = "ffprobe -v error " + args + " '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The times of the video stream's pictures, in seconds, in file order.
inline std::optional<std::vector<double>> video_frame_times(const fs::path& file) {
  auto out = run_ffprobe("-select_streams v:0 -show_entries packet=pts_time -of csv=p=0", file);
  if (!out) return std::nullopt;
  std::vector<double> times;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

inline std::optional<Probe> ffprobe(const fs::path& file) {
  auto out = run_ffprobe(
      "-count_packets -show_entries stream=codec_type,codec_name,width,height,duration,nb_read_packets "
      "-show_entries format=duration -of json",
      file);
  if (!out) return std::nullopt;
  auto json = Json::parse(*out, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  Probe probe;
  for (const auto& s : json["streams"]) {
    if (s["codec_type"] == "video") {
      probe.video_codec = s["codec_name"];
      probe.width = s["width"];
      probe.height = s["height"];
      probe.video_frames = std::stol(s["nb_read_packets"].get<std::string>());
    } else if (s["codec_type"] == "audio") {
      probe.audio_codec = s["codec_name"];
      probe.audio_duration = std::stod(s["duration"].get<std::string>());
    }
  }
  probe.duration = std::stod(json["format"]["duration"].get<std::string>());
  // Where the pictures end: the last frame's time plus one frame at 30 a
  // second. The stream's own duration is not used because the remux leaves
  // the last frame without a duration and the muxer then gives it the gap
  // before it (a quarter second on a still screen).
  auto times = video_frame_times(file);
  if (!times) return std::nullopt;
  double last = 0;
  for (double time : *times) last = std::max(last, time);
  probe.video_end = last + 1.0 / 30;
  return probe;
}

// What an ffmpeg command line prints on standard output, or nothing when it
// fails.
inline std::optional<std::vector<std::uint8_t>> ffmpeg_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  char buf[65536];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.insert(out.end(), buf, buf + n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The last frame of the file as RGB rows (width × 3 bytes each).
inline std::optional<std::vector<std::uint8_t>> last_frame_rgb(const fs::path& file, int width, int height) {
  auto out =
      ffmpeg_output("ffmpeg -v error -sseof -0.5 -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const std::size_t frame = std::size_t(width) * height * 3;
  if (!out || out->size() < frame) return std::nullopt;
  // The last half second comes out frame after frame; the last one is the
  // tail.
  return std::vector<std::uint8_t>(out->end() - static_cast<std::ptrdiff_t>(frame), out->end());
}

// The first frame of the file as RGB rows (width × 3 bytes each).
inline std::optional<std::vector<std::uint8_t>> first_frame_rgb(const fs::path& file, int width, int height) {
  auto out =
      ffmpeg_output("ffmpeg -v error -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  if (!out || out->size() != std::size_t(width) * height * 3) return std::nullopt;
  return out;
}

inline std::string read_text(const fs::path& path) {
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

  // Records for `length`, checking the breadcrumb on the way. `take_s_`: the
  // seconds from the start's return to the stop's call, which the file
  // covers; `stop_returned_s_`: from the start's call to the stop's return,
  // the most the file can hold (the capture delivers its first frame while
  // the start is still on its way back, on a loaded machine a good part of
  // a second before it returns).
  Result<StoppedRecording> record(const VideoScope& scope, const RecordingAudioOptions& audio,
                                  std::chrono::milliseconds length, const std::function<void()>& meanwhile = {}) {
    const auto called = std::chrono::steady_clock::now();
    auto started = start_windows_recording(dir_, scope, audio);
    if (!started) return fail(started.error());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(is_video_recording());
    auto state = decode_persisted_state(read_text(breadcrumb()));
    EXPECT_TRUE(state) << "no breadcrumb while recording";
    if (state) {
      EXPECT_EQ(state->with_audio, audio.has_audio());
    }
    if (meanwhile) meanwhile();
    std::this_thread::sleep_until(began + length);
    take_s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto stopped = stop_windows_recording();
    stop_returned_s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - called).count();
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
  double take_s_ = 0;
  double stop_returned_s_ = 0;
  std::optional<zuvor::testing::TestWindow> window_;
  zuvor::testing::TelemetryRecorder telemetry_;
};

// How far a track's length may be from the take's: the first frame comes a
// grab after the start, and the last repeat lands when the stop finishes.
constexpr double kLengthTolerance_s = 0.3;

// A file's timeline starts at its first captured frame, which the recorder
// does not report, and a machine under load has delivered that frame up to
// three quarters of a second after the start returned on two cores running
// the whole suite, 1.03 s with the suite at twice the cores beside a busy
// loop on each. This is a real time margin: the check is there for a
// still-screen file that lost its repeats, which lasts one frame (a few
// hundredths of a second), far below a take less this.
constexpr double kFirstFrameLatency_s = 1.5;

// A track that runs from the first frame to the stop, for a take stopped
// `take_s` after its start returned, whose stop returned `stop_returned_s`
// after the start was called:
// the last repeat lands when the capture has closed, which a loaded machine
// can make a second after the stop's call.
inline ::testing::AssertionResult covers_take(double length_s, double take_s, double stop_returned_s) {
  if (length_s <= stop_returned_s + kLengthTolerance_s && length_s >= take_s - kFirstFrameLatency_s)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "a track of " << length_s << " s for a take of " << take_s
                                       << " s whose stop returned at " << stop_returned_s << " s";
}

}  // namespace zuvor::video::testing
