// The capture session on the real X server of the test session: frames
// only when the picture changed, and the closed callback when the window
// goes away.
#include "platform/capture/capture_session.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_window.h"

namespace zuvor::platform::capture {
namespace {

using namespace std::chrono_literals;

// Written by the handler and polled by the test thread, hence the atomics. It is held through a
// shared_ptr, so the numbers can still be read after the session has dropped its handler.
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
    // Compared before last_time is overwritten. Equal times pass, and the flag is never cleared,
    // so one step back at any point shows at the end.
    if (frame.time < counts_->last_time.load()) counts_->time_went_back = true;
    counts_->last_time = frame.time;
    counts_->width = frame.width;
    counts_->height = frame.height;
    // Raised last, so a test that sees the new count also sees the size stored for that frame.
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

// Polls every 10 ms. The extra done() at the end catches a condition that came true during the
// last sleep.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// xcb buffers requests, and the server handles those of one connection in order. Waiting for the
// reply to a harmless query therefore means the drawing before it has been processed. The reply is
// malloc'ed and belongs to the caller.
void sync_and_disconnect(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// Fills a rectangle of another client's window from a connection of our own.
void paint(std::uint32_t window, std::uint32_t colour) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
  xcb_rectangle_t rect{10, 10, 50, 50};
  xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
  xcb_free_gc(c, gc);
  sync_and_disconnect(c);
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  // A skip in SetUp() also keeps the test body from running.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  }
};

TEST_F(CaptureSessionTest, WindowFramesOnlyOnChangeAndClosedWhenDestroyed) {
  auto window = zuvor::testing::TestWindow::start({.width = 200, .height = 120});
  ASSERT_TRUE(window);
  auto counts = std::make_shared<Counts>();
  SessionSettings settings;
  settings.item = {ItemKind::window, window->id()};
  settings.capture_cursor = false;
  auto session = CaptureSession::start(settings, [counts]() -> Result<std::unique_ptr<FrameHandler>> {
    return std::make_unique<CountingHandler>(counts);
  });
  ASSERT_TRUE(session) << session.error();

  // The first frame comes without any painting; it is the baseline of 1 for the counts that
  // follow.
  ASSERT_TRUE(wait_for([&] { return counts->frames >= 1; }, 2s));
  EXPECT_EQ(counts->width, 200u);
  EXPECT_EQ(counts->height, 120u);
  // A still window gives no further frames.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(counts->frames, 1);

  for (std::uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
    // Read after the previous round has settled, so with one frame per fill the count goes from 1
    // to 2, 3 and 4.
    const int before = counts->frames;
    paint(window->id(), colour);
    EXPECT_TRUE(wait_for([&] { return counts->frames == before + 1; }, 1s)) << "no frame after painting";
    std::this_thread::sleep_for(200ms);
    // The wait above ends as soon as the count fits; looking again after 200 ms catches a surplus
    // frame from the same fill.
    EXPECT_EQ(counts->frames, before + 1);
  }
  EXPECT_FALSE(counts->time_went_back);

  window.reset();
  EXPECT_TRUE(wait_for([&] { return counts->closed == 1; }, 3s));
  EXPECT_TRUE((*session)->halted());
  EXPECT_TRUE((*session)->stop());
  // stop() after the window has gone succeeds and must not report the closing a second time.
  EXPECT_EQ(counts->closed, 1);
}

TEST_F(CaptureSessionTest, HandlerErrorsComeBackFromStopAndFactoryErrorsFromStart) {
  auto window = zuvor::testing::TestWindow::start();
  ASSERT_TRUE(window);
  SessionSettings on_window;
  on_window.item = {ItemKind::window, window->id()};
  auto refused =
      CaptureSession::start(on_window, []() -> Result<std::unique_ptr<FrameHandler>> { return fail("no writer"); });
  ASSERT_FALSE(refused);
  // start() puts its own prefix before the factory's text.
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
  // The first frame makes the handler fail, and that alone has to halt the session; stop() is
  // called only afterwards, to collect the error.
  ASSERT_TRUE(wait_for([&] { return (*session)->halted(); }, 2s));
  auto stopped = (*session)->stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "capture thread failed: write failed");
}

TEST_F(CaptureSessionTest, MonitorOfUnknownHandleDoesNotStart) {
  SessionSettings settings;
  settings.item = {ItemKind::monitor, 0xFFFFFFF0u};
  // The factory must not run at all: the monitor has to be looked up before a handler is made, or
  // a handler would be created for nothing.
  auto session = CaptureSession::start(settings, []() -> Result<std::unique_ptr<FrameHandler>> {
    ADD_FAILURE() << "factory ran for a missing monitor";
    return fail("unreachable");
  });
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("capture thread: ")) << session.error();
}

// Pixels are 4 bytes in the order B, G, R, X, so a channel sits at (y * 4 + x) * 4 + c. Every byte
// starts at 100, which makes untouched pixels easy to tell.
TEST(CursorDrawing, BlendsPremultipliedAndClipsAtEdges) {
  std::vector<std::uint8_t> picture(4 * 4 * 4, 100);
  // 2x2 cursor: opaque white, half-transparent black (premultiplied), clear, opaque red.
  const std::uint32_t cursor[4] = {0xFFFFFFFFu, 0x80000000u, 0x00000000u, 0xFFFF0000u};
  draw_cursor(picture.data(), 16, 4, 4, cursor, 2, 2, 3, 3);  // only (3,3) lands
  EXPECT_EQ(picture[(3 * 4 + 3) * 4 + 0], 255);
  // The parts of the cursor beyond the edge are dropped, not shifted back inside, so the neighbour
  // at (2,2) keeps its 100.
  EXPECT_EQ(picture[(2 * 4 + 2) * 4 + 0], 100);
  draw_cursor(picture.data(), 16, 4, 4, cursor, 2, 2, 0, 0);
  // Alpha 0x80 is 128, which leaves 255 - 128 = 127 parts of the picture: 0 + 100 * 127 / 255 = 49
  // in whole numbers.
  EXPECT_EQ(picture[(0 * 4 + 1) * 4 + 0], 100 * 127 / 255);  // half black over 100
  EXPECT_EQ(picture[(1 * 4 + 0) * 4 + 0], 100);              // transparent: unchanged
  EXPECT_EQ(picture[(1 * 4 + 1) * 4 + 2], 255);              // red lands in R (third byte)
  EXPECT_EQ(picture[(1 * 4 + 1) * 4 + 0], 0);
}

}  // namespace
}  // namespace zuvor::platform::capture
