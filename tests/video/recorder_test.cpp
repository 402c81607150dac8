// Real screen recordings on the test session's X server and PulseAudio:
// each target, a still screen with audio, a window that moves, the monitor
// and the window rectangle that recordings share with screenshots, start,
// stop, pause, the breadcrumb, an earlier take left by a crash or a failed
// stop, and the refusals.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>

#include "audio_only/process.h"
#include "capture/listing.h"
#include "capture/screenshots.h"
#include "capture/webp_decode.h"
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
using testing::covers_take;
using testing::ffprobe;
using testing::first_frame_rgb;
using testing::last_frame_rgb;
using testing::read_text;
using testing::RecorderTest;

// The test window as the window picker lists it, and where its own pixels
// lie inside that rectangle (the frame's decorations around them), once the
// window manager has framed it: it sets the frame a moment after mapping.
struct ListedWindow {
  capture::WindowInfo info;
  int client_x = 0;
  int client_y = 0;
};
std::optional<ListedWindow> listed_window(std::uint32_t id) {
  auto layer = platform::display::X11Display::open();
  if (!layer) return std::nullopt;
  for (int i = 0; i < 250 && !(*layer)->extended_frame_bounds(id); ++i) std::this_thread::sleep_for(20ms);
  auto windows = capture::enumerate_windows(**layer);
  if (!windows) return std::nullopt;
  for (const auto& info : *windows) {
    if (info.id != id) continue;
    const auto own = (*layer)->window_rect(id);
    const auto frame = (*layer)->extended_frame_bounds(id).value_or(own.value_or(platform::display::Rect{}));
    if (!own) return std::nullopt;
    return ListedWindow{info, own->left - frame.left, own->top - frame.top};
  }
  return std::nullopt;
}

// The encoder keeps even sizes (4:2:0 H.264), cutting the last odd column or
// row.
int even(std::uint32_t v) { return static_cast<int>(v & ~1u); }

struct ScopeCase {
  const char* name;
  VideoScope scope;
  int width;
  int height;
};

TEST_F(RecorderTest, ThreeSecondsOfEachTargetWithoutAudio) {
  const auto listed = listed_window(window_->id());
  ASSERT_TRUE(listed) << "the test window is not listed";
  const ScopeCase cases[] = {
      {"fullscreen", FullscreenScope{}, 1920, 1080},
      {"region over the window, odd size", RegionScope{90, 110, 301, 201}, 300, 200},
      {"window, at its listed size", WindowScope{window_->id()}, even(listed->info.width), even(listed->info.height)},
  };
  Animator animator(window_->id());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stopped = record(c.scope, {}, 3s);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GT(stopped->size_bytes, 8192u);
    auto probe = ffprobe(stopped->path);
    ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
    // The length told is where the pictures end, whatever the stop's
    // finish and remux took.
    constexpr double kOneFrameAndRounding_s = 0.05;
    EXPECT_NEAR(stopped->duration_ms / 1000.0, probe->video_end, kOneFrameAndRounding_s);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "");
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_TRUE(covers_take(probe->duration, take_s_, stop_returned_s_));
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
  EXPECT_TRUE(covers_take(probe->video_end, take_s_, stop_returned_s_));
  EXPECT_TRUE(covers_take(probe->audio_duration, take_s_, stop_returned_s_));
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
  EXPECT_TRUE(covers_take(probe->video_end, take_s_, stop_returned_s_));
  EXPECT_TRUE(covers_take(probe->duration, take_s_, stop_returned_s_));
  // A repeat at least every 750 ms once the first frame is half a second old.
  EXPECT_GE(probe->video_frames, 3);
}

// Mean absolute difference of an RGB picture (`width` pixels a row, `bytes`
// bytes a pixel) from the test window's 320 × 200 pattern, which starts at
// (`at_x`, `at_y`) in it, over the part the animator leaves alone and the
// picture holds.
double difference_from_pattern(const std::uint8_t* rgb, int width, int height, int bytes, int at_x = 0, int at_y = 0) {
  double sum = 0;
  long count = 0;
  for (int y = 90; y < 200 && at_y + y < height; ++y) {
    for (int x = 0; x < 320 && at_x + x < width; ++x) {
      std::uint8_t want[3];
      zuvor::testing::pattern_rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), want);
      const std::uint8_t* got = rgb + (std::size_t(at_y + y) * width + at_x + x) * bytes;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(got[c]) - int(want[c]));
      count += 3;
    }
  }
  return count == 0 ? 255.0 : sum / static_cast<double>(count);
}

TEST_F(RecorderTest, WindowRecordingFollowsTheWindowAcrossTheScreen) {
  const auto listed = listed_window(window_->id());
  ASSERT_TRUE(listed) << "the test window is not listed";
  const int width = even(listed->info.width);
  const int height = even(listed->info.height);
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
  EXPECT_EQ(probe->width, width);
  EXPECT_EQ(probe->height, height);
  // Still the window's own picture inside its frame after it moved, not
  // what lies where it was (H.264 leaves a small difference).
  auto last = last_frame_rgb(stopped->path, width, height);
  ASSERT_TRUE(last) << "could not decode the last frame";
  EXPECT_LT(difference_from_pattern(last->data(), width, height, 3, listed->client_x, listed->client_y), 12.0);
}

// A window's recording, its screenshot and its entry in the window picker
// cover one rectangle: the frame, decorations included, with the window's
// own pixels at the same place inside it.
TEST_F(RecorderTest, WindowRecordingScreenshotAndListingShareTheFrameRectangle) {
  const auto listed = listed_window(window_->id());
  ASSERT_TRUE(listed) << "the test window is not listed";
  auto shot = capture::grab_window_image(window_->id());
  ASSERT_TRUE(shot) << capture::capture_error_display(shot.error());
  const auto picture = capture::testing::decode(*shot);
  EXPECT_EQ(picture.width, static_cast<int>(listed->info.width));
  EXPECT_EQ(picture.height, static_cast<int>(listed->info.height));
  // Lossy WebP blurs the pattern's colours more than H.264 does; pixels a
  // title bar's height off would differ by far more.
  EXPECT_LT(difference_from_pattern(picture.rgba.data(), picture.width, picture.height, 4, listed->client_x,
                                    listed->client_y),
            20.0);

  auto stopped = record(WindowScope{window_->id()}, {}, 1500ms);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->width, even(listed->info.width));
  EXPECT_EQ(probe->height, even(listed->info.height));
  auto first = first_frame_rgb(stopped->path, probe->width, probe->height);
  ASSERT_TRUE(first) << "could not decode the first frame";
  EXPECT_LT(difference_from_pattern(first->data(), probe->width, probe->height, 3, listed->client_x, listed->client_y),
            12.0);
}

// Windows of one flat colour each on a server, kept while the object lives.
class ColourFills {
 public:
  explicit ColourFills(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ColourFills(const ColourFills&) = delete;
  ColourFills& operator=(const ColourFills&) = delete;
  ~ColourFills() { xcb_disconnect(c_); }

  // `rgb` as 0xRRGGBB; shown once this returns.
  bool add(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t rgb) {
    if (xcb_connection_has_error(c_) != 0) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[] = {rgb, 1};  // background pixel, override-redirect
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return xcb_connection_has_error(c_) == 0;
  }

 private:
  xcb_connection_t* c_;
};

// The share of pixels (`bytes` bytes each, R, G, B first) near `rgb`.
double share_near(const std::uint8_t* pixels, std::size_t count, int bytes, std::uint32_t rgb) {
  constexpr int kTolerance = 40;  // H.264 and lossy WebP move flat colours a little
  std::size_t near = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels + i * bytes;
    if (std::abs(int(p[0]) - int(rgb >> 16 & 0xFF)) <= kTolerance &&
        std::abs(int(p[1]) - int(rgb >> 8 & 0xFF)) <= kTolerance && std::abs(int(p[2]) - int(rgb & 0xFF)) <= kTolerance)
      ++near;
  }
  return count == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(count);
}

// Two monitors side by side, the primary one off the desktop origin and of
// its own size: a full-screen recording without a display id records the
// primary, and the full-screen screenshot takes the same monitor.
TEST_F(RecorderTest, FullscreenRecordsThePrimaryMonitorAsTheScreenshotDoes) {
  if (std::system("command -v xrandr >/dev/null 2>&1") != 0) GTEST_SKIP() << "xrandr is not installed";
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
  // Held open throughout: Xvfb resets, forgetting its monitors, when its
  // last client leaves.
  auto holder = platform::display::X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(holder) << holder.error();
  // A leading "*" marks the monitor primary.
  if (zuvor::testing::run_x_tool(xvfb.display(), "xrandr --setmonitor ZUVOR-LEFT 1200/318x1080/286+0+0 screen") != 0 ||
      zuvor::testing::run_x_tool(xvfb.display(), "xrandr --setmonitor '*ZUVOR-RIGHT' 720/190x480/127+1200+0 none") != 0)
    GTEST_SKIP() << "Xvfb refused the monitors";
  constexpr std::uint32_t kLeftRgb = 0xE02020;
  constexpr std::uint32_t kRightRgb = 0x2040E0;
  ColourFills fills(xvfb.display());
  ASSERT_TRUE(fills.add(0, 0, 1200, 1080, kLeftRgb));
  ASSERT_TRUE(fills.add(1200, 0, 720, 1080, kRightRgb));
  zuvor::testing::DisplayOverride on_private(xvfb.display());

  auto stopped = record(FullscreenScope{}, {}, 1500ms);
  ASSERT_TRUE(stopped) << stopped.error();
  auto probe = ffprobe(stopped->path);
  ASSERT_TRUE(probe) << "ffprobe refused " << stopped->path;
  EXPECT_EQ(probe->width, 720);
  EXPECT_EQ(probe->height, 480);
  auto first = first_frame_rgb(stopped->path, probe->width, probe->height);
  ASSERT_TRUE(first) << "could not decode the first frame";
  EXPECT_GT(share_near(first->data(), first->size() / 3, 3, kRightRgb), 0.95) << "not the primary monitor's picture";

  auto shot = capture::grab_display_image(std::nullopt);
  ASSERT_TRUE(shot) << capture::capture_error_display(shot.error());
  const auto picture = capture::testing::decode(*shot);
  EXPECT_EQ(picture.width, 720);
  EXPECT_EQ(picture.height, 480);
  EXPECT_GT(share_near(picture.rgba.data(), picture.rgba.size() / 4, 4, kRightRgb), 0.95);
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

// A fragment is cut every 2 s of a changing screen; a loaded machine
// takes longer.
constexpr auto kFragmentTimeout_s = 20s;

// Waits for the recording to hold a whole fragment. A loaded machine may
// take longer than any fixed wait for the first frame, and a stop without
// one answers "no frames captured".
bool wait_for_whole_fragment(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kFragmentTimeout_s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds_a_whole_fragment(file)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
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
  const auto running = decode_persisted_state(read_text(breadcrumb()));
  ASSERT_TRUE(running);
  // The breadcrumb is replaced whole, never rewritten in place: a link to
  // the old one keeps it as it was, and a crash leaves one or the other.
  const std::string before = read_text(breadcrumb());
  fs::create_hard_link(breadcrumb(), dir_ / "before.json");
  ASSERT_TRUE(set_recording_share_id("second"));
  EXPECT_EQ(decode_persisted_state(read_text(breadcrumb()))->share_id, "second");
  EXPECT_EQ(read_text(dir_ / "before.json"), before);
  fs::remove(breadcrumb());
  EXPECT_TRUE(set_recording_share_id("third").error().starts_with("read recording state: "));
  ASSERT_TRUE(wait_for_whole_fragment(running->path));
  auto stopped = stop_windows_recording();
  EXPECT_TRUE(stopped) << stopped.error();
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

class EarlierTakeTest : public RecorderTest {
 protected:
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
    ASSERT_TRUE(wait_for_whole_fragment(running->path));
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
  const std::string& output = child.read_until("started\n", kFragmentTimeout_s);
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
