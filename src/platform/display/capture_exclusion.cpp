#include "platform/display/capture_exclusion.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "support/poison.h"

namespace zuvor::platform::display {

namespace {

// How deep the window tree is walked to find a window's top-level
// ancestor; real trees are a handful of levels deep (client, frame, root).
constexpr int kMaxTreeDepth = 64;

PoisonMutex<std::set<WindowHandle>>& registry() {
  static PoisonMutex<std::set<WindowHandle>> windows;
  return windows;
}

}  // namespace

void set_excluded_from_capture(WindowHandle window, bool excluded) {
  auto windows = registry().lock();
  if (!windows) return;
  if (excluded) {
    (*windows)->insert(window);
  } else {
    (*windows)->erase(window);
  }
}

bool is_excluded_from_capture(WindowHandle window) {
  auto windows = registry().lock();
  return windows && (*windows)->contains(window);
}

std::vector<WindowHandle> windows_excluded_from_capture() {
  auto windows = registry().lock();
  if (!windows) return {};
  return {(*windows)->begin(), (*windows)->end()};
}

std::vector<ExcludedArea> excluded_areas(XConnection& conn) {
  const auto wanted = windows_excluded_from_capture();
  if (wanted.empty()) return {};
  auto* c = conn.get();
  const xcb_window_t root = conn.root();
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // Bottom to top, as the server stacks them; requests pipelined.
  std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
  std::vector<xcb_get_geometry_cookie_t> geo_cookies;
  for (int i = 0; i < count; ++i) {
    attr_cookies.push_back(xcb_get_window_attributes(c, children[i]));
    geo_cookies.push_back(xcb_get_geometry(c, children[i]));
  }
  std::vector<std::optional<Rect>> tops(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attr_cookies[i], nullptr));
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookies[i], nullptr));
    if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    const std::int32_t outer_w = geo->width + 2 * geo->border_width;
    const std::int32_t outer_h = geo->height + 2 * geo->border_width;
    tops[static_cast<std::size_t>(i)] = Rect{geo->x, geo->y, geo->x + outer_w, geo->y + outer_h};
  }
  std::vector<ExcludedArea> areas;
  for (const auto handle : wanted) {
    if (handle == 0 || handle > 0xFFFFFFFFull) continue;
    const auto window = static_cast<xcb_window_t>(handle);
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!geo || !at) continue;
    // Its top-level ancestor places it in the stacking order.
    xcb_window_t top = window;
    bool found = false;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
      Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
      if (!up) break;
      if (up->parent == root) {
        found = true;
        break;
      }
      top = up->parent;
    }
    if (!found) continue;
    const auto* at_top = std::find(children, children + count, top);
    if (at_top == children + count) continue;
    ExcludedArea area;
    area.rect = Rect{at->dst_x, at->dst_y, at->dst_x + geo->width, at->dst_y + geo->height};
    for (auto i = static_cast<std::size_t>(at_top - children) + 1; i < tops.size(); ++i)
      if (tops[i]) area.above.push_back(*tops[i]);
    areas.push_back(std::move(area));
  }
  return areas;
}

void paint_out(std::uint8_t* data, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
               std::int32_t origin_x, std::int32_t origin_y, const ExcludedArea& area) {
  // Frame coordinates, 64-bit so that no sum overflows.
  const std::int64_t left = std::max<std::int64_t>(0, std::int64_t{area.rect.left} - origin_x);
  const std::int64_t right = std::min<std::int64_t>(width, std::int64_t{area.rect.right} - origin_x);
  const std::int64_t top = std::max<std::int64_t>(0, std::int64_t{area.rect.top} - origin_y);
  const std::int64_t bottom = std::min<std::int64_t>(height, std::int64_t{area.rect.bottom} - origin_y);
  if (left >= right || top >= bottom) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (std::int64_t y = top; y < bottom; ++y) {
    // The spans of this row that windows above keep, sorted.
    kept.clear();
    for (const auto& r : area.above) {
      const std::int64_t ry = y + origin_y;
      if (ry < r.top || ry >= r.bottom) continue;
      kept.emplace_back(std::int64_t{r.left} - origin_x, std::int64_t{r.right} - origin_x);
    }
    std::sort(kept.begin(), kept.end());
    std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
    std::int64_t x = left;
    for (const auto& [from, to] : kept) {
      if (from > x) {
        const std::int64_t end = std::min(from, right);
        if (end > x) std::memset(row + x * 4, 0, static_cast<std::size_t>(end - x) * 4);
      }
      x = std::max(x, to);
      if (x >= right) break;
    }
    if (x < right) std::memset(row + x * 4, 0, static_cast<std::size_t>(right - x) * 4);
  }
}

void paint_out_excluded_windows(XConnection& conn, BgrxView view, std::int32_t origin_x, std::int32_t origin_y) {
  for (const auto& area : excluded_areas(conn))
    // The grab's own buffer: it is read again from the server next time.
    paint_out(const_cast<std::uint8_t*>(view.data), view.stride, view.width, view.height, origin_x, origin_y, area);
}

}  // namespace zuvor::platform::display
