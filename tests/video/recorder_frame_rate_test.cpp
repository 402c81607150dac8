// A full-screen recording of a changing screen keeps up with it: about 30
// frames a second. Runs alone (RUN_SERIAL): the rate is a figure of this
// program, not of whatever else the machine is busy with.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "recorder_test_support.h"

namespace zuvor::video {
namespace {

using namespace std::chrono_literals;
using testing::Animator;
using testing::ffprobe;
using testing::kLengthTolerance_s;
using testing::RecorderTest;

// Runnable threads of other programs per processor, just before the
// recording, above which the rate is not judged: a 1080p recording at 30
// frames a second keeps about six threads busy (x264's four frame threads,
// the capture, the X server), so with half the processors taken by others
// it no longer gets the processor time it needs, and the frame count
// measures the machine rather than the recorder.
constexpr double kBusyRunnablePerCpu = 0.5;

// The number of runnable threads now (the fourth field of /proc/loadavg,
// "running/total"), this process's included.
double runnable_now() {
  std::ifstream in("/proc/loadavg");
  double one, five, fifteen;
  std::string running;
  if (!(in >> one >> five >> fifteen >> running)) return 0;
  return std::atof(running.c_str());
}

TEST_F(RecorderTest, FiveSecondsOfAChangingScreenWithAudio) {
  RecordingAudioOptions audio;
  audio.microphone = true;
  // What else runs: this thread, reading, is the one runnable thread of
  // ours.
  double others = 0;
  for (int i = 0; i < 5; ++i) {
    others += std::max(0.0, runnable_now() - 1) / 5;
    std::this_thread::sleep_for(100ms);
  }
  const double others_per_cpu = others / std::max(1u, std::thread::hardware_concurrency());
  Animator animator(window_->id());
  auto stopped = record(FullscreenScope{}, audio, 5s);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  EXPECT_EQ(probe->width, 1920);
  EXPECT_EQ(probe->height, 1080);
  // The take's length, from the start's return to the stop's call, and no
  // more than from the start's call to the stop's return: the sources begin
  // delivering while the start is on its way back, which under load is a
  // good part of a second.
  const auto lasts_the_take = [&](double length_s) {
    return length_s >= take_s_ - kLengthTolerance_s && length_s <= stop_returned_s_ + kLengthTolerance_s;
  };
  EXPECT_PRED1(lasts_the_take, probe->duration) << "take " << take_s_ << " s, stop returned " << stop_returned_s_;
  EXPECT_PRED1(lasts_the_take, probe->video_end) << "take " << take_s_ << " s, stop returned " << stop_returned_s_;
  EXPECT_PRED1(lasts_the_take, probe->audio_duration) << "take " << take_s_ << " s, stop returned " << stop_returned_s_;
  // About 30 a second: each grab finds the screen changed. On a machine that
  // others keep busy only a recording that kept going is asked for.
  if (others_per_cpu > kBusyRunnablePerCpu) {
    std::cout << "[note] other programs kept " << others_per_cpu << " threads per CPU runnable: frame rate not judged ("
              << probe->video_frames << " frames)\n";
    EXPECT_GE(probe->video_frames, 50);
  } else {
    EXPECT_GE(probe->video_frames, 140);
  }
}

}  // namespace
}  // namespace zuvor::video
