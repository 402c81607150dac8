// The capture session on the real X server of the test session and on
// private ones: frames only when the picture changed, the closed callback
// when the window or monitor goes away, a framed window captured with its
// frame, a monitor changing size, the pointer drawn into frames, and
// windows excluded from capture left out.
#include "platform/capture_session/capture_session.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/display/capture_exclusion.h"
#include "platform/display/x11_display.h"
#include "private_xvfb.h"
#include "test_window.h"

namespace zuvor::platform::capture {
namespace {

using namespace std::chrono_literals;

struct Counts {
  std::atomic<int> frames{0};
  std::atomic<int> closed{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
  std::atomic<std::int64_t> last_time{0};
  std::atomic<bool> time_went_back{false};
};

class CountingHandler final : public FrameHandler {
 public:
  explicit CountingHandler(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
  Status on_frame(const Frame& frame) override {
    if (frame.time < counts_->last_time.load()) counts_->time_went_back = true;
    counts_->last_time = frame.time;
    counts_->width = frame.width;
    counts_->height = frame.height;
    ++counts_->frames;
    return {};
  }
  Status on_closed() override {
    ++counts_->closed;
    return {};
  }

 private:
  std::shared_ptr<Counts> counts_;
};

// Keeps a copy of every frame's picture (the latest) and its size.
struct Pictures {
  std::mutex mutex;
  std::vector<std::uint8_t> bgrx;  // width × 4 bytes a row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int frames = 0;
  int closed = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;

  int frame_count() {
    std::lock_guard lock(mutex);
    return frames;
  }
  int closed_count() {
    std::lock_guard lock(mutex);
    return closed;
  }
  // B, G, R of the latest picture at (x, y); black outside it.
  std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) {
    std::lock_guard lock(mutex);
    if (x >= width || y >= height) return {0, 0, 0};
    const std::uint8_t* p = &bgrx[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

class CopyingHandler final : public FrameHandler {
 public:
  explicit CopyingHandler(std::shared_ptr<Pictures> pictures) : pictures_(std::move(pictures)) {}
  Status on_frame(const Frame& frame) override {
    std::lock_guard lock(pictures_->mutex);
    pictures_->width = frame.width;
    pictures_->height = frame.height;
    pictures_->bgrx.resize(std::size_t{frame.width} * frame.height * 4);
    for (std::uint32_t y = 0; y < frame.height; ++y)
      std::memcpy(&pictures_->bgrx[std::size_t{y} * frame.width * 4], frame.data + std::size_t{y} * frame.stride,
                  std::size_t{frame.width} * 4);
    ++pictures_->frames;
    if (pictures_->sizes.empty() || pictures_->sizes.back() != std::pair{frame.width, frame.height})
      pictures_->sizes.emplace_back(frame.width, frame.height);
    return {};
  }
  Status on_closed() override {
    std::lock_guard lock(pictures_->mutex);
    ++pictures_->closed;
    return {};
  }

 private:
  std::shared_ptr<Pictures> pictures_;
};

Result<std::unique_ptr<CaptureSession>> start_copying(const SessionSettings& settings,
                                                      std::shared_ptr<Pictures> pictures) {
  return CaptureSession::start(settings, [pictures]() -> Result<std::unique_ptr<FrameHandler>> {
    return std::make_unique<CopyingHandler>(pictures);
  });
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

void sync_and_disconnect(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// Fills a rectangle of another client's window from a connection of our own
// to `display` ($DISPLAY when null).
void paint(std::uint32_t window, std::uint32_t colour, const char* display = nullptr,
           xcb_rectangle_t rect = {10, 10, 50, 50}) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
  xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
  xcb_free_gc(c, gc);
  sync_and_disconnect(c);
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  }
};

TEST_F(CaptureSessionTest, HandlerErrorsComeBackFromStopAndFactoryErrorsFromStart) {
  auto window = zuvor::testing::TestWindow::start();
  ASSERT_TRUE(window);
  SessionSettings on_window;
  on_window.item = {ItemKind::window, window->id()};
  auto refused =
      CaptureSession::start(on_window, []() -> Result<std::unique_ptr<FrameHandler>> { return fail("no writer"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "capture handler: no writer");
  class Failing final : public FrameHandler {
   public:
    Status on_frame(const Frame&) override { return fail("write failed"); }
    Status on_closed() override { return {}; }
  };
  SessionSettings settings;
  settings.item = {ItemKind::window, window->id()};
  auto session = CaptureSession::start(
      settings, []() -> Result<std::unique_ptr<FrameHandler>> { return std::make_unique<Failing>(); });
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for([&] { return (*session)->halted(); }, 2s));
  auto stopped = (*session)->stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "capture thread failed: write failed");
}

TEST_F(CaptureSessionTest, MonitorOfUnknownHandleDoesNotStart) {
  SessionSettings settings;
  settings.item = {ItemKind::monitor, 0xFFFFFFF0u};
  auto session = CaptureSession::start(settings, []() -> Result<std::unique_ptr<FrameHandler>> {
    ADD_FAILURE() << "factory ran for a missing monitor";
    return fail("unreachable");
  });
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("capture thread: ")) << session.error();
}

// A private server of our own: no window manager, no other test's windows
// or pointer moves, a black screen, and monitors we may change.
class PrivateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (xvfb_.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
    // Held open throughout: Xvfb resets, forgetting its monitors, when its
    // last client leaves.
    auto opened = display::X11Display::open({}, xvfb_.display().c_str());
    ASSERT_TRUE(opened) << opened.error();
    layer_ = std::move(*opened);
  }

  // The handle of the monitor named `name`, 0 when none.
  std::uint64_t monitor_named(const std::string& name) {
    auto monitors = layer_->monitor_geometries();
    if (!monitors) return 0;
    for (const auto& m : *monitors)
      if (layer_->device_name(m.handle).value_or("") == name) return m.handle;
    return 0;
  }
  std::uint64_t first_monitor() {
    auto monitors = layer_->monitor_geometries();
    return monitors && !monitors->empty() ? monitors->front().handle : 0;
  }
  SessionSettings on_monitor(std::uint64_t handle, bool cursor) {
    SessionSettings settings;
    settings.item = {ItemKind::monitor, handle};
    settings.capture_cursor = cursor;
    settings.display_name = xvfb_.display().c_str();
    return settings;
  }
  int xrandr(const std::string& args) { return zuvor::testing::run_x_tool(xvfb_.display(), "xrandr " + args); }

  zuvor::testing::PrivateXvfb xvfb_;
  std::unique_ptr<display::X11Display> layer_;
};

// Alone on the screen, so that nothing but the test changes the picture.
TEST_F(PrivateServerTest, WindowFramesOnlyOnChangeAndClosedWhenDestroyed) {
  std::optional<zuvor::testing::TestWindow> window;
  {
    zuvor::testing::DisplayOverride on_private(xvfb_.display());
    if (auto w = zuvor::testing::TestWindow::start({.width = 200, .height = 120})) window.emplace(std::move(*w));
  }
  ASSERT_TRUE(window);
  auto counts = std::make_shared<Counts>();
  SessionSettings settings;
  settings.item = {ItemKind::window, window->id()};
  settings.capture_cursor = false;
  settings.display_name = xvfb_.display().c_str();
  auto session = CaptureSession::start(settings, [counts]() -> Result<std::unique_ptr<FrameHandler>> {
    return std::make_unique<CountingHandler>(counts);
  });
  ASSERT_TRUE(session) << session.error();

  ASSERT_TRUE(wait_for([&] { return counts->frames >= 1; }, 2s));
  EXPECT_EQ(counts->width, 200u);
  EXPECT_EQ(counts->height, 120u);
  // A still window gives no further frames.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(counts->frames, 1);

  for (std::uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
    const int before = counts->frames;
    paint(window->id(), colour, xvfb_.display().c_str());
    EXPECT_TRUE(wait_for([&] { return counts->frames == before + 1; }, 1s)) << "no frame after painting";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(counts->frames, before + 1);
  }
  EXPECT_FALSE(counts->time_went_back);

  window.reset();
  EXPECT_TRUE(wait_for([&] { return counts->closed == 1; }, 3s));
  EXPECT_TRUE((*session)->halted());
  EXPECT_TRUE((*session)->stop());
  EXPECT_EQ(counts->closed, 1);
}

// Under a window manager a window is captured with its frame, the rectangle
// the window listing gives and a window screenshot takes, with its own
// pixels at their place inside; covered, it still shows them, and moved,
// the capture goes with it.
TEST_F(PrivateServerTest, FramedWindowIsCapturedWithItsFrameCoveredAndMoved) {
  zuvor::testing::PrivateWindowManager window_manager(xvfb_.display());
  if (!window_manager.running()) GTEST_SKIP() << "openbox did not start";
  const char* on = xvfb_.display().c_str();
  std::optional<zuvor::testing::TestWindow> window;
  std::optional<zuvor::testing::TestWindow> cover;
  {
    zuvor::testing::DisplayOverride on_private(xvfb_.display());
    if (auto w = zuvor::testing::TestWindow::start({.x = 100, .y = 100, .width = 320, .height = 200}))
      window.emplace(std::move(*w));
  }
  ASSERT_TRUE(window);
  const std::uint32_t id = window->id();
  // The window manager frames the window a moment after it is mapped.
  ASSERT_TRUE(wait_for([&] { return layer_->extended_frame_bounds(id).has_value(); }, 5s)) << "never framed";
  const display::Rect frame = *layer_->extended_frame_bounds(id);
  const display::Rect own = layer_->window_rect(id).value();
  ASSERT_NE(frame, own) << "the frame adds nothing around the window";
  const auto frame_w = static_cast<std::uint32_t>(frame.right - frame.left);
  const auto frame_h = static_cast<std::uint32_t>(frame.bottom - frame.top);
  // The window's own pixels inside the picture.
  const auto dx = static_cast<std::uint32_t>(own.left - frame.left);
  const auto dy = static_cast<std::uint32_t>(own.top - frame.top);
  auto pattern = [](std::uint32_t x, std::uint32_t y) {
    std::uint8_t rgb[3];
    zuvor::testing::pattern_rgb(x, y, rgb);
    return std::array<std::uint8_t, 3>{rgb[2], rgb[1], rgb[0]};  // as B, G, R
  };
  auto shot = layer_->capture_window(id);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, frame_w);
  EXPECT_EQ(shot->height, frame_h);

  auto pictures = std::make_shared<Pictures>();
  SessionSettings settings;
  settings.item = {ItemKind::window, id};
  settings.capture_cursor = false;
  settings.display_name = on;
  auto session = start_copying(settings, pictures);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for([&] { return pictures->frame_count() >= 1; }, 3s));
  {
    std::lock_guard lock(pictures->mutex);
    EXPECT_EQ(pictures->width, frame_w);
    EXPECT_EQ(pictures->height, frame_h);
  }
  EXPECT_EQ(pictures->at(dx + 30, dy + 40), pattern(30, 40));
  EXPECT_EQ(pictures->at(dx + 250, dy + 150), pattern(250, 150));

  // Another window over part of it: what is painted there still shows.
  {
    zuvor::testing::DisplayOverride on_private(xvfb_.display());
    if (auto w = zuvor::testing::TestWindow::start({.title = "cover", .x = 250, .y = 180, .width = 300, .height = 200}))
      cover.emplace(std::move(*w));
  }
  ASSERT_TRUE(cover);
  ASSERT_TRUE(wait_for([&] { return layer_->extended_frame_bounds(cover->id()).has_value(); }, 5s));
  const display::Rect over = layer_->window_rect(cover->id()).value();
  const auto lx = static_cast<std::int16_t>(over.left + 20 - own.left);
  const auto ly = static_cast<std::int16_t>(over.top + 20 - own.top);
  ASSERT_TRUE(lx > 0 && ly > 0 && lx + 20 < 320 && ly + 20 < 200) << "the cover is not over the window";
  paint(id, 0x00FF00u, on, {lx, ly, 20, 20});
  EXPECT_TRUE(wait_for(
      [&] {
        return pictures->at(dx + lx + 10, dy + ly + 10) == std::array<std::uint8_t, 3>{0, 255, 0};
      },
      3s))
      << "the covered part is not the window's own";

  // Moved (the window manager moves the frame), it is still the picture.
  xcb_connection_t* c = xcb_connect(on, nullptr);
  const std::uint32_t to[] = {700, 500};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
  sync_and_disconnect(c);
  ASSERT_TRUE(wait_for([&] { return layer_->window_rect(id).value_or(own).left >= 650; }, 5s)) << "never moved";
  paint(id, 0x0000FFu, on, {10, 10, 20, 20});
  EXPECT_TRUE(wait_for(
      [&] {
        return pictures->at(dx + 15, dy + 15) == std::array<std::uint8_t, 3>{255, 0, 0};
      },
      3s))
      << "no picture of the window after it moved";
  EXPECT_EQ(pictures->at(dx + 250, dy + 150), pattern(250, 150));
  {
    std::lock_guard lock(pictures->mutex);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{frame_w, frame_h}};
    EXPECT_EQ(pictures->sizes, sizes);
    EXPECT_EQ(pictures->closed, 0);
  }
  EXPECT_TRUE((*session)->stop());
}

TEST_F(PrivateServerTest, MonitorChangingSizeGoesOnAtTheNewSizeAndEndsWhenRemoved) {
  if (std::system("command -v xrandr >/dev/null 2>&1") != 0) GTEST_SKIP() << "xrandr is not installed";
  if (xrandr("--newmode zuvor720 74.25 1280 1390 1430 1650 720 725 730 750") != 0 ||
      xrandr("--addmode screen zuvor720") != 0)
    GTEST_SKIP() << "Xvfb refused a new mode";
  const std::uint64_t handle = first_monitor();
  ASSERT_NE(handle, 0u);
  auto pictures = std::make_shared<Pictures>();
  auto session = start_copying(on_monitor(handle, false), pictures);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for([&] { return pictures->frame_count() >= 1; }, 3s));

  // A new resolution: the screen stays black and still, yet the new size
  // brings a frame, and only frames of that size follow.
  ASSERT_EQ(xrandr("--output screen --mode zuvor720"), 0);
  EXPECT_TRUE(wait_for(
      [&] {
        std::lock_guard lock(pictures->mutex);
        return pictures->width == 1280 && pictures->height == 720;
      },
      5s))
      << "no frame at the new size";
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(pictures->mutex);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{1920, 1080}, {1280, 720}};
    EXPECT_EQ(pictures->sizes, sizes);
    EXPECT_EQ(pictures->closed, 0);
  }
  EXPECT_FALSE((*session)->halted());
  EXPECT_TRUE((*session)->stop());

  // A monitor that is removed closes the item and ends delivery.
  if (xrandr("--setmonitor ZUVOR-A 640/169x480/127+0+0 screen") != 0) GTEST_SKIP() << "Xvfb refused the monitor";
  const std::uint64_t added = monitor_named("ZUVOR-A");
  ASSERT_NE(added, 0u);
  auto on_added = std::make_shared<Pictures>();
  auto second = start_copying(on_monitor(added, false), on_added);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(wait_for([&] { return on_added->frame_count() >= 1; }, 3s));
  EXPECT_EQ(on_added->width, 640u);
  ASSERT_EQ(xrandr("--delmonitor ZUVOR-A"), 0);
  EXPECT_TRUE(wait_for([&] { return on_added->closed_count() == 1; }, 5s));
  EXPECT_TRUE((*second)->halted());
  EXPECT_TRUE((*second)->stop());
}

TEST_F(PrivateServerTest, PointerIsDrawnIntoFramesWhereItIs) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::uint64_t handle = first_monitor();
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(zuvor::testing::run_x_tool(xvfb_.display(), "xdotool mousemove 500 400"), 0);
  // The bounding box of the pixels that are not black, on a black screen.
  auto lit_box = [](Pictures& p) {
    std::lock_guard lock(p.mutex);
    std::array<std::int64_t, 5> box{p.width, p.height, -1, -1, 0};  // left, top, right, bottom, count
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const std::uint8_t* px = &p.bgrx[(std::size_t{y} * p.width + x) * 4];
        if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
        box = {std::min<std::int64_t>(box[0], x), std::min<std::int64_t>(box[1], y), std::max<std::int64_t>(box[2], x),
               std::max<std::int64_t>(box[3], y), box[4] + 1};
      }
    return box;
  };

  for (bool cursor : {true, false}) {
    SCOPED_TRACE(cursor ? "with the cursor" : "without the cursor");
    auto pictures = std::make_shared<Pictures>();
    auto session = start_copying(on_monitor(handle, cursor), pictures);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(wait_for([&] { return pictures->frame_count() >= 1; }, 3s));
    const auto box = lit_box(*pictures);
    if (cursor) {
      // X's default pointer: a small drawn shape about its hot spot.
      EXPECT_GT(box[4], 10) << "no pointer in the frame";
      EXPECT_GE(box[0], 500 - 32);
      EXPECT_GE(box[1], 400 - 32);
      EXPECT_LE(box[2], 500 + 32);
      EXPECT_LE(box[3], 400 + 32);
      // Moving the pointer alone makes a new frame, with the pointer there.
      const int before = pictures->frame_count();
      ASSERT_EQ(zuvor::testing::run_x_tool(xvfb_.display(), "xdotool mousemove 1200 700"), 0);
      EXPECT_TRUE(wait_for([&] { return pictures->frame_count() > before; }, 3s));
      const auto moved = lit_box(*pictures);
      EXPECT_GE(moved[0], 1200 - 32);
      EXPECT_LE(moved[2], 1200 + 32);
      ASSERT_EQ(zuvor::testing::run_x_tool(xvfb_.display(), "xdotool mousemove 500 400"), 0);
    } else {
      EXPECT_EQ(box[4], 0) << "pixels lit without a pointer";
    }
    EXPECT_TRUE((*session)->stop());
  }
}

TEST_F(PrivateServerTest, ExcludedWindowIsLeftOutOfMonitorGrabsComposedFromWhatLiesBelow) {
  std::optional<zuvor::testing::TestWindow> under;
  std::optional<zuvor::testing::TestWindow> left_out;
  std::optional<zuvor::testing::TestWindow> above;
  {
    zuvor::testing::DisplayOverride on_private(xvfb_.display());
    if (auto w = zuvor::testing::TestWindow::start({.x = 50, .y = 50, .width = 400, .height = 300}))
      under.emplace(std::move(*w));
    if (auto w = zuvor::testing::TestWindow::start({.x = 100, .y = 100, .width = 300, .height = 200}))
      left_out.emplace(std::move(*w));
    if (auto w = zuvor::testing::TestWindow::start({.x = 300, .y = 200, .width = 200, .height = 150}))
      above.emplace(std::move(*w));
  }
  ASSERT_TRUE(under && left_out && above);
  const std::uint64_t handle = first_monitor();
  ASSERT_NE(handle, 0u);
  struct Excluded {
    std::uint32_t id;
    ~Excluded() { display::set_excluded_from_capture(id, false); }
  } excluded{left_out->id()};
  display::set_excluded_from_capture(left_out->id(), true);

  auto pictures = std::make_shared<Pictures>();
  auto session = start_copying(on_monitor(handle, false), pictures);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for([&] { return pictures->frame_count() >= 1; }, 3s));
  // The pattern at a window's local (x, y), as B, G, R.
  auto pattern = [](std::uint32_t x, std::uint32_t y) {
    std::uint8_t rgb[3];
    zuvor::testing::pattern_rgb(x, y, rgb);
    return std::array<std::uint8_t, 3>{rgb[2], rgb[1], rgb[0]};
  };
  // Where the window left out shows: the window below it.
  EXPECT_EQ(pictures->at(100 + 30, 100 + 30), pattern(50 + 30, 50 + 30));
  EXPECT_EQ(pictures->at(100 + 250, 100 + 50), pattern(50 + 250, 50 + 50));
  ASSERT_NE(pattern(30, 30), pattern(80, 80));
  // The window above it stays, also where it overlaps the one left out.
  EXPECT_EQ(pictures->at(300 + 30, 200 + 40), pattern(30, 40));
  EXPECT_EQ(pictures->at(300 + 150, 200 + 120), pattern(150, 120));

  // Withdrawn: the window comes back into the next frame.
  display::set_excluded_from_capture(left_out->id(), false);
  EXPECT_TRUE(wait_for([&] { return pictures->at(100 + 30, 100 + 30) == pattern(30, 30); }, 3s))
      << "the window did not come back";
  EXPECT_TRUE((*session)->stop());
}

TEST(CursorDrawing, BlendsPremultipliedAndClipsAtEdges) {
  std::vector<std::uint8_t> picture(4 * 4 * 4, 100);
  // 2x2 cursor: opaque white, half-transparent black (premultiplied), clear, opaque red.
  const std::uint32_t cursor[4] = {0xFFFFFFFFu, 0x80000000u, 0x00000000u, 0xFFFF0000u};
  draw_cursor(picture.data(), 16, 4, 4, cursor, 2, 2, 3, 3);  // only (3,3) lands
  EXPECT_EQ(picture[(3 * 4 + 3) * 4 + 0], 255);
  EXPECT_EQ(picture[(2 * 4 + 2) * 4 + 0], 100);
  draw_cursor(picture.data(), 16, 4, 4, cursor, 2, 2, 0, 0);
  EXPECT_EQ(picture[(0 * 4 + 1) * 4 + 0], 100 * 127 / 255);  // half black over 100
  EXPECT_EQ(picture[(1 * 4 + 0) * 4 + 0], 100);              // transparent: unchanged
  EXPECT_EQ(picture[(1 * 4 + 1) * 4 + 2], 255);              // red lands in R (third byte)
  EXPECT_EQ(picture[(1 * 4 + 1) * 4 + 0], 0);
}

}  // namespace
}  // namespace zuvor::platform::capture
