// Windows that asked to be left out of screen captures, and the grabs that
// leave them out.
//
// X11 has no per-window "exclude from capture" attribute, so the program
// keeps its own list: a window of this process (the recorder controls, the
// region overlays) registers itself, and grabs of the root window (the
// recordings of a display or a region, full-screen and region screenshots)
// compose their picture from what lies below such a window. The Composite
// extension keeps each top-level window's contents in a pixmap even where
// another window covers it; where a listed window shows, the grab paints the
// root's background and then every other top-level window, bottom to top,
// from those pixmaps (RENDER, clipped to each window's shape), all on the
// server, and reads the picture back once (from the highest window that
// covers the whole place and hides what lies below it, when one does). The
// windows' places and stacking are kept between grabs and read again when a
// second connection hears the root report a change. Where the server cannot
// do that (no Composite, RENDER or XFixes), the window stays in the picture;
// a grab never blackens what was not black on screen. Window grabs
// (composite pixmaps of one window) never contain another window and need
// nothing.
//
// The list is process-wide and safe to use from any thread. A window that
// is gone, unmapped or not found in the tree is skipped; it stays listed
// until it is cleared.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/display/connection.h"
#include "platform/display/display_layer.h"
#include "platform/display/drawable_reader.h"

namespace zuvor::platform::display {

// Records (excluded true) or forgets (false) the window's request.
void set_excluded_from_capture(WindowHandle window, bool excluded);
bool is_excluded_from_capture(WindowHandle window);
// Every window that asked, in the order of their handles.
std::vector<WindowHandle> windows_excluded_from_capture();

// Keeps the top-level windows of $DISPLAY redirected (Composite, automatic:
// the server still draws the screen as before) on a connection of its own,
// from the first call until the process ends. A window's pixmap then holds
// what it shows also where a window that stays out of captures has covered
// it for a while: a grab composed at once after redirecting would find the
// parts that were covered not yet repainted by their program. Later calls
// do nothing; false when the server cannot redirect.
bool keep_windows_composited();

// Grabs of the root that leave the listed windows out. One per connection,
// used from the thread that uses the connection.
class ExclusionCompositor {
 public:
  // `conn` must outlive the compositor; `display_name` names its server
  // (null: $DISPLAY).
  ExclusionCompositor(XConnection& conn, const char* display_name);
  ExclusionCompositor(const ExclusionCompositor&) = delete;
  ExclusionCompositor& operator=(const ExclusionCompositor&) = delete;
  ~ExclusionCompositor();

  // Whether the server has what composing takes: Composite 0.2, RENDER and
  // XFixes 2, and the top-level windows could be redirected.
  bool can_compose() const { return can_compose_; }

  // The picture of (x, y, w, h) of the root as a capture shows it. When no
  // listed window shows in it, or the server cannot compose, it is the
  // plain grab through `reader`. Valid until the next grab of either.
  Result<BgrxView> grab(DrawableReader& reader, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h);

  // Whether the last grab was composed (a listed window showed in it).
  bool last_composed() const { return last_composed_; }

 private:
  struct TopLevel;
  struct Target;
  std::optional<std::vector<TopLevel>> read_scene(const std::vector<WindowHandle>& wanted, bool& any_excluded);
  Status ensure_redirected();
  Status ensure_target(std::uint16_t w, std::uint16_t h);
  void release_target();
  void paint_background(const xcb_rectangle_t& area, std::int16_t x, std::int16_t y, const std::vector<TopLevel>& tops);
  std::optional<xcb_render_pictformat_t> format_of(xcb_visualid_t visual) const;

  XConnection& conn_;
  bool can_compose_ = false;
  bool redirected_ = false;
  bool last_composed_ = false;
  xcb_render_pictformat_t root_format_ = 0;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> formats_;
  std::vector<xcb_render_pictformat_t> alpha_formats_;
  // The wallpaper the root names (0: none), and whether its pixmap can be
  // tiled here.
  xcb_pixmap_t wallpaper_ = 0;
  xcb_pixmap_t checked_wallpaper_ = 0;
  bool wallpaper_usable_ = false;
  std::unique_ptr<Target> target_;
  // The top-level windows as last read, for the list of windows it was read
  // for; read again after `watch_` saw the root change.
  struct SceneRead {
    std::vector<TopLevel> tops;
    bool any_excluded = false;
  };
  std::optional<SceneRead> scene_;
  std::vector<WindowHandle> scene_for_;
  std::unique_ptr<XConnection> watch_;
};

}  // namespace zuvor::platform::display
