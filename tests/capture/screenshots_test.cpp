/*
 * Checks which pixels are grabbed when a region, a display or a window is asked for, and how they
 * are scaled and encoded. The region and display tests read the grabs the fake monitors recorded,
 * which show the chosen display and physical rectangle, and the region test also decodes the WebP
 * to compare its size. The window tests tell the two roads apart by the log of the fake windows:
 * it stays empty for a listed window and otherwise holds the device-context steps and releases in
 * order. Resizing, encoding and the byte swap are tested directly on small buffers.
 */
#include "capture/screenshots.h"

#include <gtest/gtest.h>
#include "webp_decode.h"

#include "fake_layers.h"

namespace zuvor::capture {
namespace {

using testing::FakeMonitor;
using testing::FakeMonitors;
using testing::FakeWindow;
using testing::FakeWindows;

using testing::decode;
using testing::Decoded;

// A primary 1920x1080 display at the origin, and a 3840x2160 one at scale
// 1.5 to its right.
FakeMonitors two_displays() {
  FakeMonitors layer;
  FakeMonitor primary;
  primary.handle = 0x10;
  primary.primary = true;
  FakeMonitor big;
  big.handle = 0x20;
  big.scale = 1.5f;
  // This is a physical position. Divided by the scale it is 1280, and the logical size is
  // 2560x1440, so in logical coordinates this display spans 1280 to 3840 and overlaps the primary
  // one between 1280 and 1920.
  big.x = 1920;
  big.width = 3840;
  big.height = 2160;
  layer.list = {primary, big};
  return layer;
}

// The region x, y, w, h is in logical coordinates of the whole desk; rx, ry, rw, rh is the
// expected grab in physical pixels, counted from the chosen display's own corner.
struct RegionCase {
  const char* what;
  std::int32_t x, y;
  std::uint32_t w, h;
  display::MonitorHandle monitor;
  std::uint32_t rx, ry, rw, rh;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RegionCase& c, std::ostream* out) { *out << c.what; }

class RegionMapping : public ::testing::TestWithParam<RegionCase> {};

// Exactly one grab is expected, even for a region that touches both displays. The decoded size
// must equal the grabbed one, so nothing is scaled after the grab.
TEST_P(RegionMapping, ChoosesTheDisplayAndItsPhysicalRectangle) {
  const auto& c = GetParam();
  FakeMonitors layer = two_displays();
  auto webp = grab_region_image(layer, c.x, c.y, c.w, c.h);
  ASSERT_TRUE(webp) << capture_error_display(webp.error());
  ASSERT_EQ(layer.grabs.size(), 1u);
  const auto& g = layer.grabs.front();
  EXPECT_EQ(g.monitor, c.monitor);
  EXPECT_EQ(g.x, c.rx);
  EXPECT_EQ(g.y, c.ry);
  EXPECT_EQ(g.w, c.rw);
  EXPECT_EQ(g.h, c.rh);
  Decoded d = decode(*webp);
  EXPECT_EQ(d.width, int(c.rw));
  EXPECT_EQ(d.height, int(c.rh));
}

// The region's centre chooses the display. For 2000,100 400x300 it is 2200,250, which only the
// second display holds: (2000 - 1280) * 1.5 = 1080, 100 * 1.5 = 150, and the size becomes 600x450.
// The centre 1500,500 lies on both, so the first in the list is taken. From 3500,1200 the grab
// starts at 3330,1800 and is cut to 3840 - 3330 = 510 by 2160 - 1800 = 360. A start left of the
// display moves to 0 while the width stays 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionMapping,
    ::testing::Values(RegionCase{"on the scaled display", 2000, 100, 400, 300, 0x20, 1080, 150, 600, 450},
                      RegionCase{"on both: first wins", 1300, 300, 400, 400, 0x10, 1300, 300, 400, 400},
                      RegionCase{"cut at the edges", 3500, 1200, 400, 300, 0x20, 3330, 1800, 510, 360},
                      RegionCase{"empty is one pixel", 10, 10, 0, 0, 0x10, 10, 10, 1, 1},
                      RegionCase{"left of the origin is clamped", -50, 0, 100, 100, 0x10, 0, 0, 100, 100}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The centres are -450,-450, then 5050,50 beyond the right end at 3840, and 150,1550 below the
// primary display. None falls on a display, and the nearest one is not used instead.
TEST(RegionImage, NoDisplayFound) {
  FakeMonitors layer = two_displays();
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-500, -500}, {5000, 0}, {100, 1500}}) {
    auto r = grab_region_image(layer, x, y, 100, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(capture_error_display(r.error()), "no display found");
  }
  FakeMonitors empty;
  EXPECT_EQ(grab_region_image(empty, 0, 0, 10, 10).error(), CaptureError::no_display());
  FakeMonitors zero = two_displays();
  zero.list[0].width = std::nullopt;  // its logical rectangle is empty: nothing holds the centre
  EXPECT_EQ(grab_region_image(zero, 10, 10, 10, 10).error(), CaptureError::no_display());
  // A failed listing must stay distinct from an empty one: it is reported as a capture failure
  // with the layer's message, not as a missing display.
  FakeMonitors broken;
  broken.list_error = "RandR: gone";
  EXPECT_EQ(capture_error_display(grab_region_image(broken, 0, 0, 10, 10).error()),
            "capture failed: list monitors: RandR: gone");
}

// Grabs are recorded in call order, so entry i belongs to the i-th call. An id that matches no
// display is not an error.
TEST(DisplayImage, ChoosesByIdElsePrimaryElseFirst) {
  FakeMonitors layer = two_displays();
  ASSERT_TRUE(grab_display_image(layer, 0x20));
  ASSERT_TRUE(grab_display_image(layer, 0x99));  // no such display: the primary
  ASSERT_TRUE(grab_display_image(layer, std::nullopt));
  ASSERT_EQ(layer.grabs.size(), 3u);
  EXPECT_EQ(layer.grabs[0].monitor, 0x20u);
  EXPECT_EQ(layer.grabs[1].monitor, 0x10u);
  EXPECT_EQ(layer.grabs[2].monitor, 0x10u);
  EXPECT_TRUE(layer.grabs[0].whole);

  // Unmarked and unreadable are treated alike here, so no display counts as primary and the first
  // in the list is chosen.
  layer.list[0].primary = false;
  layer.list[1].primary = std::nullopt;
  EXPECT_EQ(pick_primary_monitor(layer).value(), 0x10u);
  FakeMonitors empty;
  EXPECT_EQ(capture_error_display(grab_display_image(empty, std::nullopt).error()), "no display found");
}

// The fake window is capturable by default, so its pixels come from capture_window, with the
// 800x600 size of its rectangle.
TEST(WindowPixels, ListedWindowsComeFromTheLayer) {
  FakeWindows layer;
  FakeWindow w;
  w.handle = 0x3'0000'0010ull;  // matched by its low 32 bits
  layer.list = {w};
  auto image = grab_window_pixels(layer, 0x10, "tag");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 800u);
  EXPECT_TRUE(layer.log.empty()) << "no device-context step for a listed window";
}

TEST(WindowPixels, DeviceContextRoadAndItsFailures) {
  FakeWindows layer;
  FakeWindow w;
  w.handle = 0x55;
  // Keeps the window off the capturable list while its bounds can still be read, which is the
  // condition for the device-context road.
  w.capturable = false;
  w.rect = display::Rect{0, 0, 4, 3};
  layer.list = {w};

  auto image = grab_window_pixels(layer, 0x55, "tag");
  ASSERT_TRUE(image) << capture_error_display(image.error());
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 3u);
  // B, G, R, A = 1, 2, 3, 4 arrives as R, G, B, A.
  EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 4),
            (std::vector<std::uint8_t>{3, 2, 1, 4}));
  // The first print succeeds, so no other flags are tried. Releases run in reverse order of
  // acquisition; the bitmap must be selected out before it is deleted, because GDI does not allow
  // deleting a bitmap that is still selected into a device context.
  EXPECT_EQ(layer.log, (std::vector<std::string>{"print 2", "getdibits", "select back", "delete bitmap",
                                                 "delete memory dc", "release window dc"}));

  // The log is compared as a whole, so the entries of the first grab have to go.
  layer.log.clear();
  layer.print_fails = true;
  layer.blt_fails = true;
  auto failed = grab_window_pixels(layer, 0x55, "tag");
  EXPECT_EQ(capture_error_display(failed.error()), "capture failed: PrintWindow/BitBlt failed (hwnd=85)");
  // The print is tried with flags 2, 0 and 4 before the copy. After the last failure no pixels are
  // read, but all four resources are still released in the same order.
  EXPECT_EQ(layer.log, (std::vector<std::string>{"print 2", "print 0", "print 4", "bitblt", "select back",
                                                 "delete bitmap", "delete memory dc", "release window dc"}));

  // Each step is a plain function that breaks one thing, paired with the error expected for it.
  // The hwnd in the texts is decimal: 0x55 is 85.
  struct Step {
    void (*set)(FakeWindows&);
    const char* text;
  };
  for (auto [set, text] : std::vector<Step>{
           {[](FakeWindows& l) { l.dc_fails = true; }, "capture failed: GetWindowDC failed (hwnd=85)"},
           {[](FakeWindows& l) { l.memory_fails = true; }, "capture failed: CreateCompatibleDC failed (hwnd=85)"},
           {[](FakeWindows& l) { l.bitmap_fails = true; }, "capture failed: CreateCompatibleBitmap failed (hwnd=85)"},
           {[](FakeWindows& l) { l.dibits_fails = true; }, "capture failed: GetDIBits failed (hwnd=85)"},
           {[](FakeWindows& l) {
              // Left equals right, so the width is 0 while the height is 4; one empty side is
              // enough to refuse the window.
              l.list[0].rect = display::Rect{5, 5, 5, 9};
            },
            "capture failed: empty window bounds (hwnd=85)"}}) {
    // A new layer for each step keeps earlier failure switches from deciding the result.
    FakeWindows fresh;
    fresh.list = {w};
    set(fresh);
    auto r = grab_window_pixels(fresh, 0x55, "tag");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(capture_error_display(r.error()), text);
  }

  auto unknown = grab_window_pixels(layer, 12345, "tag");
  EXPECT_EQ(capture_error_display(unknown.error()), "capture failed: window bounds unavailable (hwnd=12345)");
  // The earlier print failure is still switched on, yet the listing's error is the one reported,
  // because the capturable windows are asked for first.
  layer.list_error = "no client list";
  EXPECT_EQ(capture_error_display(grab_window_pixels(layer, 0x55, "tag").error()),
            "capture failed: list windows: no client list");
}

TEST(WindowThumbnail, Sizes) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t max_dim;
    int tw, th;
  };
  // The longer side is brought down to the limit: 1600x900 at 320 is a factor of 0.2 and gives
  // 320x180. A window within the limit is not enlarged. For 1000x3 at 100 the height would be 0.3
  // and is raised to 1, and a limit of 0 also ends at 1x1.
  for (auto c : std::vector<Case>{
           {1600, 900, 320, 320, 180}, {300, 200, 320, 300, 200}, {1000, 3, 100, 100, 1}, {50, 40, 0, 1, 1}}) {
    FakeWindows layer;
    FakeWindow w;
    w.rect = display::Rect{0, 0, c.w, c.h};
    layer.list = {w};
    auto webp = grab_window_thumbnail(layer, static_cast<std::uint32_t>(w.handle), c.max_dim);
    ASSERT_TRUE(webp) << capture_error_display(webp.error());
    Decoded d = decode(*webp);
    EXPECT_EQ(d.width, c.tw) << c.w << "x" << c.h << " max " << c.max_dim;
    EXPECT_EQ(d.height, c.th) << c.w << "x" << c.h << " max " << c.max_dim;
  }
}

TEST(ResizeTriangle, KeepsAFlatColourAndAverages) {
  display::RgbaImage flat{8, 6, std::vector<std::uint8_t>(8 * 6 * 4)};
  for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
    flat.rgba[i] = 200;
    flat.rgba[i + 1] = 10;
    flat.rgba[i + 2] = 99;
    flat.rgba[i + 3] = 255;
  }
  // Eight columns to three is not a whole ratio, so source pixels count in part. A flat colour
  // survives exactly only if the weights of each output pixel add up to one.
  auto small = resize_triangle(flat, 3, 2);
  ASSERT_EQ(small.rgba.size(), 3u * 2 * 4);
  for (std::size_t i = 0; i < small.rgba.size(); i += 4) {
    EXPECT_EQ(small.rgba[i], 200);
    EXPECT_EQ(small.rgba[i + 1], 10);
    EXPECT_EQ(small.rgba[i + 2], 99);
    EXPECT_EQ(small.rgba[i + 3], 255);
  }
  // Black and white columns halve to grey.
  display::RgbaImage stripes{4, 1, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}};
  // Columns 0 and 2 are black, 1 and 3 white. Weights mirrored about the middle give each colour
  // half, which is 127.5; the tolerance of 1 leaves room for rounding.
  auto one = resize_triangle(stripes, 1, 1);
  EXPECT_NEAR(one.rgba[0], 128, 1);
}

TEST(EncodeWebp, RoundTripsAndRefusesBadInput) {
  auto image = testing::solid_image(64, 48);
  auto webp = encode_webp(image.rgba.data(), image.rgba.size(), 64, 48, kScreenshotQuality);
  ASSERT_TRUE(webp);
  Decoded d = decode(*webp);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  // Index 3 is the first alpha byte, so this loop checks that the picture stays fully opaque.
  for (std::size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255);
  EXPECT_EQ(encode_webp(image.rgba.data(), image.rgba.size(), 0, 0, 90).error().kind(),
            CaptureError::Kind::encode_failed);
  // 64 x 48 x 4 is 12288 bytes; one byte less must be refused, since the encoder would otherwise
  // read past the end.
  EXPECT_EQ(encode_webp(image.rgba.data(), image.rgba.size() - 1, 64, 48, 90).error().kind(),
            CaptureError::Kind::encode_failed);
  // The buffer has the right length for 20000x1, so the width alone is at fault: WebP allows at
  // most 16383 pixels a side.
  std::vector<std::uint8_t> wide(20000 * 4);
  auto too_wide = encode_webp(wide.data(), wide.size(), 20000, 1, 90);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(capture_error_display(too_wide.error()), "encode failed: bad dimension");
}

TEST(BgraToRgba, SwapsAndDropsRowPadding) {
  std::vector<std::uint8_t> src = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE,  // row 0 with 2 bytes of padding
                                   9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE};
  // The stride of 10 is two pixels of 4 bytes plus 2 of padding, so the second row starts at byte
  // 10. The result is packed to 16 bytes, with the first and third byte of each pixel swapped and
  // alpha left in place.
  EXPECT_EQ(bgra_to_rgba(src.data(), src.size(), 2, 2, 10),
            (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
}

}  // namespace
}  // namespace zuvor::capture
