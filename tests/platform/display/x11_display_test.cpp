#include "platform/display/x11_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/display/capture_exclusion.h"
#include "private_xvfb.h"
#include "test_window.h"

namespace zuvor::platform::display {
namespace {

using zuvor::testing::TestWindow;
using zuvor::testing::TestWindowSpec;

#define SKIP_WITHOUT_DISPLAY()                                        \
  do {                                                                \
    const char* d = std::getenv("DISPLAY");                           \
    if (d == nullptr || *d == '\0') GTEST_SKIP() << "no DISPLAY set"; \
  } while (0)

std::unique_ptr<X11Display> open_display(X11Options options = {}) {
  auto display = X11Display::open(options);
  EXPECT_TRUE(display.has_value()) << display.error();
  return display ? std::move(*display) : nullptr;
}

// Waits until the layer lists `id` (a window manager lists a window a moment
// after it is mapped).
bool wait_listed(X11Display& layer, std::uint32_t id) {
  for (int i = 0; i < 250; ++i) {
    auto windows = layer.top_level_windows();
    if (windows && std::find(windows->begin(), windows->end(), id) != windows->end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every pixel of `image` against the test pattern, with the first mismatch.
// With `at`, the pattern covers only a `w` x `h` part of the image from
// that corner: a window inside its frame.
struct PatternArea {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
::testing::AssertionResult shows_pattern(const RgbaImage& image, std::optional<PatternArea> at = std::nullopt) {
  const PatternArea area = at.value_or(PatternArea{0, 0, image.width, image.height});
  if (area.x + area.w > image.width || area.y + area.h > image.height)
    return ::testing::AssertionFailure() << "the image of " << image.width << "x" << image.height
                                         << " does not hold the window";
  for (std::uint32_t y = 0; y < area.h; ++y) {
    for (std::uint32_t x = 0; x < area.w; ++x) {
      std::uint8_t want[3];
      zuvor::testing::pattern_rgb(x, y, want);
      const std::uint8_t* p = &image.rgba[(std::size_t{y + area.y} * image.width + x + area.x) * 4];
      if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) {
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1])
                                             << "," << int(p[2]) << "," << int(p[3]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(X11Display, MonitorsCoverTheScreen) {
  SKIP_WITHOUT_DISPLAY();
  auto layer = open_display();
  ASSERT_TRUE(layer);
  const auto* screen = layer->connection().screen();
  auto monitors = layer->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u) << "the test desktop has one monitor";
  MonitorHandle m = monitors->front();
  EXPECT_LE(m, 0xFFFFFFFFu);
  EXPECT_EQ(layer->x(m).value(), 0);
  EXPECT_EQ(layer->y(m).value(), 0);
  EXPECT_EQ(layer->width(m).value(), screen->width_in_pixels);
  EXPECT_EQ(layer->height(m).value(), screen->height_in_pixels);
  // Xvfb marks no output primary; the flag must still be readable.
  EXPECT_TRUE(layer->is_primary(m));
  EXPECT_FALSE(layer->device_name(m).value().empty());
  // Xvfb has no EDID: the name falls back to the id.
  EXPECT_EQ(layer->friendly_name(m).value(), "Unknown Monitor " + std::to_string(m));
  EXPECT_EQ(layer->scale_factor(m).value(), 1.0f);
  EXPECT_FALSE(layer->x(m + 1));
}

TEST(X11Display, RootGrabsAgreeWithAndWithoutShm) {
  SKIP_WITHOUT_DISPLAY();
  // A server of its own, with the test window's pattern on it: on the
  // shared one other tests keep drawing between the two grabs.
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
  std::optional<TestWindow> window;
  {
    zuvor::testing::DisplayOverride on_private(xvfb.display());
    if (auto w = TestWindow::start({.x = 0, .y = 0, .width = 320, .height = 240})) window.emplace(std::move(*w));
  }
  ASSERT_TRUE(window);
  auto opened_shm = X11Display::open({.use_shm = true}, xvfb.display().c_str());
  auto opened_plain = X11Display::open({.use_shm = false}, xvfb.display().c_str());
  ASSERT_TRUE(opened_shm && opened_plain);
  auto& shm = *opened_shm;
  auto& plain = *opened_plain;
  EXPECT_FALSE(plain->reader().uses_shm());
  auto a = shm->grab_root(10, 20, 300, 200);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(shm->reader().uses_shm());
  std::vector<std::uint8_t> first(a->data, a->data + std::size_t{a->stride} * a->height);
  // A second grab reuses the segment and sees the same picture.
  auto again = shm->grab_root(10, 20, 300, 200);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->data, a->data);
  auto b = plain->grab_root(10, 20, 300, 200);
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->stride, 300u * 4);
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(first[y * a->stride + x * 4 + c], b->data[y * b->stride + x * 4 + c]) << x << "," << y;
      }
    }
  }
}

TEST(X11Display, GrabsOutsideTheScreenOrMonitorFail) {
  SKIP_WITHOUT_DISPLAY();
  auto layer = open_display();
  ASSERT_TRUE(layer);
  const auto* screen = layer->connection().screen();
  EXPECT_FALSE(layer->grab_root(-1, 0, 10, 10));
  EXPECT_FALSE(layer->grab_root(screen->width_in_pixels - 5, 0, 10, 10));
  EXPECT_FALSE(layer->grab_root(0, 0, 0, 10));
  MonitorHandle m = layer->monitors().value().front();
  auto inside = layer->capture_region(m, 1, 2, 30, 40);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->width, 30u);
  EXPECT_EQ(inside->height, 40u);
  EXPECT_EQ(inside->rgba.size(), 30u * 40 * 4);
  auto outside = layer->capture_region(m, screen->width_in_pixels - 10, 0, 11, 10);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("capture region: ")) << outside.error();
}

class X11Windows : public ::testing::TestWithParam<bool> {};

// Listed by the window manager's list and by the tree walk alike.
TEST_P(X11Windows, TestWindowIsListedWithItsMetadata) {
  SKIP_WITHOUT_DISPLAY();
  auto layer = open_display({.use_ewmh = GetParam()});
  ASSERT_TRUE(layer);
  TestWindowSpec spec;
  spec.title = "Zuvor \xC3\xA9t\xC3\xA9 window";  // UTF-8 survives _NET_WM_NAME
  auto window = TestWindow::start(spec);
  ASSERT_TRUE(window) << "the test client could not show its window";
  ASSERT_TRUE(wait_listed(*layer, window->id()));
  WindowHandle w = window->id();
  EXPECT_TRUE(layer->is_window(w));
  EXPECT_TRUE(layer->is_visible(w));
  EXPECT_FALSE(layer->is_iconic(w));
  EXPECT_FALSE(layer->is_tool_window(w));
  EXPECT_EQ(layer->title(w), spec.title);
  EXPECT_EQ(layer->class_name(w), "ZuvorTest");
  EXPECT_EQ(layer->window_pid(w), static_cast<std::uint32_t>(window->pid()));
  auto exe = layer->process_image_path(layer->window_pid(w));
  ASSERT_TRUE(exe);
  EXPECT_EQ(std::filesystem::path(*exe), std::filesystem::read_symlink("/proc/self/exe"));
  auto rect = layer->window_rect(w);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->right - rect->left, spec.width);
  EXPECT_EQ(rect->bottom - rect->top, spec.height);
  EXPECT_EQ(layer->monitor_from_window(w), layer->monitors().value().front());
  // A frame, where a window manager draws one, surrounds the window.
  if (auto frame = layer->extended_frame_bounds(w)) {
    EXPECT_LE(frame->left, rect->left);
    EXPECT_LE(frame->top, rect->top);
    EXPECT_GE(frame->right, rect->right);
    EXPECT_GE(frame->bottom, rect->bottom);
  }
  EXPECT_FALSE(layer->is_window(0x7FFFFFF0));
  EXPECT_FALSE(layer->window_rect(0x7FFFFFF0));
}

INSTANTIATE_TEST_SUITE_P(Listing, X11Windows, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ewmh" : "TreeWalk"; });

// The frame bounds of a listed window once the window manager has framed
// it (it sets the extents a moment after the window is listed); the
// window's own rectangle when no window manager frames it.
Rect frame_bounds(X11Display& layer, std::uint32_t id) {
  for (int i = 0; i < 250; ++i) {
    if (auto frame = layer.extended_frame_bounds(id)) return *frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return layer.window_rect(id).value_or(Rect{});
}

// Where the test window's own pixels lie in a capture of its frame bounds.
PatternArea window_in_frame(X11Display& layer, std::uint32_t id, const Rect& frame) {
  const Rect own = layer.window_rect(id).value_or(Rect{});
  return PatternArea{static_cast<std::uint32_t>(own.left - frame.left), static_cast<std::uint32_t>(own.top - frame.top),
                     static_cast<std::uint32_t>(own.right - own.left),
                     static_cast<std::uint32_t>(own.bottom - own.top)};
}

// A window's capture is its frame bounds, decorations included, as the
// listing measures it.
TEST(X11Display, CapturesAWindowWithItsFrame) {
  SKIP_WITHOUT_DISPLAY();
  auto layer = open_display();
  ASSERT_TRUE(layer);
  auto window = TestWindow::start();
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_listed(*layer, window->id()));
  const Rect frame = frame_bounds(*layer, window->id());
  const PatternArea own = window_in_frame(*layer, window->id(), frame);
  EXPECT_EQ(own.w, 320u);
  EXPECT_EQ(own.h, 200u);
  auto image = layer->capture_window(window->id());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, static_cast<std::uint32_t>(frame.right - frame.left));
  EXPECT_EQ(image->height, static_cast<std::uint32_t>(frame.bottom - frame.top));
  EXPECT_TRUE(shows_pattern(*image, own));

  // Covered by a second window, it still shows its own pixels.
  TestWindowSpec cover;
  cover.title = "cover";
  cover.x = 150;
  cover.y = 150;
  auto over = TestWindow::start(cover);
  ASSERT_TRUE(over);
  ASSERT_TRUE(wait_listed(*layer, over->id()));
  auto covered = layer->capture_window(window->id());
  ASSERT_TRUE(covered) << covered.error();
  EXPECT_TRUE(shows_pattern(*covered, own));

  EXPECT_FALSE(layer->capture_window(0x7FFFFFF0));
}

TEST(X11Display, DeviceContextStepsReadAWindow) {
  SKIP_WITHOUT_DISPLAY();
  auto layer = open_display();
  ASSERT_TRUE(layer);
  auto window = TestWindow::start();
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_listed(*layer, window->id()));
  // The steps read the frame bounds, as the bitmap is sized from them.
  const Rect frame = frame_bounds(*layer, window->id());
  const PatternArea own = window_in_frame(*layer, window->id(), frame);
  const auto w = static_cast<std::uint32_t>(frame.right - frame.left);
  const auto h = static_cast<std::uint32_t>(frame.bottom - frame.top);
  EXPECT_EQ(layer->get_window_dc(0x7FFFFFF0), nullptr);
  auto dc = layer->get_window_dc(window->id());
  ASSERT_TRUE(dc);
  auto mem = layer->create_compatible_dc(*dc);
  ASSERT_TRUE(mem);
  EXPECT_EQ(layer->create_compatible_bitmap(*dc, 0, 10), nullptr);
  auto bitmap = layer->create_compatible_bitmap(*dc, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  ASSERT_TRUE(bitmap);
  // Nothing selected: nothing to render into.
  EXPECT_FALSE(layer->print_window(window->id(), *mem, kPrintRenderFullContent));
  auto read = [&](std::int32_t lines) {
    std::vector<std::uint8_t> bgra(std::size_t{w} * 4 * h);
    EXPECT_EQ(layer->get_dibits(*mem, *bitmap, lines, bgra.data()), lines);
    RgbaImage image{w, h, std::vector<std::uint8_t>(bgra.size())};
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      image.rgba[i] = bgra[i + 2];
      image.rgba[i + 1] = bgra[i + 1];
      image.rgba[i + 2] = bgra[i];
      image.rgba[i + 3] = bgra[i + 3];
    }
    return image;
  };
  for (std::uint32_t flags : {kPrintRenderFullContent, 0u, kPrintOwnAreaOnly}) {
    auto selection = layer->select_object(*mem, *bitmap);
    ASSERT_TRUE(layer->print_window(window->id(), *mem, flags)) << flags;
    const RgbaImage image = read(static_cast<std::int32_t>(h));
    // Left to itself, a frame leaves out the window inside it, a child.
    if (flags != kPrintOwnAreaOnly || own.w == w) {
      EXPECT_TRUE(shows_pattern(image, own)) << "flags " << flags;
    }
  }
  auto selection = layer->select_object(*mem, *bitmap);
  EXPECT_TRUE(layer->bit_blt(*mem, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), *dc));
}

int run_xrandr(const std::string& display, const std::string& args) {
  return zuvor::testing::run_x_tool(display, "xrandr " + args);
}

TEST(X11Display, SplitScreenListsTwoMonitors) {
  SKIP_WITHOUT_DISPLAY();
  if (std::system("command -v xrandr >/dev/null 2>&1") != 0) GTEST_SKIP() << "xrandr is not installed";
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "could not start a private Xvfb";
  // Held open throughout: Xvfb resets, forgetting the monitors, when its last
  // client leaves.
  auto opened = X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(opened) << opened.error();
  X11Display& layer = **opened;
  // A leading "*" makes the monitor primary: here the one off the origin.
  if (run_xrandr(xvfb.display(), "--setmonitor ZUVOR-LEFT 960/254x1080/286+0+0 screen") != 0 ||
      run_xrandr(xvfb.display(), "--setmonitor '*ZUVOR-RIGHT' 960/254x1080/286+960+0 none") != 0) {
    GTEST_SKIP() << "Xvfb refused the monitors";
  }
  auto monitors = layer.monitor_geometries();
  ASSERT_TRUE(monitors) << monitors.error();
  if (monitors->size() != 2) GTEST_SKIP() << "Xvfb kept " << monitors->size() << " monitors";
  const auto& left = (*monitors)[0].x == 0 ? (*monitors)[0] : (*monitors)[1];
  const auto& right = (*monitors)[0].x == 0 ? (*monitors)[1] : (*monitors)[0];
  EXPECT_EQ(layer.device_name(left.handle).value(), "ZUVOR-LEFT");
  EXPECT_EQ(layer.device_name(right.handle).value(), "ZUVOR-RIGHT");
  EXPECT_EQ(right.x, 960);
  EXPECT_EQ(right.width, 960u);
  EXPECT_EQ(right.height, 1080u);
  EXPECT_TRUE(layer.is_primary(right.handle).value());
  EXPECT_FALSE(layer.is_primary(left.handle).value());
  EXPECT_EQ(primary_or_first_monitor(layer).value(), std::optional{right.handle});
  // Grabs are relative to their monitor.
  auto region = layer.capture_region(right.handle, 900, 0, 60, 10);
  ASSERT_TRUE(region) << region.error();
  EXPECT_FALSE(layer.capture_region(right.handle, 901, 0, 60, 10));
  auto whole = layer.capture_monitor(right.handle);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 960u);
}

TEST(CaptureExclusion, PaintsOutTheWindowExceptWhereWindowsAboveCoverIt) {
  // An 8 × 4 picture of the monitor at (100, 50), rows 40 bytes apart (the
  // last 8 bytes of a row are padding and must stay). The window hangs over
  // the right edge; two windows above it overlap each other.
  constexpr std::uint32_t stride = 40;
  std::vector<std::uint8_t> picture(stride * 4, 0xFF);
  ExcludedArea area{{102, 50, 112, 53}, {{104, 51, 106, 60}, {105, 50, 107, 52}, {0, 0, 1, 1}}};
  paint_out(picture.data(), stride, 8, 4, 100, 50, area);
  // One letter a pixel: '.' painted out, '#' kept.
  const char* want[4] = {"##...##.", "##..###.", "##..##..", "########"};
  for (std::uint32_t y = 0; y < 4; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < 8; ++x) row += picture[y * stride + x * 4] == 0 ? '.' : '#';
    EXPECT_EQ(row, want[y]) << "row " << y;
    for (std::uint32_t b = 32; b < stride; ++b) EXPECT_EQ(picture[y * stride + b], 0xFF) << "padding of row " << y;
  }
  // Entirely off the picture: nothing changes.
  std::vector<std::uint8_t> untouched(stride * 4, 0xFF);
  paint_out(untouched.data(), stride, 8, 4, 100, 50, ExcludedArea{{0, 0, 100, 50}, {}});
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(stride * 4, 0xFF));
  // The registry: a window asks, then withdraws.
  set_excluded_from_capture(0x1234, true);
  set_excluded_from_capture(0x1234, true);
  EXPECT_TRUE(is_excluded_from_capture(0x1234));
  EXPECT_EQ(windows_excluded_from_capture(), std::vector<WindowHandle>{0x1234});
  set_excluded_from_capture(0x1234, false);
  EXPECT_FALSE(is_excluded_from_capture(0x1234));
  EXPECT_TRUE(windows_excluded_from_capture().empty());
}

}  // namespace
}  // namespace zuvor::platform::display
