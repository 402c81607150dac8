// The shape of a window whose page paints only part of it: rounded
// rectangles of the page, and the rows of whole pixels that the X server's
// shape extension takes for them.
#pragma once

#include <span>
#include <vector>

namespace zuvor::shell {

// A rounded rectangle of a window's page, in logical pixels from the top-left
// corner of the window's content; one radius for its four corners.
struct RoundedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  bool operator==(const RoundedRect&) const = default;
};

// A rectangle of whole physical pixels from the same corner.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeRect&) const = default;
};

// The pixels of the rounded rectangles, at `scale` physical pixels per
// logical one, within a window of `width` x `height` physical pixels, as
// rectangles: a corner becomes a stack of rows, each as wide as the curve
// leaves the row at its middle (a pixel the curve cuts in half or more stays
// out, so that no edge pixel mixed with the page's background shows).
// Rows of one rectangle that have the same width are joined; rectangles
// that lie outside the window or have no area give nothing.
std::vector<ShapeRect> shape_rows(std::span<const RoundedRect> shape, int scale, int width, int height);

}  // namespace zuvor::shell
