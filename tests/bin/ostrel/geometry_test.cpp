// The tool's formulas: the test region, the expected pixel size, the
// recording size tolerance, the display and the window it picks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bin/ostrel/recording_check.h"
#include "bin/ostrel/tool.h"

namespace zuvor::ostrel {
namespace {

using capture::MonitorInfo;
using capture::WindowInfo;

// Pure functions are checked here with plain numbers and hand-built monitor and window records; no
// engine or file is involved. Most tests loop over a local table and print the inputs on failure,
// so a new rule usually needs just another row. The rows sit on the edges where results flip: odd
// remainders, halves, ties, zero sizes and the limits of 32-bit integers.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The region is at most 360x240 and at least 120x90, and otherwise follows the display size. For
// 1920x1080 the offsets are (1920-360)/2 = 780 and (1080-240)/2 = 420, added to the display's
// origin; for width 1365 the half of 1005 is cut to 502. A display below the minimum gets offset
// 0, not a negative one, and an origin near the 32-bit limit stops at that limit instead of
// overflowing.
TEST(OstrelGeometry, TestRegionIsCentredAndBounded) {
  struct Case {
    std::int32_t x, y;
    std::uint32_t width, height;
    TestRegion region;
  } cases[] = {
      {0, 0, 1920, 1080, {780, 420, 360, 240}},
      {0, 0, 1365, 768, {502, 264, 360, 240}},
      // Smaller than the minimum: the region sticks out of the display.
      {10, 20, 100, 80, {10, 20, 120, 90}},
      {-1920, -200, 1920, 1080, {-1140, 220, 360, 240}},
      {0, 0, 361, 241, {0, 0, 360, 240}},
      {5, 5, 200, 150, {5, 5, 200, 150}},
      {std::numeric_limits<std::int32_t>::max() - 10,
       0,
       4000,
       1000,
       {std::numeric_limits<std::int32_t>::max(), 380, 360, 240}},
  };
  for (const auto& c : cases) {
    MonitorInfo display{.x = c.x, .y = c.y, .width = c.width, .height = c.height};
    EXPECT_EQ(test_region(display), c.region) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
  }
}

// Each axis is scaled on its own: 1365 * 1.333 = 1819.5 gives 1820. Converting a double outside
// the target range to an integer is undefined in C++, so NaN, negative, infinite and oversized
// products need a defined result: 0 for the first two, the 32-bit maximum for the others.
TEST(OstrelGeometry, ExpectedPixelSizeRoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    std::uint32_t w, h;
    double scale;
    PixelSize expected;
  } cases[] = {
      {360, 240, 1.25, {450, 300}},
      {1920, 1080, 1.0, {1920, 1080}},
      {1, 3, 2.5, {3, 8}},         // 2.5 and 7.5 go up
      {101, 99, 1.5, {152, 149}},  // 151.5 and 148.5 go up
      {1365, 768, 1.333, {1820, 1024}},
      {kMaxU32, 2, 2.0, {kMaxU32, 4}},
      {100, 100, 0.0, {0, 0}},
      {100, 100, -1.0, {0, 0}},
      {100, 100, std::nan(""), {0, 0}},
      {100, 100, std::numeric_limits<double>::infinity(), {kMaxU32, kMaxU32}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expected_pixel_size(c.w, c.h, c.scale), c.expected) << c.w << "x" << c.h << " * " << c.scale;
  }
}

// The same multiple must fit both axes: 1280x1440 fits once in width but twice in height, so it is
// refused. In the saturating row, twice 2^31 becomes 2^32-1 and matches. Recorded 0 against the
// maximum guards the subtraction, since an unsigned 0 - 4294967295 would wrap to 1 and look like a
// match.
TEST(OstrelGeometry, RecordedSizeMatchesWithinTwoPixelsOfOnceOrTwiceTheExpected) {
  struct Case {
    // The recorded width and height come first, then the expected ones.
    std::uint32_t aw, ah, ew, eh;
    bool match;
  } cases[] = {
      {1280, 720, 1280, 720, true},
      {1282, 718, 1280, 720, true},
      {2560, 1440, 1280, 720, true},
      {2562, 1442, 1280, 720, true},
      {2558, 1438, 1280, 720, true},
      {1283, 720, 1280, 720, false},
      {2563, 1440, 1280, 720, false},
      // Both axes must pass the same rule.
      {1280, 1440, 1280, 720, false},
      {2560, 720, 1280, 720, false},
      {0, 0, 2, 2, true},
      {0, 0, 3, 2, false},
      {0, 0, 1, 1, true},
      // Doubling saturates; the differences never wrap.
      {kMaxU32, kMaxU32, 1u << 31, 1u << 31, true},
      {kMaxU32 - 2, kMaxU32, kMaxU32, kMaxU32, true},
      {0, 0, kMaxU32, kMaxU32, false},
      {kMaxU32, kMaxU32, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dimensions_match(c.aw, c.ah, c.ew, c.eh), c.match)
        << c.aw << "x" << c.ah << " for " << c.ew << "x" << c.eh;
  }
}

// The flag outranks position, so c wins over a although it comes later; position decides only
// between equals. An empty list gives an empty result that callers must test before reading.
TEST(OstrelGeometry, SelectedDisplayIsTheFirstPrimaryElseTheFirst) {
  MonitorInfo a{.id = 1}, b{.id = 2, .is_primary = true}, c{.id = 3, .is_primary = true};
  EXPECT_EQ(select_display({a, b, c})->id, 2u);
  EXPECT_EQ(select_display({a, c})->id, 3u);
  EXPECT_EQ(select_display({a, MonitorInfo{.id = 9}})->id, 1u);
  EXPECT_FALSE(select_display({}));
}

// A title with a visible character is enough at any nonzero height, even 2000x10. Without one, the
// window must be at least 220 high and no more than six times as wide: 1320/220 = 6.0 passes, 1321
// does not.
TEST(OstrelGeometry, ContentWindowIsTitledOrTallAndNotAStrip) {
  struct Case {
    const char* title;
    std::uint32_t width, height;
    bool content;
  } cases[] = {
      {"", 1320, 220, true},  // exactly 6.0 wide
      {"", 1321, 220, false},      {"", 300, 219, false},
      {"", 0, 220, true},          {"   ", 1321, 220, false},                  // blanks only count as untitled
      {"\t\n ", 300, 100, false},  {"\xC2\xA0\xE3\x80\x80", 300, 100, false},  // no-break and ideographic spaces
      {" Notes ", 2000, 10, true}, {"Notes", 2000, 0, false},                  // height 0 never qualifies
      {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    WindowInfo window{.title = c.title, .width = c.width, .height = c.height};
    EXPECT_EQ(is_content_window(window), c.content) << "\"" << c.title << "\" " << c.width << "x" << c.height;
  }
}

// Being a content window comes before area: 100x100 beats an untitled 3000x40 strip with twelve
// times its area. If none qualifies, area alone decides, here 140000 over 120000.
TEST(OstrelGeometry, PickedWindowIsTheLargestContentWindowTheLaterOnATie) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    std::uint32_t picked;
  } cases[] = {
      {"largest titled",
       {{.id = 1, .title = "a", .width = 300, .height = 200}, {.id = 2, .title = "b", .width = 400, .height = 300}},
       2},
      {"a bigger strip loses to a content window",
       {{.id = 1, .title = "", .width = 3000, .height = 40}, {.id = 2, .title = "b", .width = 100, .height = 100}},
       2},
      {"equal areas: the later one",
       {{.id = 1, .title = "a", .width = 200, .height = 300},
        {.id = 2, .title = "b", .width = 300, .height = 200},
        {.id = 3, .title = "c", .width = 10, .height = 10}},
       2},
      {"no content window: the largest of all",
       {{.id = 1, .title = "", .width = 3000, .height = 40}, {.id = 2, .title = " ", .width = 1400, .height = 100}},
       2},
      {"areas beyond 32 bits",
       {{.id = 1, .title = "a", .width = 70000, .height = 70000}, {.id = 2, .title = "b", .width = 1, .height = 5}},
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_capture_window(c.windows).id, c.picked) << c.name;
  }
}

}  // namespace
}  // namespace zuvor::ostrel
