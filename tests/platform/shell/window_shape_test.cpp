// The rows of pixels a window's shape is made of: square and rounded
// rectangles at both desktop scales, the pixels on the curve of a corner,
// and rectangles partly or wholly outside the screen.
#include "platform/shell/window_shape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zuvor::shell {
namespace {

bool covered(const std::vector<ShapeRect>& rows, int x, int y) {
  for (const ShapeRect& r : rows) {
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  }
  return false;
}

// Whether the point lies inside the rounded rectangle (physical pixels).
bool inside(double left, double top, double right, double bottom, double radius, double x, double y) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return std::hypot(x - cx, y - cy) <= radius + 1e-9;
}

TEST(WindowShape, SquareRectanglesAreThemselvesAtEachScale) {
  const RoundedRect panel{16, 4.5, 400, 176, 0};
  EXPECT_EQ(shape_rows(std::span(&panel, 1), 1, 1920, 1080), (std::vector<ShapeRect>{{16, 5, 400, 176}}));
  EXPECT_EQ(shape_rows(std::span(&panel, 1), 2, 3840, 2160), (std::vector<ShapeRect>{{32, 9, 800, 352}}));
}

// Each rounded rectangle, at each scale: a pixel is in the shape only when
// the row's middle line crosses it inside the curve, and every pixel that
// lies wholly inside is in it; the rows of one rectangle never overlap.
TEST(WindowShape, CornersKeepThePixelsInsideTheCurveAndNoOther) {
  struct Case {
    RoundedRect rect;
    int scale;
  };
  const Case cases[] = {
      {{16, 4, 400, 176, 20}, 1},  // the recorder controls' panel
      {{16, 4, 400, 176, 20}, 2},
      {{0, 0, 240, 240, 120}, 1},  // the camera bubble, a circle
      {{5, 7, 30, 12, 40}, 1},     // a radius larger than half the height
      {{10.25, 3.75, 50.5, 20.5, 6.5}, 1},
  };
  for (const auto& [rect, scale] : cases) {
    const auto rows = shape_rows(std::span(&rect, 1), scale, 4000, 4000);
    const double left = std::lround(rect.x * scale), top = std::lround(rect.y * scale);
    const double right = std::lround((rect.x + rect.width) * scale);
    const double bottom = std::lround((rect.y + rect.height) * scale);
    const double radius = std::min({rect.radius * scale, (right - left) / 2, (bottom - top) / 2});
    long area = 0;
    for (const ShapeRect& r : rows) area += long{r.width} * r.height;
    long counted = 0;
    for (int y = static_cast<int>(top) - 1; y <= bottom; ++y) {
      for (int x = static_cast<int>(left) - 1; x <= right; ++x) {
        const bool in = covered(rows, x, y);
        counted += in;
        const double mid = y + 0.5;
        if (in) {
          EXPECT_TRUE(inside(left, top, right, bottom, radius, x, mid) &&
                      inside(left, top, right, bottom, radius, x + 1, mid))
              << "pixel " << x << "," << y << " of " << rect.width << "x" << rect.height << " r" << rect.radius;
        }
        const bool wholly = inside(left, top, right, bottom, radius, x, y) &&
                            inside(left, top, right, bottom, radius, x + 1, y) &&
                            inside(left, top, right, bottom, radius, x, y + 1) &&
                            inside(left, top, right, bottom, radius, x + 1, y + 1);
        if (wholly) {
          EXPECT_TRUE(in) << "pixel " << x << "," << y << " of " << rect.width << "x" << rect.height;
        }
      }
    }
    EXPECT_EQ(area, counted) << "rows overlap";
    // Rows of one width are joined: at most two per row of the corners'
    // height, one for the straight middle.
    EXPECT_LE(rows.size(), static_cast<std::size_t>(2 * std::ceil(radius) + 1));
  }
}

TEST(WindowShape, OnlyWhatLiesOnTheScreenBecomesRows) {
  const RoundedRect parts[] = {
      {-10, -10, 30, 30, 0},              // over the top-left corner
      {1900, 1000, 100, 100, 0},          // over the bottom-right corner
      {3000, 10, 10, 10, 0},              // beyond the right edge
      {50, 50, 0, 10, 0},                 // no width
      {-1e300, -1e300, 1e301, 1e301, 0},  // everything, from far away
  };
  EXPECT_EQ(shape_rows(std::span(parts, 4), 1, 1920, 1080),
            (std::vector<ShapeRect>{{0, 0, 20, 20}, {1900, 1000, 20, 80}}));
  EXPECT_EQ(shape_rows(std::span(parts + 4, 1), 1, 1920, 1080), (std::vector<ShapeRect>{{0, 0, 1920, 1080}}));
  EXPECT_TRUE(shape_rows({}, 1, 1920, 1080).empty());
}

}  // namespace
}  // namespace zuvor::shell
