#include "platform/shell/window_shape.h"

#include <algorithm>
#include <cmath>

namespace zuvor::shell {
namespace {

// Far beyond any screen (X11 counts in 16 bits), near enough to zero that
// every product below stays exact in a double and fits an int.
constexpr double kFarOutside_px = 1 << 20;

int pixel_edge(double logical, int scale) {
  const double physical = logical * scale;
  if (!std::isfinite(physical))
    return physical > 0 ? static_cast<int>(kFarOutside_px) : -static_cast<int>(kFarOutside_px);
  return static_cast<int>(std::lround(std::clamp(physical, -kFarOutside_px, kFarOutside_px)));
}

}  // namespace

std::vector<ShapeRect> shape_rows(std::span<const RoundedRect> shape, int scale, int width, int height) {
  std::vector<ShapeRect> out;
  scale = std::max(1, scale);
  for (const RoundedRect& r : shape) {
    const int left = pixel_edge(r.x, scale);
    const int top = pixel_edge(r.y, scale);
    const int right = pixel_edge(r.x + r.width, scale);
    const int bottom = pixel_edge(r.y + r.height, scale);
    if (right <= left || bottom <= top) continue;
    double radius = std::isfinite(r.radius) ? std::max(0.0, r.radius * scale) : 0.0;
    radius = std::min({radius, (right - left) / 2.0, (bottom - top) / 2.0});
    const std::size_t first = out.size();
    for (int row = std::max(top, 0); row < std::min(bottom, height); ++row) {
      // How far the row's middle lies from the nearer of the top and bottom
      // edges, and how far in from the sides the corner's curve is there.
      const double from_edge = std::min(row - top, bottom - 1 - row) + 0.5;
      int inset = 0;
      if (from_edge < radius) {
        const double up = radius - from_edge;
        inset = static_cast<int>(std::ceil(radius - std::sqrt(radius * radius - up * up)));
      }
      const int x0 = std::max(left + inset, 0);
      const int x1 = std::min(right - inset, width);
      if (x1 <= x0) continue;
      if (out.size() > first) {
        ShapeRect& last = out.back();
        if (last.x == x0 && last.width == x1 - x0 && last.y + last.height == row) {
          ++last.height;
          continue;
        }
      }
      out.push_back(ShapeRect{x0, row, x1 - x0, 1});
    }
  }
  return out;
}

}  // namespace zuvor::shell
