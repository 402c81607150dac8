// The region selection's still: a region screenshot cut from it holds the
// still's pixels exactly, at the place the live mapping would grab, on
// every display of the still, and nothing is grabbed from the screen.
#include "capture/screen_still.h"

#include <gtest/gtest.h>

#include "capture/screenshots.h"
#include "fake_layers.h"
#include "webp_decode.h"

namespace zuvor::capture {
namespace {

using testing::decode;
using testing::FakeMonitor;
using testing::FakeMonitors;

// A 1920x1080 display at the origin and a 1280x720 one at scale 1.5 right
// of it, each painted with a pattern of its own (no two rows alike).
struct Desk {
  FakeMonitors layer;
  std::shared_ptr<const ScreenStill> still;
};

display::RgbaImage patterned(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  display::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + seed);
      p[3] = 255;
    }
  }
  return image;
}

Desk two_display_desk() {
  Desk desk;
  FakeMonitor left;
  left.handle = 0x10;
  FakeMonitor right;
  right.handle = 0x20;
  right.x = 1920;
  right.width = 1280;
  right.height = 720;
  right.scale = 1.5f;
  desk.layer.list = {left, right};
  auto still = std::make_shared<ScreenStill>();
  still->displays.push_back({0x10, 1.0f, 0, 0, patterned(1920, 1080, 1)});
  still->displays.push_back({0x20, 1.5f, 1920, 0, patterned(1280, 720, 90)});
  desk.still = still;
  return desk;
}

struct StillCase {
  const char* what;
  std::int32_t x, y;
  std::uint32_t w, h;
  std::size_t display;           // in the still
  std::uint32_t px, py, pw, ph;  // the crop, in that display's pixels
};

void PrintTo(const StillCase& c, std::ostream* out) { *out << c.what; }

class StillRegion : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillRegion, IsTheStillsPixelsExactly) {
  const StillCase& c = GetParam();
  Desk desk = two_display_desk();
  StillMonitors layer(desk.still);
  auto webp = grab_region_image(layer, c.x, c.y, c.w, c.h);
  ASSERT_TRUE(webp) << capture_error_display(webp.error());
  auto image = decode(*webp);
  ASSERT_EQ(image.width, int(c.pw));
  ASSERT_EQ(image.height, int(c.ph));
  const display::RgbaImage& source = desk.still->displays[c.display].image;
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < c.ph; ++y) {
    for (std::uint32_t x = 0; x < c.pw; ++x) {
      const std::uint8_t* want = &source.rgba[((std::size_t{c.py} + y) * source.width + c.px + x) * 4];
      const std::uint8_t* got = &image.rgba[(std::size_t{y} * c.pw + x) * 4];
      if (!std::equal(want, want + 4, got)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillRegion,
    ::testing::Values(StillCase{"inside the first display", 100, 50, 800, 500, 0, 100, 50, 800, 500},
                      StillCase{"on the scaled display", 1950, 100, 100, 60, 1, 1005, 150, 150, 90},
                      StillCase{"cut at the far edge", 1800, 950, 200, 200, 0, 1800, 950, 120, 130}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ScreenStill, HoldsEveryDisplayWithItsPlace) {
  Desk desk = two_display_desk();
  auto still = take_screen_still(desk.layer);
  ASSERT_TRUE(still) << capture_error_display(still.error());
  ASSERT_EQ((*still)->displays.size(), 2u);
  EXPECT_EQ((*still)->displays[1].x, 1920);
  EXPECT_FLOAT_EQ((*still)->displays[1].scale, 1.5f);
  EXPECT_EQ((*still)->displays[1].image.width, 1280u);
  EXPECT_EQ(desk.layer.grabs.size(), 2u);

  // A region screenshot then comes from the still, not from the screen.
  StillMonitors layer(*still);
  ASSERT_TRUE(grab_region_image(layer, 10, 10, 40, 30));
  EXPECT_EQ(desk.layer.grabs.size(), 2u);
}

TEST(ScreenStill, ADisplayThatCannotBeGrabbedFailsTheStill) {
  Desk desk = two_display_desk();
  desk.layer.list[1].x = std::nullopt;
  auto still = take_screen_still(desk.layer);
  ASSERT_FALSE(still);
  EXPECT_EQ(capture_error_display(still.error()), "capture failed: read display position: query: unavailable");
}

TEST(SelectionStill, IsHeldUntilDroppedAndOutlivesItsSlot) {
  Desk desk = two_display_desk();
  hold_selection_still(desk.still);
  auto taken = selection_still();
  EXPECT_EQ(taken, desk.still);
  drop_selection_still();
  EXPECT_EQ(selection_still(), nullptr);
  // A screenshot already cutting from it keeps its pixels.
  StillMonitors layer(taken);
  EXPECT_TRUE(grab_region_image(layer, 0, 0, 10, 10));
}

}  // namespace
}  // namespace zuvor::capture
