// Listing and screenshots on the real desktop of $DISPLAY.
#include <gtest/gtest.h>
#include "webp_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "capture/listing.h"
#include "capture/screenshots.h"
#include "platform/display/x11_display.h"
#include "test_window.h"

namespace zuvor::capture {
namespace {

using zuvor::testing::TestWindow;

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in:
// inside a helper it would leave only the helper and the test would run on. The do/while makes it
// a single statement, and an empty DISPLAY counts as unset.
#define SKIP_WITHOUT_DISPLAY()                                        \
  do {                                                                \
    const char* d = std::getenv("DISPLAY");                           \
    if (d == nullptr || *d == '\0') GTEST_SKIP() << "no DISPLAY set"; \
  } while (0)

using testing::decode;
using testing::Decoded;

// Reads the size from the X connection's screen data, not from the monitor listing, so the tests
// have an independent value to compare with. Callers need a reachable display, hence the skip
// check before each call.
std::pair<int, int> screen_size() {
  auto layer = display::X11Display::open().value();
  const auto* screen = layer->connection().screen();
  return {screen->width_in_pixels, screen->height_in_pixels};
}

// Polls because a new window takes a moment to appear in the listing. Each of the 250 tries opens
// a new connection and sleeps 20 ms after a miss, so giving up takes at least 5 s. A failed
// enumeration counts as a miss, and its error is not reported.
std::optional<WindowInfo> find_listed(std::uint32_t id, bool use_ewmh) {
  for (int i = 0; i < 250; ++i) {
    auto layer = display::X11Display::open({.use_ewmh = use_ewmh}).value();
    auto windows = enumerate_windows(*layer);
    if (windows) {
      for (const auto& w : *windows) {
        if (w.id == id) return w;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(X11Capture, MonitorsListedWithTheScreenGeometry) {
  SKIP_WITHOUT_DISPLAY();
  auto [w, h] = screen_size();
  auto json = list_monitors();
  ASSERT_TRUE(json) << json.error();
  // The desktop must have exactly one monitor that fills the screen. The assertion also guards the
  // index below.
  ASSERT_EQ(json->size(), 1u);
  const auto& m = (*json)[0];
  EXPECT_EQ(m["x"], 0);
  EXPECT_EQ(m["y"], 0);
  EXPECT_EQ(m["width"], w);
  EXPECT_EQ(m["height"], h);
  EXPECT_EQ(m["scale_factor"], 1.0);
  EXPECT_EQ(m["name"], "Unknown Monitor " + std::to_string(m["id"].get<std::uint32_t>()));
}

TEST(X11Capture, FullScreenScreenshotIsAnOpaquePicture) {
  SKIP_WITHOUT_DISPLAY();
  auto [w, h] = screen_size();
  auto webp = grab_display_image(std::nullopt);
  ASSERT_TRUE(webp) << capture_error_display(webp.error());
  Decoded d = decode(*webp);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < d.rgba.size(); i += 4) {
    ASSERT_EQ(d.rgba[i + 3], 255) << "pixel " << i / 4;
    // Alpha is left out of the packed value. Two different colours settle the question, so the set
    // stops growing there while the loop goes on checking the alpha of every pixel.
    if (colours.size() < 2) colours.insert(d.rgba[i] | d.rgba[i + 1] << 8 | d.rgba[i + 2] << 16);
  }
  EXPECT_GE(colours.size(), 2u) << "the screenshot is one flat colour";
}

TEST(X11Capture, RegionScreenshotHasTheRegionsSize) {
  SKIP_WITHOUT_DISPLAY();
  auto [w, h] = screen_size();
  // rw and rh are the size asked for, dw and dh the size the decoded picture must have.
  struct Case {
    std::int32_t x, y;
    std::uint32_t rw, rh;
    int dw, dh;
  };
  // The first region ends at 740,410, so the screen must be at least that large to return it
  // uncut. The second asks for 150x80 with only 100 columns and 50 rows left, and a zero size
  // gives one pixel.
  for (auto c : std::vector<Case>{{100, 50, 640, 360, 640, 360},
                                  {w - 100, h - 50, 150, 80, 100, 50},  // cut at the screen's edge
                                  {5, 5, 0, 0, 1, 1}}) {
    auto webp = grab_region_image(c.x, c.y, c.rw, c.rh);
    ASSERT_TRUE(webp) << capture_error_display(webp.error());
    Decoded d = decode(*webp);
    EXPECT_EQ(d.width, c.dw);
    EXPECT_EQ(d.height, c.dh);
  }
  // Starting past the right edge leaves nothing to cut down to, so this is an error and not a
  // smaller picture.
  auto off = grab_region_image(w + 10, 0, 100, 100);
  ASSERT_FALSE(off);
  EXPECT_EQ(capture_error_display(off.error()), "no display found");
}

// The parameter is find_listed's use_ewmh, so the same window must be found with that option on
// and off.
class X11WindowCapture : public ::testing::TestWithParam<bool> {};

TEST_P(X11WindowCapture, TestWindowIsListedAndCapturedById) {
  SKIP_WITHOUT_DISPLAY();
  auto window = TestWindow::start();
  ASSERT_TRUE(window);
  auto layer = display::X11Display::open().value();
  // The window manager sets the frame a moment after it maps the window.
  for (int i = 0; i < 250 && !layer->extended_frame_bounds(window->id()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Must follow the wait for the frame: find_listed returns at the first match, and a size taken
  // earlier could lack the frame that the checks below compare it with.
  auto info = find_listed(window->id(), GetParam());
  ASSERT_TRUE(info) << "the test window is not listed";
  EXPECT_EQ(info->title, "Zuvor test window");
  EXPECT_EQ(info->app_name, "ZuvorTest");  // its WM_CLASS class
  EXPECT_GE(info->width, 320u);
  EXPECT_GE(info->height, 200u);
  EXPECT_TRUE(info->is_on_screen);
  EXPECT_EQ(info->display_id, list_monitors().value()[0]["id"]);

  // The screenshot has the listed size, the frame included: where the
  // window's own pixels begin inside it.
  const auto frame = layer->extended_frame_bounds(window->id()).value_or(layer->window_rect(window->id()).value());
  const auto own = layer->window_rect(window->id()).value();
  ASSERT_EQ(static_cast<std::uint32_t>(frame.right - frame.left), info->width);
  ASSERT_EQ(static_cast<std::uint32_t>(frame.bottom - frame.top), info->height);
  // The offset of the window's own area inside the picture. blue() adds it, so its coordinates
  // count from the window's corner whatever the frame's thickness.
  const int dx = own.left - frame.left, dy = own.top - frame.top;
  auto webp = grab_window_image(window->id());
  ASSERT_TRUE(webp) << capture_error_display(webp.error());
  Decoded d = decode(*webp);
  EXPECT_EQ(d.width, static_cast<int>(info->width));
  EXPECT_EQ(d.height, static_cast<int>(info->height));
  // Lossy, so near the pattern rather than equal: the top-left checker
  // square is blue-free, the one beside it blue.
  auto blue = [&](int x, int y) { return d.rgba[(std::size_t(y + dy) * d.width + x + dx) * 4 + 2]; };
  // Both limits allow 40 levels of compression error, from 0 and from 255.
  EXPECT_LT(blue(8, 8), 40);
  EXPECT_GT(blue(24, 8), 215);

  auto thumb = grab_window_thumbnail(window->id(), 160);
  ASSERT_TRUE(thumb) << capture_error_display(thumb.error());
  Decoded t = decode(*thumb);
  EXPECT_EQ(t.width, 160);
  // The height keeps the listed window's proportions, rounded to the nearest pixel: 324x230 would
  // give 113.58, so 114.
  EXPECT_EQ(t.height, static_cast<int>(std::lround(info->height * 160.0 / info->width)));
}

INSTANTIATE_TEST_SUITE_P(Listing, X11WindowCapture, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ewmh" : "TreeWalk"; });

// A window names its program by its WM_CLASS class, read as Latin-1,
// whether or not it names its process.
TEST(X11Capture, WindowsAreNamedByTheirClassWithOrWithoutAProcess) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    std::string title;
    std::string class_name;
    bool names_its_process;
    std::string app_name;
  };
  for (const Case& c : std::vector<Case>{{"Notes - today", "Notes", false, "Notes"},
                                         {"Caf\xC3\xA9 menu", "Caf\xE9", true, "Caf\xC3\xA9"}}) {
    SCOPED_TRACE(c.title);
    auto window = TestWindow::start({.title = c.title,
                                     .class_name = c.class_name,
                                     .width = 200,
                                     .height = 120,
                                     .names_its_process = c.names_its_process});
    ASSERT_TRUE(window);
    auto info = find_listed(window->id(), true);
    ASSERT_TRUE(info) << "the test window is not listed";
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->app_name, c.app_name);
  }
}

TEST(X11Capture, UnknownWindowFailsAtItsBounds) {
  SKIP_WITHOUT_DISPLAY();
  // X resource ids leave the top three bits clear, and this value sets two of them, so no window
  // can have it. The message prints it in decimal, as 2147483632.
  constexpr std::uint32_t no_window = 0x7FFFFFF0;
  auto r = grab_window_image(no_window);
  ASSERT_FALSE(r);
  EXPECT_EQ(capture_error_display(r.error()),
            "capture failed: window bounds unavailable (hwnd=" + std::to_string(no_window) + ")");
}

TEST(X11Capture, NoXServerIsACaptureFailure) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, since the pointer from getenv may not outlive the unsetenv below.
  std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  auto r = grab_display_image(std::nullopt);
  auto listed = list_windows();
  // Restored before the first assertion: a failing ASSERT returns at once, and later tests in this
  // process would then find no DISPLAY and skip.
  if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(capture_error_display(r.error()), "capture failed: list monitors: connect to X: DISPLAY is not set");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "capture failed: list top-level windows: connect to X: DISPLAY is not set");
}

}  // namespace
}  // namespace zuvor::capture
