#include "platform/display/x11_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

TEST(CaptureExclusion, AWindowAsksThenWithdraws) {
  set_excluded_from_capture(0x1234, true);
  set_excluded_from_capture(0x1234, true);
  EXPECT_TRUE(is_excluded_from_capture(0x1234));
  EXPECT_EQ(windows_excluded_from_capture(), std::vector<WindowHandle>{0x1234});
  set_excluded_from_capture(0x1234, false);
  EXPECT_FALSE(is_excluded_from_capture(0x1234));
  EXPECT_TRUE(windows_excluded_from_capture().empty());
}

// Keeps a window on the list while it lives.
struct LeftOut {
  explicit LeftOut(std::uint32_t id) : id(id) { set_excluded_from_capture(id, true); }
  ~LeftOut() { set_excluded_from_capture(id, false); }
  std::uint32_t id;
};

// The wallpaper's pixel at (x, y) of the root as B, G, R: a 24 x 24 tile
// of its own colours, so that none of it looks like the windows' pattern.
std::array<std::uint8_t, 3> wallpaper_bgr(std::int32_t x, std::int32_t y) {
  constexpr std::int32_t kTile = 24;
  const auto tx = static_cast<std::uint8_t>(x % kTile);
  const auto ty = static_cast<std::uint8_t>(y % kTile);
  return {static_cast<std::uint8_t>(40 + ty * 3), static_cast<std::uint8_t>(200 - tx * 4),
          static_cast<std::uint8_t>(90 + tx * 2)};
}

// The root's own picture on a private server, as a desktop sets it: a
// wallpaper pixmap (tiled, named in _XROOTPMAP_ID as wallpaper setters do),
// or a solid colour. The connection holds the pixmap while it lives.
class RootBackground {
 public:
  RootBackground(const std::string& display, bool wallpaper) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    if (wallpaper) {
      constexpr std::uint16_t kTile = 24;
      const xcb_pixmap_t tile = xcb_generate_id(c_);
      xcb_create_pixmap(c_, screen->root_depth, tile, screen->root, kTile, kTile);
      const xcb_gcontext_t gc = xcb_generate_id(c_);
      xcb_create_gc(c_, gc, tile, 0, nullptr);
      std::vector<std::uint8_t> pixels(std::size_t{kTile} * kTile * 4);
      for (std::int32_t y = 0; y < kTile; ++y)
        for (std::int32_t x = 0; x < kTile; ++x) {
          const auto bgr = wallpaper_bgr(x, y);
          std::copy(bgr.begin(), bgr.end(), &pixels[(std::size_t(y) * kTile + x) * 4]);
        }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, tile, gc, kTile, kTile, 0, 0, 0, screen->root_depth,
                    static_cast<std::uint32_t>(pixels.size()), pixels.data());
      xcb_free_gc(c_, gc);
      xcb_change_window_attributes(c_, screen->root, XCB_CW_BACK_PIXMAP, &tile);
      const char* name = "_XROOTPMAP_ID";
      auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
      if (atom != nullptr)
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &tile);
      std::free(atom);
    } else {
      const std::uint32_t pixel = kSolid;
      xcb_change_window_attributes(c_, screen->root, XCB_CW_BACK_PIXEL, &pixel);
    }
    xcb_clear_area(c_, 0, screen->root, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  RootBackground(const RootBackground&) = delete;
  RootBackground& operator=(const RootBackground&) = delete;
  ~RootBackground() { xcb_disconnect(c_); }

  // 0xRRGGBB
  static constexpr std::uint32_t kSolid = 0x336699;

 private:
  xcb_connection_t* c_;
};

struct ComposeCase {
  const char* name;
  bool compositor;  // xcompmgr draws the screen
  bool wallpaper;   // else a solid colour
};

class ExclusionComposition : public ::testing::TestWithParam<ComposeCase> {};

// The BGR of a BGRX view at (x, y).
std::array<std::uint8_t, 3> bgr_at(const BgrxView& view, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = view.data + std::size_t(y) * view.stride + std::size_t(x) * 4;
  return {p[0], p[1], p[2]};
}

std::array<std::uint8_t, 3> pattern_bgr(std::int32_t x, std::int32_t y) {
  std::uint8_t rgb[3];
  zuvor::testing::pattern_rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), rgb);
  return {rgb[2], rgb[1], rgb[0]};
}

TEST_P(ExclusionComposition, AWindowLeftOutShowsWhatLiesBelowIt) {
  const ComposeCase& param = GetParam();
  zuvor::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  RootBackground background(xvfb.display(), param.wallpaper);
  std::optional<zuvor::testing::PrivateCompositingManager> compositor;
  if (param.compositor) {
    compositor.emplace(xvfb.display());
    ASSERT_TRUE(compositor->running()) << "xcompmgr did not start";
  }
  // A window with the pattern; the one left out over it and hanging over
  // the bare root on its right; a small one above that.
  constexpr Rect kBelow{100, 100, 500, 400};
  constexpr Rect kLeftOut{300, 200, 600, 450};
  constexpr Rect kAbove{350, 250, 410, 290};
  std::optional<TestWindow> below, left_out, above;
  {
    zuvor::testing::DisplayOverride on_private(xvfb.display());
    for (auto [window, r] : std::initializer_list<std::pair<std::optional<TestWindow>*, Rect>>{
             {&below, kBelow}, {&left_out, kLeftOut}, {&above, kAbove}}) {
      auto w = TestWindow::start({.x = static_cast<std::int16_t>(r.left),
                                  .y = static_cast<std::int16_t>(r.top),
                                  .width = static_cast<std::uint16_t>(r.right - r.left),
                                  .height = static_cast<std::uint16_t>(r.bottom - r.top)});
      ASSERT_TRUE(w) << "test window did not start";
      window->emplace(std::move(*w));
    }
  }
  auto display = X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(display) << display.error();
  X11Display& layer = **display;
  auto holds = [](const Rect& r, std::int32_t x, std::int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  // What lies below the window left out, at (x, y) of the root. The bare
  // root is the wallpaper, or the colour it shows where no window is (a
  // compositing manager without a wallpaper paints its own).
  std::array<std::uint8_t, 3> bare{};
  auto below_it = [&](std::int32_t x, std::int32_t y) {
    if (holds(kAbove, x, y)) return pattern_bgr(x - kAbove.left, y - kAbove.top);
    if (holds(kBelow, x, y)) return pattern_bgr(x - kBelow.left, y - kBelow.top);
    return param.wallpaper ? wallpaper_bgr(x, y) : bare;
  };
  // The window left out shows until then; a compositing manager draws the
  // windows a moment after they map.
  const std::int32_t probe_x = kLeftOut.left + 20, probe_y = kLeftOut.top + 20;
  bool drawn = false;
  for (int i = 0; i < 500 && !drawn; ++i) {
    auto plain = layer.grab_screen(0, 0, 1920, 1080);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(layer.last_grab_composed());
    drawn = bgr_at(*plain, probe_x, probe_y) == pattern_bgr(20, 20) &&
            bgr_at(*plain, kAbove.left + 3, kAbove.top + 3) == pattern_bgr(3, 3);
    bare = bgr_at(*plain, 1900, 1000);
  }
  ASSERT_TRUE(drawn) << "the windows never showed";
  ASSERT_NE(below_it(probe_x, probe_y), pattern_bgr(20, 20)) << "the probe cannot tell the windows apart";
  if (!param.compositor && !param.wallpaper) {
    EXPECT_EQ(bare, (std::array<std::uint8_t, 3>{0x99, 0x66, 0x33}));
  }
  std::vector<std::uint8_t> before;
  {
    auto plain = layer.grab_screen(0, 0, 1920, 1080);
    ASSERT_TRUE(plain) << plain.error();
    before.assign(plain->data, plain->data + std::size_t{plain->stride} * plain->height);
  }

  LeftOut asked(left_out->id());
  auto composed = layer.grab_screen(0, 0, 1920, 1080);
  ASSERT_TRUE(composed) << composed.error();
  EXPECT_TRUE(layer.last_grab_composed());
  // Every pixel of the window's rectangle is what lies below it; every other
  // pixel is what the screen shows.
  std::size_t wrong = 0, changed = 0;
  std::string first;
  for (std::int32_t y = 0; y < 1080; ++y) {
    for (std::int32_t x = 0; x < 1920; ++x) {
      const auto got = bgr_at(*composed, x, y);
      if (holds(kLeftOut, x, y)) {
        if (got != below_it(x, y) && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      } else if (std::memcmp(got.data(), &before[std::size_t(y) * composed->stride + std::size_t(x) * 4], 3) != 0) {
        ++changed;
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first;
  EXPECT_EQ(changed, 0u);

  // Screenshots of the monitor and of a region of it, the same.
  auto monitor = layer.monitors();
  ASSERT_TRUE(monitor && !monitor->empty());
  auto shot = layer.capture_monitor(monitor->front());
  ASSERT_TRUE(shot) << shot.error();
  auto region = layer.capture_region(monitor->front(), 250, 150, 400, 350);
  ASSERT_TRUE(region) << region.error();
  std::size_t shot_wrong = 0, region_wrong = 0;
  for (std::int32_t y = kLeftOut.top; y < kLeftOut.bottom; ++y) {
    for (std::int32_t x = kLeftOut.left; x < kLeftOut.right; ++x) {
      const auto want = below_it(x, y);
      const std::uint8_t* s = &shot->rgba[(std::size_t(y) * shot->width + x) * 4];
      if (std::array<std::uint8_t, 3>{s[2], s[1], s[0]} != want) ++shot_wrong;
      if (x >= 650 || y >= 500) continue;
      const std::uint8_t* r = &region->rgba[(std::size_t(y - 150) * region->width + (x - 250)) * 4];
      if (std::array<std::uint8_t, 3>{r[2], r[1], r[0]} != want) ++region_wrong;
    }
  }
  EXPECT_EQ(shot_wrong, 0u);
  EXPECT_EQ(region_wrong, 0u);

  // A grab beside the window is the plain one.
  auto beside = layer.grab_screen(1000, 600, 200, 200);
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_FALSE(layer.last_grab_composed());

  // The window above moves away: the next grabs follow, and what it left
  // is the window below.
  ASSERT_EQ(
      zuvor::testing::run_x_tool(xvfb.display(), "xdotool windowmove " + std::to_string(above->id()) + " 1300 700"), 0);
  const std::int32_t left_x = kAbove.left + 3, left_y = kAbove.top + 3;
  bool followed = false;
  for (int i = 0; i < 500 && !followed; ++i) {
    auto again = layer.grab_screen(0, 0, 1920, 1080);
    ASSERT_TRUE(again) << again.error();
    followed = bgr_at(*again, left_x, left_y) == pattern_bgr(left_x - kBelow.left, left_y - kBelow.top);
  }
  EXPECT_TRUE(followed) << "the grab kept the window where it was";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ExclusionComposition,
                         ::testing::Values(ComposeCase{"Solid", false, false}, ComposeCase{"Wallpaper", false, true},
                                           ComposeCase{"CompositorSolid", true, false},
                                           ComposeCase{"CompositorWallpaper", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server without Composite cannot keep what a window covers: the window
// stays in the picture, never blackened.
TEST(ExclusionComposition, WithoutCompositeTheWindowStaysInThePicture) {
  zuvor::testing::PrivateXvfb xvfb({"-extension", "Composite"});
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  std::optional<TestWindow> window;
  {
    zuvor::testing::DisplayOverride on_private(xvfb.display());
    if (auto w = TestWindow::start({.x = 200, .y = 200, .width = 100, .height = 80})) window.emplace(std::move(*w));
  }
  ASSERT_TRUE(window);
  auto display = X11Display::open({}, xvfb.display().c_str());
  ASSERT_TRUE(display) << display.error();
  LeftOut asked(window->id());
  auto grab = (*display)->grab_screen(0, 0, 1920, 1080);
  ASSERT_TRUE(grab) << grab.error();
  EXPECT_FALSE((*display)->last_grab_composed());
  for (std::int32_t y = 0; y < 80; y += 7) {
    for (std::int32_t x = 0; x < 100; x += 7) ASSERT_EQ(bgr_at(*grab, 200 + x, 200 + y), pattern_bgr(x, y));
  }
}

}  // namespace
}  // namespace zuvor::platform::display
