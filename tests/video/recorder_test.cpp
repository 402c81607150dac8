// Real screen recordings on the test session's X server and PulseAudio:
// each target, a still screen with audio, a window that moves, start, stop,
// pause, the breadcrumb, an earlier take left by a crash or a failed stop,
// and the refusals.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>

#include "audio_only/process.h"
#include "platform/display/x11_display.h"
#include "private_xvfb.h"
#include "recorder_test_support.h"
#include "video/pending_breadcrumbs.h"
#include "video/recording_files.h"
#include "video/recovery.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Animator;
using testing::ffprobe;
using testing::kLengthTolerance_s;
using testing::last_frame_rgb;
using testing::read_text;
using testing::RecorderTest;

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

TEST_F(RecorderTest, StillScreenWithAudioKeepsBothTracksAtTheTakesLength) {
  RecordingAudioOptions audio;
  audio.microphone = true;
  auto stopped = record(FullscreenScope{}, audio, 3s);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->audio_codec, "aac");
  // The video: the first frame and the pump's repeats up to the stop. The
  // audio: what the source delivered in real time, not what it had rendered
  // ahead (the session's sine source hands over 2 s at a time).
  EXPECT_NEAR(probe->video_end, take_s_, kLengthTolerance_s);
  EXPECT_NEAR(probe->audio_duration, take_s_, kLengthTolerance_s);
  // A repeat at least every 750 ms, so never fewer than 4 samples in 3 s.
  EXPECT_GE(probe->video_frames, 4);
}

// Nothing changes on a private, empty screen, so the capture delivers one
// frame; the pump's repeats and the stop's last repeat carry the picture
// to the stop.
TEST_F(RecorderTest, StillScreenWithoutAudioLastsTheTake) {
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
  // Held open throughout: Xvfb resets when its last client leaves.
  auto holder = platform::display::X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(holder) << holder.error();
  zuvor::testing::DisplayOverride on_private(xvfb.display());
  auto stopped = record(RegionScope{100, 100, 320, 240}, {}, 2s);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->audio_codec, "");
  EXPECT_EQ(probe->width, 320);
  EXPECT_EQ(probe->height, 240);
  EXPECT_NEAR(probe->video_end, take_s_, kLengthTolerance_s);
  EXPECT_NEAR(probe->duration, take_s_, kLengthTolerance_s);
  // A repeat at least every 750 ms once the first frame is half a second old.
  EXPECT_GE(probe->video_frames, 3);
}

// Mean absolute difference of an RGB picture from the test window's
// pattern, over the part the animator leaves alone.
double difference_from_pattern(const std::vector<std::uint8_t>& rgb, int width, int height) {
  double sum = 0;
  long count = 0;
  for (int y = 90; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t want[3];
      zuvor::testing::pattern_rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), want);
      for (int c = 0; c < 3; ++c) sum += std::abs(int(rgb[(std::size_t(y) * width + x) * 3 + c]) - int(want[c]));
      count += 3;
    }
  }
  return sum / static_cast<double>(count);
}

TEST_F(RecorderTest, WindowRecordingFollowsTheWindowAcrossTheScreen) {
  Animator animator(window_->id());
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  auto move_to = [&](std::int32_t x, std::int32_t y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c, window_->id(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  auto stopped = record(WindowScope{window_->id()}, {}, 3s, [&] {
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(150ms);
      move_to(100 + step * 80, 120 + step * 40);
    }
  });
  move_to(100, 120);
  xcb_disconnect(c);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->width, 320);
  EXPECT_EQ(probe->height, 200);
  // Still the window's own picture after it moved, not what lies where it
  // was (H.264 leaves a small difference).
  auto last = last_frame_rgb(stopped->path, 320, 200);
  ASSERT_TRUE(last) << "could not decode the last frame";
  EXPECT_LT(difference_from_pattern(*last, 320, 200), 12.0);
}

TEST_F(RecorderTest, DisplayChangingResolutionMidwayKeepsRecordingAtTheStartSize) {
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
  // Held open throughout: Xvfb resets when its last client leaves.
  auto holder = platform::display::X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(holder) << holder.error();
  if (zuvor::testing::run_x_tool(xvfb.display(),
                                 "xrandr --newmode zuvor720 74.25 1280 1390 1430 1650 720 725 730 750") != 0 ||
      zuvor::testing::run_x_tool(xvfb.display(), "xrandr --addmode screen zuvor720") != 0)
    GTEST_SKIP() << "Xvfb refused a new mode";
  zuvor::testing::DisplayOverride on_private(xvfb.display());
  // A black, still screen without audio: the first frame, the one that the
  // new size brings and the repeats reach the file.
  auto stopped = record(FullscreenScope{}, {}, 2500ms, [&] {
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(zuvor::testing::run_x_tool(xvfb.display(), "xrandr --output screen --mode zuvor720"), 0);
  });
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->width, 1920);
  EXPECT_EQ(probe->height, 1080);
  EXPECT_GE(probe->video_frames, 2) << "no frame after the change";
}

TEST_F(RecorderTest, PauseAndResume) {
  EXPECT_EQ(pause_video_recording().error(), "Not recording");
  EXPECT_EQ(resume_video_recording().error(), "Not recording");
  Animator animator(window_->id());
  ASSERT_TRUE(start_windows_recording(dir_, WindowScope{window_->id()}, {}));
  const auto began = std::chrono::steady_clock::now();
  auto since_start_s = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  std::this_thread::sleep_until(began + 1s);
  ASSERT_TRUE(pause_video_recording());
  const double paused_at_s = since_start_s();
  ASSERT_TRUE(pause_video_recording());
  EXPECT_TRUE(is_video_paused());
  std::this_thread::sleep_until(began + 2500ms);
  const double resumed_at_s = since_start_s();
  ASSERT_TRUE(resume_video_recording());
  EXPECT_FALSE(is_video_paused());
  std::this_thread::sleep_until(began + 3500ms);
  ASSERT_TRUE(pause_video_recording());
  auto stopped = stop_windows_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(is_video_paused());
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->video_codec, "h264");

  // While paused no picture is written: the file's pictures leave a gap as
  // long as the pause. A grab already under way when the pause lands may
  // still be written; otherwise the gap does not depend on when the first
  // picture came, which load can delay.
  constexpr double kGrabInFlight_s = 0.1;
  auto times = testing::video_frame_times(stopped->path);
  ASSERT_TRUE(times);
  std::ranges::sort(*times);
  ASSERT_GE(times->size(), 2u);
  std::size_t gap_end = 1;
  for (std::size_t i = 1; i < times->size(); ++i)
    if ((*times)[i] - (*times)[i - 1] > (*times)[gap_end] - (*times)[gap_end - 1]) gap_end = i;
  const double gap_s = (*times)[gap_end] - (*times)[gap_end - 1];
  EXPECT_GE(gap_s, resumed_at_s - paused_at_s - kGrabInFlight_s)
      << "pictures written while paused (" << paused_at_s << " s to " << resumed_at_s << " s)";
  EXPECT_GE(gap_end, 5u) << "the animation before the pause";
  EXPECT_GE(times->size() - gap_end, 5u) << "the animation after the resume";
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
  // The breadcrumb is replaced whole, never rewritten in place: a link to
  // the old one keeps it as it was, and a crash leaves one or the other.
  const std::string before = read_text(breadcrumb());
  fs::create_hard_link(breadcrumb(), dir_ / "before.json");
  ASSERT_TRUE(set_recording_share_id("second"));
  EXPECT_EQ(decode_persisted_state(read_text(breadcrumb()))->share_id, "second");
  EXPECT_EQ(read_text(dir_ / "before.json"), before);
  fs::remove(breadcrumb());
  EXPECT_TRUE(set_recording_share_id("third").error().starts_with("read recording state: "));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(stop_windows_recording());
}

// Lowers the file size limit of this process to `limit_bytes` for the
// length of a scope: writes past it fail with EFBIG instead of ending the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t limit_bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = limit_bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// Whether the recording holds a whole fragment (a moof and the mdat after
// it): from then on what a crash leaves is a take recovery can make
// playable.
bool holds_a_whole_fragment(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto be = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
  };
  bool moof = false;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = be(at, 4);
    const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
    if (size == 1 && at + 16 <= bytes.size()) size = be(at + 8, 8);
    if (size < 8 || at + size > bytes.size()) break;
    if (type == "mdat" && moof) return true;
    moof = type == "moof";
    at += size;
  }
  return false;
}

class EarlierTakeTest : public RecorderTest {
 protected:
  // A fragment is cut every 2 s of a changing screen; a loaded machine
  // takes longer.
  static constexpr auto kFragmentTimeout = 20s;

  bool wait_for_whole_fragment(const fs::path& file) const {
    const auto deadline = std::chrono::steady_clock::now() + kFragmentTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (holds_a_whole_fragment(file)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The earlier take `first` was left behind with its breadcrumb. A new
  // recording starts and stops; recovery offers the first take whenever no
  // recording runs, also once the new recording is discarded, until the
  // first is discarded too.
  void expect_a_new_recording_keeps_it_offered(const PersistedState& first) {
    auto offered = [&]() -> std::optional<RecoveredRecording> {
      auto outcome = recover_recordings_task(dir_);
      EXPECT_TRUE(outcome) << outcome.error();
      return outcome ? *outcome : std::nullopt;
    };
    ASSERT_TRUE(offered()) << "the first take is offered before the new start";

    ASSERT_TRUE(start_windows_recording(dir_, FullscreenScope{}, {}));
    auto running = decode_persisted_state(read_text(breadcrumb()));
    ASSERT_TRUE(running);
    EXPECT_NE(running->path, first.path);
    EXPECT_FALSE(offered()) << "nothing is offered while a recording runs";
    ASSERT_TRUE(set_recording_share_id("second-share"));
    std::this_thread::sleep_for(500ms);
    auto stopped = stop_windows_recording();
    ASSERT_TRUE(stopped) << stopped.error();

    for (const char* after : {"the stop", "the discard of the new recording"}) {
      SCOPED_TRACE(after);
      auto recovered = offered();
      ASSERT_TRUE(recovered);
      EXPECT_EQ(recovered->path, first.path);
      EXPECT_EQ(recovered->started_at_ms, first.started_at_ms);
      EXPECT_EQ(recovered->draft_share_id, first.share_id);
      EXPECT_EQ(recovered->size_bytes, fs::file_size(first.path));
      discard_video_recording_file(dir_, stopped->path);
    }
    auto probe = ffprobe(first.path);
    ASSERT_TRUE(probe) << "the recovered take does not play";
    EXPECT_GT(probe->video_frames, 0);

    discard_video_recording_file(dir_, first.path);
    EXPECT_FALSE(offered());
    EXPECT_TRUE(fs::is_empty(dir_ / kPendingBreadcrumbsFolder));
  }
};

TEST_F(EarlierTakeTest, AStartAfterAKilledRecordingKeepsItOfferedByRecovery) {
  Animator animator(window_->id());
  audio_only::ChildProcess child({ZUVOR_RECORDER_CHILD, dir_.string()});
  ASSERT_TRUE(child.started()) << std::strerror(child.spawn_error());
  const std::string& output = child.read_until("started\n", kFragmentTimeout);
  ASSERT_NE(output.find("started\n"), std::string::npos) << output;
  auto first = decode_persisted_state(read_text(breadcrumb()));
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for_whole_fragment(first->path));
  child.kill(SIGKILL);
  auto status = child.wait();
  ASSERT_TRUE(status && WIFSIGNALED(*status));

  expect_a_new_recording_keeps_it_offered(*first);
}

TEST_F(EarlierTakeTest, AStartAfterAFailedStopKeepsItOfferedByRecovery) {
  Animator animator(window_->id());
  ASSERT_TRUE(start_windows_recording(dir_, FullscreenScope{}, {}));
  ASSERT_TRUE(set_recording_share_id("first-share"));
  const std::string crumb = read_text(breadcrumb());
  auto first = decode_persisted_state(crumb);
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for_whole_fragment(first->path));
  Result<StoppedRecording> stopped = fail("not stopped");
  {
    // The disk takes nothing more: the finish cannot write the file's end.
    FileSizeLimit full(fs::file_size(first->path));
    stopped = stop_windows_recording();
  }
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().starts_with("finalize fragmented MP4: ")) << stopped.error();
  EXPECT_EQ(read_text(breadcrumb()), crumb) << "a failed stop keeps the breadcrumb";

  expect_a_new_recording_keeps_it_offered(*first);
}

}  // namespace
}  // namespace zuvor::video
