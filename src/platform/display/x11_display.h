// The monitor and window layer on X11 (xcb): RandR 1.5 monitors, EWMH
// window lists with a query_tree fallback, root-window grabs through a
// reused shared-memory segment, and window grabs through Composite.
//
// One X11Display holds one connection and is used from one thread at a
// time; screenshots running side by side each open their own.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/display/connection.h"
#include "platform/display/display_layer.h"
#include "platform/display/drawable_reader.h"

namespace zuvor::platform::display {

class ExclusionCompositor;

struct X11Options {
  // Read the window manager's client list (_NET_CLIENT_LIST). Off, or
  // without a window manager, the windows are found by walking the tree.
  bool use_ewmh = true;
  // Grab through MIT-SHM where the server offers it.
  bool use_shm = true;
};

// One RandR monitor as the server describes it.
struct MonitorGeometryX11 {
  MonitorHandle handle = 0;  // the name atom
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  std::vector<xcb_randr_output_t> outputs;
};

// A window's picture: an area of the window whose pixels are read, which
// is the window manager's frame around a managed window (decorations
// included, as the listing measures it), else the window itself.
struct WindowPixelArea {
  xcb_window_t window = 0;  // the window whose pixels are read
  std::uint8_t depth = 0;
  std::int16_t x = 0;  // the area inside that window's named pixmap
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int32_t root_x = 0;  // the area's top-left corner on the root
  std::int32_t root_y = 0;
  std::uint16_t border = 0;  // that window's border width
  friend bool operator==(const WindowPixelArea&, const WindowPixelArea&) = default;
};

class X11Display final : public MonitorLayer, public WindowLayer {
 public:
  // Connects to `display_name`, or to $DISPLAY when it is null.
  static Result<std::unique_ptr<X11Display>> open(const X11Options& options = {}, const char* display_name = nullptr);
  ~X11Display() override;

  XConnection& connection() { return *conn_; }
  DrawableReader& reader() { return reader_; }

  // The monitors with their geometry, in the server's order.
  Result<std::vector<MonitorGeometryX11>> monitor_geometries();
  // Grabs (x, y, w, h) of the root window, in root coordinates, as it
  // shows. The view stays valid until the next grab; repeated grabs reuse
  // one shm segment.
  Result<BgrxView> grab_root(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);
  // The same rectangle as captures show it: windows that asked to stay out
  // of captures are left out where the server can compose (see
  // capture_exclusion.h); the plain grab when none shows there.
  Result<BgrxView> grab_screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);
  // Whether the last grab_screen left a window out.
  bool last_grab_composed() const;
  // Lets go of what grab_screen made to leave windows out (its own
  // connection watches the desktop, and a connection kept open between
  // grabs must not gather that watch's notices unread); the next grab makes
  // it again.
  void release_exclusion();
  // Where a window's picture is read: its frame bounds in the window
  // manager's frame window, or the window's own area when it has no frame.
  // Absent when it is no window.
  std::optional<WindowPixelArea> window_pixel_area(xcb_window_t window);

  // MonitorLayer
  Result<std::vector<MonitorHandle>> monitors() override;
  Result<float> scale_factor(MonitorHandle monitor) override;
  Result<std::int32_t> x(MonitorHandle monitor) override;
  Result<std::int32_t> y(MonitorHandle monitor) override;
  Result<std::uint32_t> width(MonitorHandle monitor) override;
  Result<std::uint32_t> height(MonitorHandle monitor) override;
  Result<std::string> friendly_name(MonitorHandle monitor) override;
  Result<std::string> device_name(MonitorHandle monitor) override;
  Result<bool> is_primary(MonitorHandle monitor) override;
  Result<RgbaImage> capture_monitor(MonitorHandle monitor) override;
  Status capture_monitor_into(MonitorHandle monitor, RgbaImage& out) override;
  Result<RgbaImage> capture_region(MonitorHandle monitor, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                   std::uint32_t h) override;

  // WindowLayer
  Result<std::vector<WindowHandle>> top_level_windows() override;
  bool is_window(WindowHandle window) override;
  bool is_visible(WindowHandle window) override;
  bool is_iconic(WindowHandle window) override;
  std::uint32_t window_pid(WindowHandle window) override;
  std::optional<std::string> class_name(WindowHandle window) override;
  std::string title(WindowHandle window) override;
  bool is_tool_window(WindowHandle window) override;
  std::optional<Rect> extended_frame_bounds(WindowHandle window) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  std::optional<bool> is_cloaked(WindowHandle window) override;
  std::optional<std::string> process_image_path(std::uint32_t pid) override;
  std::optional<std::string> program_class(WindowHandle window) override;
  MonitorHandle monitor_from_window(WindowHandle window) override;
  Result<std::vector<WindowHandle>> capturable_windows() override;
  Result<RgbaImage> capture_window(WindowHandle window) override;
  std::unique_ptr<WindowDc> get_window_dc(WindowHandle window) override;
  std::unique_ptr<MemoryDc> create_compatible_dc(WindowDc& dc) override;
  std::unique_ptr<Bitmap> create_compatible_bitmap(WindowDc& dc, std::int32_t width, std::int32_t height) override;
  std::unique_ptr<Selection> select_object(MemoryDc& memory, Bitmap& bitmap) override;
  bool print_window(WindowHandle window, MemoryDc& memory, std::uint32_t flags) override;
  bool bit_blt(MemoryDc& memory, std::int32_t width, std::int32_t height, WindowDc& source) override;
  std::int32_t get_dibits(MemoryDc& memory, Bitmap& bitmap, std::int32_t lines, std::uint8_t* out) override;

 private:
  X11Display(std::unique_ptr<XConnection> conn, const X11Options& options);
  Result<MonitorGeometryX11> monitor(MonitorHandle handle);
  std::vector<WindowHandle> tree_windows();
  bool has_wm_state(xcb_window_t window);
  bool is_named(xcb_window_t window);
  // The client's rectangle grown by the frame extents its window manager
  // declares; absent without a declaration.
  std::optional<Rect> declared_frame_bounds(xcb_window_t window);

  Status check_grab_rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) const;

  std::unique_ptr<XConnection> conn_;
  std::string display_name_;  // empty: $DISPLAY
  X11Options options_;
  DrawableReader reader_;
  // Made on the first grab_screen.
  std::unique_ptr<ExclusionCompositor> compositor_;
};

// The client window of a top-level (frame) window: the window itself when it
// carries WM_STATE, else the first descendant that does; absent when none.
std::optional<xcb_window_t> find_client_window(XConnection& conn, xcb_window_t top);

// Holds a window redirected off screen (Composite, automatic) while it
// lives, so that its pixels can be read even where it is covered.
class RedirectedWindow {
 public:
  static Result<RedirectedWindow> redirect(XConnection& conn, xcb_window_t window);
  RedirectedWindow(RedirectedWindow&& other) noexcept;
  RedirectedWindow& operator=(RedirectedWindow&&) = delete;
  ~RedirectedWindow();

  // A pixmap of the window's current contents, border included; freed with
  // the returned guard.
  class NamedPixmap {
   public:
    NamedPixmap(xcb_connection_t* conn, xcb_pixmap_t pixmap) : conn_(conn), pixmap_(pixmap) {}
    NamedPixmap(NamedPixmap&& other) noexcept : conn_(other.conn_), pixmap_(std::exchange(other.pixmap_, 0)) {}
    NamedPixmap& operator=(NamedPixmap&&) = delete;
    ~NamedPixmap() {
      if (pixmap_ != 0) xcb_free_pixmap(conn_, pixmap_);
    }
    xcb_pixmap_t get() const { return pixmap_; }

   private:
    xcb_connection_t* conn_;
    xcb_pixmap_t pixmap_;
  };
  Result<NamedPixmap> name_pixmap();

 private:
  RedirectedWindow(XConnection& conn, xcb_window_t window) : conn_(&conn), window_(window) {}
  XConnection* conn_;
  xcb_window_t window_;
};

}  // namespace zuvor::platform::display
