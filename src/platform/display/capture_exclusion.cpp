#include "platform/display/capture_exclusion.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <utility>

#include "support/poison.h"

namespace zuvor::platform::display {

namespace {

// How deep the window tree is walked to find a window's top-level
// ancestor; real trees are a handful of levels deep (client, frame, root).
constexpr int kMaxTreeDepth = 64;
// The protocol versions asked for: redirection and named pixmaps need
// Composite 0.2, regions made from a window's shape XFixes 2, and RENDER 0.11
// has every request used here.
constexpr std::uint32_t kCompositeMajor = 0;
constexpr std::uint32_t kCompositeMinor = 2;
constexpr std::uint32_t kXfixesMajor = 2;
constexpr std::uint32_t kRenderMajor = 0;
constexpr std::uint32_t kRenderMinor = 11;
// A composed picture is 32 bits a pixel, like every grab here.
constexpr std::uint32_t kComposedBytesPerPixel = 4;
// The properties in which wallpaper setters name the root's background
// pixmap (what compositing managers paint below all windows).
constexpr std::array<const char*, 2> kRootPixmapProperties = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};

PoisonMutex<std::set<WindowHandle>>& registry() {
  static PoisonMutex<std::set<WindowHandle>> windows;
  return windows;
}

bool rects_meet(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool rect_holds(const Rect& r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Asks for the Composite version this file needs; whether it is there.
bool composite_ready(XConnection& conn) {
  if (!conn.has_extension(&xcb_composite_id)) return false;
  Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
      conn.get(), xcb_composite_query_version(conn.get(), kCompositeMajor, kCompositeMinor), nullptr));
  return version && (version->major_version > 0 || version->minor_version >= kCompositeMinor);
}

// The connection that keeps the desktop redirected, once made.
struct CompositedDesktop {
  std::mutex mutex;
  bool tried = false;
  bool held = false;
  std::unique_ptr<XConnection> conn;
};

CompositedDesktop& composited_desktop() {
  static CompositedDesktop desktop;
  return desktop;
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

bool keep_windows_composited() {
  auto& desktop = composited_desktop();
  std::lock_guard lock(desktop.mutex);
  if (desktop.tried) return desktop.held;
  desktop.tried = true;
  auto conn = XConnection::open();
  if (!conn) {
    std::cerr << "[capture] cannot keep windows composited: " << conn.error() << "\n";
    return false;
  }
  if (!composite_ready(**conn)) {
    std::cerr << "[capture] the X server has no Composite extension: windows that stay out of captures stay in\n";
    return false;
  }
  auto* c = (*conn)->get();
  if (auto ok = check_request(
          c, xcb_composite_redirect_subwindows_checked(c, (*conn)->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC),
          "redirect windows");
      !ok) {
    std::cerr << "[capture] cannot keep windows composited: " << ok.error() << "\n";
    return false;
  }
  desktop.conn = std::move(*conn);
  desktop.held = true;
  return true;
}

// ---- ExclusionCompositor ----

// A viewable top-level window (a child of the root), as the grab found it.
struct ExclusionCompositor::TopLevel {
  xcb_window_t id = 0;
  Rect outer;  // border included, root coordinates
  std::uint16_t border = 0;
  xcb_visualid_t visual = 0;
  bool excluded = false;
  bool opaque = false;  // hides what lies below it
};

// The pixmap a picture is composed in, with its picture; in shared memory
// where the server offers shared pixmaps, so that reading it back is a
// round trip and no copy.
struct ExclusionCompositor::Target {
  xcb_connection_t* conn = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  xcb_pixmap_t pixmap = 0;
  xcb_render_picture_t picture = 0;
  xcb_gcontext_t gc = 0;
  xcb_shm_seg_t segment = 0;
  int shm_id = -1;
  std::uint8_t* data = nullptr;

  ~Target() {
    if (picture != 0) xcb_render_free_picture(conn, picture);
    if (gc != 0) xcb_free_gc(conn, gc);
    if (pixmap != 0) xcb_free_pixmap(conn, pixmap);
    if (segment != 0) xcb_shm_detach(conn, segment);
    xcb_flush(conn);
    if (data != nullptr) shmdt(data);
  }
};

ExclusionCompositor::ExclusionCompositor(XConnection& conn, const char* display_name) : conn_(conn) {
  // Told of every change to the root's children (maps, moves, stacking,
  // frames) and to its properties (the wallpaper), on a connection of its
  // own so that the owner's event loop keeps its own events.
  if (auto watch = XConnection::open(display_name)) {
    watch_ = std::move(*watch);
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(watch_->get(), watch_->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(watch_->get());
  }
  auto* c = conn_.get();
  if (!composite_ready(conn_) || !conn_.has_extension(&xcb_render_id) || !conn_.has_extension(&xcb_xfixes_id)) return;
  Reply<xcb_xfixes_query_version_reply_t> xfixes(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, kXfixesMajor, 0), nullptr));
  Reply<xcb_render_query_version_reply_t> render(
      xcb_render_query_version_reply(c, xcb_render_query_version(c, kRenderMajor, kRenderMinor), nullptr));
  if (!xfixes || xfixes->major_version < kXfixesMajor || !render) return;
  Reply<xcb_render_query_pict_formats_reply_t> formats(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!formats) return;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->direct.alpha_mask != 0)
      alpha_formats_.push_back(it.data->id);
  }
  for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get()); screens.rem > 0;
       xcb_render_pictscreen_next(&screens)) {
    for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem > 0;
         xcb_render_pictdepth_next(&depths)) {
      for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_render_pictvisual_next(&visuals))
        formats_.emplace(visuals.data->visual, visuals.data->format);
    }
  }
  auto root = format_of(conn_.screen()->root_visual);
  if (!root) return;
  root_format_ = *root;
  can_compose_ = true;
}

ExclusionCompositor::~ExclusionCompositor() {
  release_target();
  if (redirected_) {
    xcb_composite_unredirect_subwindows(conn_.get(), conn_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(conn_.get());
  }
}

std::optional<xcb_render_pictformat_t> ExclusionCompositor::format_of(xcb_visualid_t visual) const {
  auto found = formats_.find(visual);
  if (found == formats_.end()) return std::nullopt;
  return found->second;
}

Status ExclusionCompositor::ensure_redirected() {
  if (redirected_) return {};
  auto* c = conn_.get();
  // Automatic: the server keeps drawing the screen; a compositing manager's
  // own (manual) redirection stays in charge where there is one.
  if (auto ok =
          check_request(c, xcb_composite_redirect_subwindows_checked(c, conn_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                        "redirect windows");
      !ok)
    return ok;
  redirected_ = true;
  return {};
}

void ExclusionCompositor::release_target() { target_.reset(); }

Status ExclusionCompositor::ensure_target(std::uint16_t w, std::uint16_t h) {
  if (target_ && target_->width == w && target_->height == h) return {};
  release_target();
  auto* c = conn_.get();
  auto target = std::make_unique<Target>();
  target->conn = c;
  target->width = w;
  target->height = h;
  target->pixmap = xcb_generate_id(c);
  const std::uint8_t depth = conn_.screen()->root_depth;
  // Shared memory when the server shares pixmaps in the grabs' layout.
  bool shared = false;
  if (conn_.has_extension(&xcb_shm_id) && xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    bool layout = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem > 0; xcb_format_next(&it))
      if (it.data->depth == depth) layout = it.data->bits_per_pixel == 32;
    shared = shm && shm->shared_pixmaps != 0 && shm->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP && layout;
  }
  if (shared) {
    const std::size_t bytes = std::size_t{w} * h * kComposedBytesPerPixel;
    target->shm_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (target->shm_id >= 0) {
      void* data = shmat(target->shm_id, nullptr, 0);
      if (data != reinterpret_cast<void*>(-1)) {
        target->data = static_cast<std::uint8_t*>(data);
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        auto attached = check_request(c, xcb_shm_attach_checked(c, segment, target->shm_id, 0), "shm attach");
        if (attached) {
          target->segment = segment;
          auto made = check_request(
              c, xcb_shm_create_pixmap_checked(c, target->pixmap, conn_.root(), w, h, depth, segment, 0), "shm pixmap");
          if (!made) {
            xcb_shm_detach(c, segment);
            target->segment = 0;
          }
        }
      }
      // Gone with the last detach, even if this process dies.
      shmctl(target->shm_id, IPC_RMID, nullptr);
      if (target->segment == 0 && target->data != nullptr) {
        shmdt(target->data);
        target->data = nullptr;
      }
    }
  }
  if (target->segment == 0) {
    if (auto made = check_request(c, xcb_create_pixmap_checked(c, depth, target->pixmap, conn_.root(), w, h),
                                  "composed pixmap");
        !made) {
      target->pixmap = 0;
      return made;
    }
  }
  target->gc = xcb_generate_id(c);
  // The root with every window drawn into it, and no exposure events.
  const std::uint32_t gc_values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
  xcb_create_gc(c, target->gc, target->pixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gc_values);
  target->picture = xcb_generate_id(c);
  if (auto made = check_request(
          c, xcb_render_create_picture_checked(c, target->picture, target->pixmap, root_format_, 0, nullptr),
          "composed picture");
      !made) {
    target->picture = 0;
    return made;
  }
  target_ = std::move(target);
  return {};
}

std::optional<std::vector<ExclusionCompositor::TopLevel>> ExclusionCompositor::read_scene(
    const std::vector<WindowHandle>& wanted, bool& any_excluded) {
  any_excluded = false;
  if (wanted.empty()) return std::vector<TopLevel>{};
  auto* c = conn_.get();
  const xcb_window_t root = conn_.root();
  // The wallpaper's names travel with the tree's question.
  std::array<xcb_get_property_cookie_t, kRootPixmapProperties.size()> wallpaper_cookies{};
  for (std::size_t i = 0; i < kRootPixmapProperties.size(); ++i)
    wallpaper_cookies[i] = xcb_get_property(c, 0, root, conn_.atom(kRootPixmapProperties[i]), XCB_ATOM_PIXMAP, 0, 1);
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  wallpaper_ = 0;
  for (const auto cookie : wallpaper_cookies) {
    Reply<xcb_get_property_reply_t> named(xcb_get_property_reply(c, cookie, nullptr));
    if (wallpaper_ == 0 && named && named->format == 32 && xcb_get_property_value_length(named.get()) >= 4)
      std::memcpy(&wallpaper_, xcb_get_property_value(named.get()), sizeof wallpaper_);
  }
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // Bottom to top, as the server stacks them; requests pipelined, the
  // listed windows' parents with them.
  std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
  std::vector<xcb_get_geometry_cookie_t> geo_cookies;
  std::vector<xcb_shape_query_extents_cookie_t> shape_cookies;
  const bool shapes = conn_.has_extension(&xcb_shape_id);
  for (int i = 0; i < count; ++i) {
    attr_cookies.push_back(xcb_get_window_attributes(c, children[i]));
    geo_cookies.push_back(xcb_get_geometry(c, children[i]));
    if (shapes) shape_cookies.push_back(xcb_shape_query_extents(c, children[i]));
  }
  std::vector<xcb_query_tree_cookie_t> parent_cookies;
  for (const auto handle : wanted) parent_cookies.push_back(xcb_query_tree(c, static_cast<xcb_window_t>(handle)));
  std::vector<TopLevel> tops;
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attr_cookies[i], nullptr));
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookies[i], nullptr));
    Reply<xcb_shape_query_extents_reply_t> shape(shapes ? xcb_shape_query_extents_reply(c, shape_cookies[i], nullptr)
                                                        : nullptr);
    if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    const std::int32_t outer_w = geo->width + 2 * geo->border_width;
    const std::int32_t outer_h = geo->height + 2 * geo->border_width;
    auto format = format_of(attrs->visual);
    // Unshaped and without an alpha channel: nothing below shows through.
    const bool opaque = format && (!shape || shape->bounding_shaped == 0) &&
                        std::find(alpha_formats_.begin(), alpha_formats_.end(), *format) == alpha_formats_.end();
    tops.push_back(TopLevel{children[i], Rect{geo->x, geo->y, geo->x + outer_w, geo->y + outer_h}, geo->border_width,
                            attrs->visual, false, opaque});
  }
  // Each listed window's top-level ancestor is the window left out, frame
  // and all.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, parent_cookies[i], nullptr));
    if (wanted[i] == 0 || wanted[i] > 0xFFFFFFFFull || !up) continue;
    xcb_window_t top = static_cast<xcb_window_t>(wanted[i]);
    xcb_window_t parent = up->parent;
    for (int depth = 0; parent != root && parent != XCB_WINDOW_NONE && depth < kMaxTreeDepth; ++depth) {
      top = parent;
      Reply<xcb_query_tree_reply_t> next(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
      if (!next) break;
      parent = next->parent;
    }
    if (parent != root) continue;
    for (auto& t : tops) {
      if (t.id != top) continue;
      t.excluded = true;
      any_excluded = true;
    }
  }
  return tops;
}

void ExclusionCompositor::paint_background(const xcb_rectangle_t& area, std::int16_t x, std::int16_t y,
                                           const std::vector<TopLevel>& tops) {
  auto* c = conn_.get();
  const xcb_window_t root = conn_.root();
  // A wallpaper the desktop names: tiled from the root's corner. Its
  // pixmap is checked once for each name it gets.
  if (wallpaper_ != 0 && wallpaper_ != checked_wallpaper_) {
    checked_wallpaper_ = wallpaper_;
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, wallpaper_), nullptr));
    wallpaper_usable_ = geo && geo->depth == conn_.screen()->root_depth && geo->width > 0 && geo->height > 0;
  }
  if (wallpaper_ != 0 && wallpaper_usable_) {
    const xcb_render_picture_t picture = xcb_generate_id(c);
    const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_render_create_picture(c, picture, wallpaper_, root_format_, XCB_RENDER_CP_REPEAT, &repeat);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, target_->picture,
                         static_cast<std::int16_t>(area.x + x), static_cast<std::int16_t>(area.y + y), 0, 0, area.x,
                         area.y, area.width, area.height);
    xcb_render_free_picture(c, picture);
    return;
  }
  // Else the root's own colour, read where no window covers it: beside the
  // area first, then at the screen's corners. With a compositing manager
  // that is the colour it paints below all windows.
  const std::int32_t left = area.x + x;
  const std::int32_t top = area.y + y;
  const std::int32_t right = left + area.width;
  const std::int32_t bottom = top + area.height;
  const std::int32_t screen_w = conn_.screen()->width_in_pixels;
  const std::int32_t screen_h = conn_.screen()->height_in_pixels;
  const std::array<std::pair<std::int32_t, std::int32_t>, 8> candidates = {{{left - 1, top},
                                                                            {right, top},
                                                                            {left, top - 1},
                                                                            {left, bottom},
                                                                            {0, 0},
                                                                            {screen_w - 1, 0},
                                                                            {0, screen_h - 1},
                                                                            {screen_w - 1, screen_h - 1}}};
  // X's own default: black.
  xcb_render_color_t color{0, 0, 0, 0xFFFF};
  for (const auto& [px, py] : candidates) {
    if (px < 0 || py < 0 || px >= screen_w || py >= screen_h) continue;
    if (std::any_of(tops.begin(), tops.end(), [&](const TopLevel& t) { return rect_holds(t.outer, px, py); })) continue;
    Reply<xcb_get_image_reply_t> pixel(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(px),
                                          static_cast<std::int16_t>(py), 1, 1, ~0u),
                            nullptr));
    if (!pixel || xcb_get_image_data_length(pixel.get()) < 4) continue;
    const std::uint8_t* bgrx = xcb_get_image_data(pixel.get());
    // 8-bit channels widened to RENDER's 16 (0xAB becomes 0xABAB).
    color = xcb_render_color_t{static_cast<std::uint16_t>(bgrx[2] * 0x101), static_cast<std::uint16_t>(bgrx[1] * 0x101),
                               static_cast<std::uint16_t>(bgrx[0] * 0x101), 0xFFFF};
    break;
  }
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target_->picture, color, 1, &area);
}

Result<BgrxView> ExclusionCompositor::grab(DrawableReader& reader, std::int16_t x, std::int16_t y, std::uint16_t w,
                                           std::uint16_t h) {
  last_composed_ = false;
  const xcb_window_t root = conn_.root();
  if (!can_compose_) return reader.read(root, x, y, w, h);
  const auto wanted = windows_excluded_from_capture();
  if (wanted.empty()) return reader.read(root, x, y, w, h);
  // The windows' places and stacking are read again only after the root
  // told of a change among its children or its properties (or when other
  // windows ask to stay out): a still desktop costs no questions a frame.
  bool changed = !scene_ || wanted != scene_for_ || !watch_ || !watch_->healthy();
  if (watch_) {
    while (auto* event = xcb_poll_for_event(watch_->get())) {
      Reply<xcb_generic_event_t> owned(event);
      changed = true;
    }
  }
  if (changed) {
    scene_.reset();
    scene_for_ = wanted;
    bool any_excluded = false;
    auto read = read_scene(wanted, any_excluded);
    if (read) scene_ = SceneRead{std::move(*read), any_excluded};
  }
  if (!scene_ || !scene_->any_excluded) return reader.read(root, x, y, w, h);
  const std::vector<TopLevel>* scene = &scene_->tops;
  const Rect frame{x, y, x + std::int32_t{w}, y + std::int32_t{h}};
  std::vector<Rect> areas;
  for (const auto& t : *scene)
    if (t.excluded && rects_meet(t.outer, frame))
      areas.push_back(Rect{std::max(t.outer.left, frame.left), std::max(t.outer.top, frame.top),
                           std::min(t.outer.right, frame.right), std::min(t.outer.bottom, frame.bottom)});
  // Nothing left out shows here: the plain grab is the picture.
  if (areas.empty()) return reader.read(root, x, y, w, h);
  if (auto redirected = ensure_redirected(); !redirected) {
    std::cerr << "[capture] windows that stay out of captures stay in: " << redirected.error() << "\n";
    can_compose_ = false;
    return reader.read(root, x, y, w, h);
  }
  if (auto made = ensure_target(w, h); !made) return fail(made.error());
  auto* c = conn_.get();
  // What the screen shows, then each area again from what lies below. Into
  // shared memory the server's image read is its fastest copy (a plain
  // memory move, where a copy between drawables takes a slower loop).
  std::optional<xcb_shm_get_image_cookie_t> screen_read;
  if (target_->segment != 0) {
    screen_read = xcb_shm_get_image(c, root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, target_->segment, 0);
  } else {
    xcb_copy_area(c, root, target_->pixmap, target_->gc, x, y, 0, 0, w, h);
  }
  for (const auto& a : areas) {
    const xcb_rectangle_t area{static_cast<std::int16_t>(a.left - x), static_cast<std::int16_t>(a.top - y),
                               static_cast<std::uint16_t>(a.right - a.left),
                               static_cast<std::uint16_t>(a.bottom - a.top)};
    const xcb_xfixes_region_t clip = xcb_generate_id(c);
    xcb_xfixes_create_region(c, clip, 1, &area);
    xcb_xfixes_set_picture_clip_region(c, target_->picture, clip, 0, 0);
    // From the highest window that covers the whole area and hides what
    // lies below it (a maximized window, often), else from the root.
    std::size_t first = 0;
    bool covered = false;
    for (std::size_t i = scene->size(); i-- > 0 && !covered;) {
      const TopLevel& t = (*scene)[i];
      if (!t.excluded && t.opaque && t.outer.left <= a.left && t.outer.top <= a.top && t.outer.right >= a.right &&
          t.outer.bottom >= a.bottom) {
        first = i;
        covered = true;
      }
    }
    if (!covered) paint_background(area, x, y, *scene);
    for (std::size_t i = first; i < scene->size(); ++i) {
      const TopLevel& t = (*scene)[i];
      if (t.excluded || !rects_meet(t.outer, a)) continue;
      auto format = format_of(t.visual);
      if (!format) continue;
      // The window's pixmap starts at its border's outer corner; its shape
      // is given from the corner inside the border.
      const xcb_pixmap_t pixmap = xcb_generate_id(c);
      xcb_composite_name_window_pixmap(c, t.id, pixmap);
      const xcb_render_picture_t picture = xcb_generate_id(c);
      xcb_render_create_picture(c, picture, pixmap, *format, 0, nullptr);
      const xcb_xfixes_region_t shape = xcb_generate_id(c);
      xcb_xfixes_create_region_from_window(c, shape, t.id, XCB_SHAPE_SK_BOUNDING);
      xcb_xfixes_translate_region(c, shape, static_cast<std::int16_t>(t.outer.left + t.border - x),
                                  static_cast<std::int16_t>(t.outer.top + t.border - y));
      xcb_xfixes_intersect_region(c, shape, clip, shape);
      xcb_xfixes_set_picture_clip_region(c, target_->picture, shape, 0, 0);
      const bool alpha = std::find(alpha_formats_.begin(), alpha_formats_.end(), *format) != alpha_formats_.end();
      xcb_render_composite(c, alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE,
                           target_->picture, 0, 0, 0, 0, static_cast<std::int16_t>(t.outer.left - x),
                           static_cast<std::int16_t>(t.outer.top - y),
                           static_cast<std::uint16_t>(t.outer.right - t.outer.left),
                           static_cast<std::uint16_t>(t.outer.bottom - t.outer.top));
      xcb_xfixes_destroy_region(c, shape);
      xcb_render_free_picture(c, picture);
      xcb_free_pixmap(c, pixmap);
    }
    xcb_xfixes_destroy_region(c, clip);
  }
  const std::uint32_t no_clip = XCB_NONE;
  xcb_render_change_picture(c, target_->picture, XCB_RENDER_CP_CLIP_MASK, &no_clip);
  last_composed_ = true;
  if (target_->segment == 0) return reader.read(target_->pixmap, 0, 0, w, h);
  // Any answer comes after every request before it: the picture is done.
  Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_shm_get_image_reply_t> read(xcb_shm_get_image_reply(c, *screen_read, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!read) return fail("grab screen", x_error_text(error.get()));
  if (!done) return fail("compose picture", "the X server did not answer");
  return BgrxView{target_->data, std::uint32_t{w} * kComposedBytesPerPixel, w, h};
}

}  // namespace zuvor::platform::display
