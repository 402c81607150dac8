/*
 * Talks to an X server through XCB to list monitors and windows, describe them, and copy their
 * pixels out as RGBA images or through a set of device-context style objects. Monitor calls look
 * the handle up in a fresh RandR query; screen grabs then pass a bounds check and go through a
 * compositor that is created on first use. Window calls read properties, and for pixels they first
 * work out which X window and which part of it to read, then redirect that window and read its
 * named pixmap. The connection and the pixel reader are shared by these paths, so contexts,
 * bitmaps and redirections handed out here must be destroyed before the display that made them.
 */
#include "platform/display/x11_display.h"

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/display/capture_exclusion.h"

namespace zuvor::platform::display {

namespace {

// The scale that 96 DPI stands for: Xft.dpi / 96 is the desktop's scale.
constexpr double kReferenceDpi = 96.0;
// How deep to look below a frame for the client window: window managers
// nest the client one or two levels down; a few more cover decorations that
// wrap it again.
constexpr int kClientSearchDepth = 4;
// X11 coordinates and sizes are 16-bit on the wire.
constexpr std::uint32_t kMaxXSize_px = 32767;

// EWMH window states and types.
constexpr std::uint32_t kWmStateIconic = 3;
// The _NET_WM_DESKTOP value of a window that is shown on every desktop, so it must not be compared
// with the current desktop's number.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;

// Keeps the low 32 bits and drops the rest without a check, which is enough for the number in a
// fallback name.
std::uint32_t low32(std::uint64_t handle) { return static_cast<std::uint32_t>(handle); }

// The product name of an EDID block: the descriptor tagged 0xFC, its text
// ending at a line feed. Absent when the block has none.
std::optional<std::string> edid_product_name(const std::vector<std::uint8_t>& edid) {
  // The size check against 128 bytes covers the reads below: the last descriptor starts at 108 and
  // its text ends before 108 + 18 = 126.
  constexpr std::size_t kEdidBlock_bytes = 128;
  constexpr std::array<std::size_t, 4> kDescriptorOffsets = {54, 72, 90, 108};
  constexpr std::uint8_t kProductNameTag = 0xFC;
  if (edid.size() < kEdidBlock_bytes) return std::nullopt;
  for (std::size_t off : kDescriptorOffsets) {
    // Two zero bytes at the start mark a display descriptor rather than a detailed timing, whose
    // first two bytes hold a pixel clock. Without that test a timing could pass for a name by
    // chance.
    if (edid[off] != 0 || edid[off + 1] != 0 || edid[off + 3] != kProductNameTag) continue;
    std::string name;
    // A descriptor is 18 bytes long, 5 of header and 13 of text. A name that fills all 13 has no
    // line feed, so the loop also stops at the descriptor's end.
    for (std::size_t i = off + 5; i < off + 18 && edid[i] != 0x0A; ++i) name.push_back(static_cast<char>(edid[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name that was blank or only spaces is skipped, and the search goes on with the next
    // descriptor.
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// The area two rectangles share.
std::int64_t overlap_area(const Rect& a, const Rect& b) {
  // Widening before the subtraction keeps the result signed and in range. For spans 1800 to 2200
  // and 0 to 1920 the shared width is 1920 - 1800 = 120; rectangles that are apart give a negative
  // number, which the return turns into 0. Testing both sides matters, since two negative sides
  // would multiply to a positive area.
  std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance between two rectangles (0 when they touch).
std::int64_t gap_squared(const Rect& a, const Rect& b) {
  // At most one of the two differences is positive, and it is the gap on that axis. A window
  // starting at x 2000 beside a monitor ending at 1920 has dx = 80; if they overlap vertically dy
  // is 0 and the result is 6400. The root is never taken, as the order of the squares is the order
  // of the distances.
  std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

// A snapshot taken by get_window_dc. It owns nothing on the server, and its root position does not
// follow the window if that moves later.
struct X11WindowDc final : WindowDc {
  xcb_window_t window = 0;
  std::uint8_t depth = 0;
  std::int16_t root_x = 0;
  std::int16_t root_y = 0;
};

// Owns a graphics context, freed on destruction through the raw connection pointer, so the
// connection must still be open then. The selected pixmap is only an id and is not freed here.
struct X11MemoryDc final : MemoryDc {
  X11MemoryDc(xcb_connection_t* conn, xcb_gcontext_t gc) : conn(conn), gc(gc) {}
  ~X11MemoryDc() override { xcb_free_gc(conn, gc); }
  xcb_connection_t* conn;
  xcb_gcontext_t gc;
  xcb_pixmap_t selected = 0;  // the bitmap drawn into, 0 when none
};

// Owns a server pixmap and remembers its size, which get_dibits needs to know how much to read.
// The connection must outlive it.
struct X11Bitmap final : Bitmap {
  X11Bitmap(xcb_connection_t* conn, xcb_pixmap_t pixmap, std::uint16_t w, std::uint16_t h)
      : conn(conn), pixmap(pixmap), width(w), height(h) {}
  ~X11Bitmap() override { xcb_free_pixmap(conn, pixmap); }
  xcb_connection_t* conn;
  xcb_pixmap_t pixmap;
  std::uint16_t width;
  std::uint16_t height;
};

// Puts the earlier pixmap back when destroyed. It holds a reference to the memory context, so it
// must be destroyed before that context, and nested selections must end in reverse order or the
// wrong pixmap stays selected.
struct X11Selection final : Selection {
  X11Selection(X11MemoryDc& memory, xcb_pixmap_t previous) : memory(memory), previous(previous) {}
  ~X11Selection() override { memory.selected = previous; }
  X11MemoryDc& memory;
  xcb_pixmap_t previous;
};

// A window's geometry with its position in root coordinates.
struct RootGeometry {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t border = 0;
  std::uint8_t depth = 0;
};

// Both requests are sent before either reply is awaited, which costs one round trip rather than
// two. The position comes from translating the window's point (0, 0), because the geometry reply
// gives it relative to the parent. That point lies inside the border, so the outer corner is at x
// - border, y - border. A window that is gone yields nullopt.
std::optional<RootGeometry> root_geometry(XConnection& conn, xcb_window_t window) {
  auto* c = conn.get();
  auto geo_cookie = xcb_get_geometry(c, window);
  auto tr_cookie = xcb_translate_coordinates(c, window, conn.root(), 0, 0);
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> tr(xcb_translate_coordinates_reply(c, tr_cookie, nullptr));
  if (!geo || !tr) return std::nullopt;
  return RootGeometry{tr->dst_x, tr->dst_y, geo->width, geo->height, geo->border_width, geo->depth};
}

}  // namespace

// Searches breadth first for a window carrying WM_STATE, the property a window manager sets on its
// clients, so the match nearest to the top wins and the top itself counts. The loop looks at the
// top and up to four levels below it, then gives up with nullopt.
std::optional<xcb_window_t> find_client_window(XConnection& conn, xcb_window_t top) {
  xcb_atom_t wm_state = conn.atom("WM_STATE");
  std::vector<xcb_window_t> level = {top};
  for (int depth = 0; depth <= kClientSearchDepth && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t w : level) {
      if (conn.property(w, wm_state)) return w;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), w), nullptr));
      // The window may have been destroyed since its parent was queried; its siblings are still
      // searched.
      if (!tree) continue;
      const xcb_window_t* kids = xcb_query_tree_children(tree.get());
      next.insert(next.end(), kids, kids + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// ---- RedirectedWindow ----

Result<RedirectedWindow> RedirectedWindow::redirect(XConnection& conn, xcb_window_t window) {
  // The extension is tested first because sending a request of an absent extension makes XCB shut
  // the connection down, which would break later calls too.
  if (!conn.has_extension(&xcb_composite_id)) return fail("composite", "the X server has no Composite extension");
  // The version exchange tells the server which protocol this client speaks and has to come before
  // the other Composite requests. Naming a window's pixmap is part of 0.2.
  Reply<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(conn.get(), xcb_composite_query_version(conn.get(), 0, 2), nullptr));
  if (!version) return fail("composite", "version query failed");
  // Automatic redirection gives the window its own off-screen storage while the server still
  // paints it to the screen, so the user sees no change during a capture.
  auto ok = check_request(conn.get(),
                          xcb_composite_redirect_window_checked(conn.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                          "redirect window");
  if (!ok) return fail(ok.error());
  return RedirectedWindow(conn, window);
}

// The source is left with a null connection, which its destructor takes as nothing to undo.
// Otherwise a move would end the redirection that the new object relies on.
RedirectedWindow::RedirectedWindow(RedirectedWindow&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), window_(other.window_) {}

RedirectedWindow::~RedirectedWindow() {
  if (conn_ == nullptr) return;
  // The window may be gone already; the error that answers is of no use.
  xcb_discard_reply(
      conn_->get(),
      xcb_composite_unredirect_window_checked(conn_->get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence);
  // XCB buffers requests, so without the flush the window could stay redirected until some later
  // call happens to send the buffer.
  xcb_flush(conn_->get());
}

// Works only while the window is redirected and viewable; the server refuses it for an unmapped
// window, and that comes back as a failure. The pixmap belongs to the window's current size: after
// a resize a new one has to be named to see the new contents.
Result<RedirectedWindow::NamedPixmap> RedirectedWindow::name_pixmap() {
  xcb_pixmap_t pixmap = xcb_generate_id(conn_->get());
  auto ok = check_request(conn_->get(), xcb_composite_name_window_pixmap_checked(conn_->get(), window_, pixmap),
                          "name window pixmap");
  if (!ok) return fail(ok.error());
  return NamedPixmap(conn_->get(), pixmap);
}

// ---- X11Display ----

Result<std::unique_ptr<X11Display>> X11Display::open(const X11Options& options, const char* display_name) {
  auto conn = XConnection::open(display_name);
  if (!conn) return fail(conn.error());
  std::unique_ptr<X11Display> display(new X11Display(std::move(*conn), options));
  if (display_name != nullptr) display->display_name_ = display_name;
  return display;
}

// The reader is built from the member conn_, as the parameter has been moved from by then. Members
// are initialised in the order they are declared, so conn_ must stay declared ahead of reader_.
X11Display::X11Display(std::unique_ptr<XConnection> conn, const X11Options& options)
    : conn_(std::move(conn)), options_(options), reader_(*conn_, options.use_shm) {}

X11Display::~X11Display() = default;

// Asks the server anew on each call, so monitors that were plugged in, removed or moved show up
// without any cache to refresh. The handle of a monitor is its name atom, which device_name later
// turns back into text.
Result<std::vector<MonitorGeometryX11>> X11Display::monitor_geometries() {
  auto* c = conn_->get();
  if (!conn_->has_extension(&xcb_randr_id)) return fail("RandR", "the X server has no RandR extension");
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version) return fail("RandR", "version query failed");
  // Monitor objects need RandR 1.5: 1.4 is turned down here, while 1.5 and any 2.x pass.
  if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
    return fail("RandR", "version " + std::to_string(version->major_version) + "." +
                             std::to_string(version->minor_version) + " has no monitors (1.5 needed)");
  }
  xcb_generic_error_t* raw_error = nullptr;
  // The final argument 1 asks for active monitors only.
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, conn_->root(), 1), &raw_error));
  // Takes ownership of the error, so it is freed on each way out of the method.
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply) return fail("RandR get monitors", x_error_text(error.get()));
  std::vector<MonitorGeometryX11> out;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    MonitorGeometryX11 m;
    m.handle = it.data->name;
    m.x = it.data->x;
    m.y = it.data->y;
    m.width = it.data->width;
    m.height = it.data->height;
    m.primary = it.data->primary != 0;
    // The outputs lie inside the reply's memory, which is freed on return, so they are copied.
    // friendly_name uses them to find an EDID.
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
    m.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(it.data));
    out.push_back(std::move(m));
  }
  return out;
}

// Does a full monitor query and picks one entry, so a handle whose monitor has gone fails here.
// The x, y, width and height methods each call this on their own; code that needs a consistent
// rectangle should call it once, as the capture methods do.
Result<MonitorGeometryX11> X11Display::monitor(MonitorHandle handle) {
  auto all = monitor_geometries();
  if (!all) return fail(all.error());
  for (auto& m : *all) {
    if (m.handle == handle) return std::move(m);
  }
  return fail("monitor", "no monitor " + std::to_string(handle));
}

Result<std::vector<MonitorHandle>> X11Display::monitors() {
  auto all = monitor_geometries();
  if (!all) return fail(all.error());
  std::vector<MonitorHandle> out;
  for (const auto& m : *all) out.push_back(m.handle);
  return out;
}

Result<float> X11Display::scale_factor(MonitorHandle handle) {
  // The value does not depend on the monitor, but an unknown handle still has to fail.
  if (auto m = monitor(handle); !m) return fail(m.error());
  // X11 has one desktop-wide scale: the Xft.dpi resource. Without it the
  // desktop runs at 96 DPI, scale 1.
  auto resources = conn_->text(conn_->root(), XCB_ATOM_RESOURCE_MANAGER);
  if (!resources) return 1.0f;
  std::string_view text = *resources;
  constexpr std::string_view kDpiKey = "Xft.dpi:";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Moves on before the key test, so that the continue below cannot loop on the same line. After
    // a last line without a line feed this is size + 1, which also ends the loop.
    pos = end + 1;
    if (!line.starts_with(kDpiKey)) continue;
    line.remove_prefix(kDpiKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // from_chars does not skip leading blanks, which is why they are stripped above. Text after
    // the number is ignored.
    double dpi = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    // A present but bad value is an error, unlike a missing one, which means scale 1. Writing the
    // test as !(dpi > 0) also rejects NaN, which from_chars can parse.
    if (ec != std::errc() || !(dpi > 0)) return fail("scale factor", "unreadable Xft.dpi");
    // For example, 144 / 96 gives 1.5.
    return static_cast<float>(dpi / kReferenceDpi);
  }
  return 1.0f;
}

Result<std::int32_t> X11Display::x(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  return m->x;
}

Result<std::int32_t> X11Display::y(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  return m->y;
}

Result<std::uint32_t> X11Display::width(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  return m->width;
}

Result<std::uint32_t> X11Display::height(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  return m->height;
}

// Tries the monitor's outputs in turn and returns the first EDID product name found. Outputs
// without a usable EDID are passed over, and if none has a name the result is a made-up one with
// the handle's number, so a known monitor still gets a label.
Result<std::string> X11Display::friendly_name(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  auto* c = conn_->get();
  xcb_atom_t edid_atom = conn_->atom("EDID");
  for (xcb_randr_output_t output : m->outputs) {
    // The length counts 4-byte units, so up to 1024 bytes are read: the 128-byte base block, which
    // holds the name, and any extensions that fit.
    auto cookie = xcb_randr_get_output_property(c, output, edid_atom, XCB_ATOM_ANY, 0, 256, 0, 0);
    Reply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(c, cookie, nullptr));
    if (!prop || prop->format != 8) continue;
    const std::uint8_t* data = xcb_randr_get_output_property_data(prop.get());
    std::vector<std::uint8_t> edid(data, data + xcb_randr_get_output_property_data_length(prop.get()));
    if (auto name = edid_product_name(edid)) return *name;
  }
  return "Unknown Monitor " + std::to_string(low32(handle));
}

Result<std::string> X11Display::device_name(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  // The monitor lookup above is needed because an atom can have a name without being a monitor;
  // without it, unrelated atoms would be answered too.
  std::string name = conn_->atom_name(static_cast<xcb_atom_t>(handle));
  if (name.empty()) return fail("monitor name", "atom " + std::to_string(handle) + " has no name");
  return name;
}

Result<bool> X11Display::is_primary(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  return m->primary;
}

// The server rejects an image request that reaches outside the root window, so the rectangle is
// tested first and the caller gets a readable error. The sums are made in 64 bits so that they
// cannot wrap: on a 1920 wide screen, x 1900 with width 30 gives 1930 and fails, while width 20
// just fits.
Status X11Display::check_grab_rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) const {
  const auto* screen = conn_->screen();
  if (w == 0 || h == 0 || w > kMaxXSize_px || h > kMaxXSize_px || x < 0 || y < 0 ||
      std::int64_t{x} + w > screen->width_in_pixels || std::int64_t{y} + h > screen->height_in_pixels) {
    return fail("grab screen", "rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                                   "+" + std::to_string(y) + " is outside the " +
                                   std::to_string(screen->width_in_pixels) + "x" +
                                   std::to_string(screen->height_in_pixels) + " screen");
  }
  return {};
}

// Reads the root window directly and leaves the compositor out, unlike grab_screen.
Result<BgrxView> X11Display::grab_root(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  if (auto ok = check_grab_rect(x, y, w, h); !ok) return fail(ok.error());
  return reader_.read(conn_->root(), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
}

Result<BgrxView> X11Display::grab_screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  if (auto ok = check_grab_rect(x, y, w, h); !ok) return fail(ok.error());
  // Made on the first grab and kept for the following ones. After release_exclusion the next grab
  // builds a new one. An empty stored name means that open was given no display name, or an empty
  // one, and is passed on as null.
  if (!compositor_)
    compositor_ =
        std::make_unique<ExclusionCompositor>(*conn_, display_name_.empty() ? nullptr : display_name_.c_str());
  return compositor_->grab(reader_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                           static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
}

// Speaks of the latest grab_screen; it is false before the first one and again after
// release_exclusion.
bool X11Display::last_grab_composed() const { return compositor_ && compositor_->last_composed(); }

void X11Display::release_exclusion() { compositor_.reset(); }

Result<RgbaImage> X11Display::capture_monitor(MonitorHandle handle) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  auto view = grab_screen(m->x, m->y, m->width, m->height);
  if (!view) return fail(view.error());
  return RgbaImage{view->width, view->height, bgrx_to_opaque_rgba(*view)};
}

// Writes into the caller's image, so a loop can pass the same one for each frame. A failed lookup
// or grab returns before the image is touched.
Status X11Display::capture_monitor_into(MonitorHandle handle, RgbaImage& out) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  auto view = grab_screen(m->x, m->y, m->width, m->height);
  if (!view) return fail(view.error());
  out.width = view->width;
  out.height = view->height;
  bgrx_to_opaque_rgba(*view, out.rgba);
  return {};
}

// The rectangle is relative to the monitor's top left corner and has to lie wholly within it; it
// is not clipped. With a monitor at x 1920, a region at x 100 is grabbed from root x 2020.
Result<RgbaImage> X11Display::capture_region(MonitorHandle handle, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                             std::uint32_t h) {
  auto m = monitor(handle);
  if (!m) return fail(m.error());
  if (w == 0 || h == 0 || std::uint64_t{x} + w > m->width || std::uint64_t{y} + h > m->height) {
    return fail("capture region", "rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                                      "+" + std::to_string(y) + " is not within the " + std::to_string(m->width) + "x" +
                                      std::to_string(m->height) + " monitor");
  }
  const auto left = static_cast<std::int32_t>(m->x + std::int64_t{x});
  const auto top = static_cast<std::int32_t>(m->y + std::int64_t{y});
  auto view = grab_screen(left, top, w, h);
  if (!view) return fail(view.error());
  return RgbaImage{view->width, view->height, bgrx_to_opaque_rgba(*view)};
}

bool X11Display::has_wm_state(xcb_window_t window) {
  return conn_->property(window, conn_->atom("WM_STATE")).has_value();
}

// Either a title or a WM_CLASS will do, so a window that sets only one of them still counts.
bool X11Display::is_named(xcb_window_t window) {
  return !title(window).empty() || conn_->property(window, XCB_ATOM_WM_CLASS).has_value();
}

// The fallback when no client list can be used: walks the root's children and keeps those that are
// mapped, can hold pixels and have a name. A failed tree query gives an empty list, not an error.
std::vector<WindowHandle> X11Display::tree_windows() {
  std::vector<WindowHandle> out;
  auto* c = conn_->get();
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, conn_->root()), nullptr));
  if (!tree) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  // query_tree answers bottom to top; the list goes front to back.
  for (int i = count - 1; i >= 0; --i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    // Under a window manager the root's children are frames; the client
    // inside carries the name.
    xcb_window_t client = kids[i];
    // A child that is managed or named is taken as it is. Only otherwise is it treated as a frame
    // and searched, and one with no client inside is left out.
    if (!has_wm_state(client) && !is_named(client)) {
      auto found = find_client_window(*conn_, client);
      if (!found) continue;
      client = *found;
    }
    if (is_named(client)) out.push_back(client);
  }
  return out;
}

Result<std::vector<WindowHandle>> X11Display::top_level_windows() {
  // Without this a broken connection would look like a desktop with no windows, since the property
  // and tree reads below just come back empty.
  if (!conn_->healthy()) return fail("list windows", "the X connection is broken");
  if (options_.use_ewmh) {
    // This list runs from bottom to top, so it is reversed to put the front window first.
    // _NET_CLIENT_LIST is in the order windows were mapped, says nothing about stacking, and is
    // passed on as it is.
    if (auto stacking = conn_->words(conn_->root(), conn_->atom("_NET_CLIENT_LIST_STACKING"))) {
      return std::vector<WindowHandle>(stacking->rbegin(), stacking->rend());
    }
    if (auto clients = conn_->words(conn_->root(), conn_->atom("_NET_CLIENT_LIST"))) {
      return std::vector<WindowHandle>(clients->begin(), clients->end());
    }
  }
  return tree_windows();
}

bool X11Display::is_window(WindowHandle window) {
  // X ids have 32 bits. A larger handle would be cut down by the cast and could match an unrelated
  // window: 0x100000001 would become 1.
  if (window > std::numeric_limits<xcb_window_t>::max() || window == 0) return false;
  auto* c = conn_->get();
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr));
  return attrs != nullptr;
}

bool X11Display::is_visible(WindowHandle window) {
  auto* c = conn_->get();
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr));
  if (!attrs) return false;
  if (attrs->map_state == XCB_MAP_STATE_VIEWABLE) return true;
  // A window manager unmaps the windows of other desktops: open, but kept
  // off screen.
  return is_cloaked(window).value_or(false);
}

// Checks two sources, as either may be absent: the first word of WM_STATE, then the hidden flag in
// _NET_WM_STATE. If neither says so, the window counts as not minimised.
bool X11Display::is_iconic(WindowHandle window) {
  auto w = static_cast<xcb_window_t>(window);
  if (auto state = conn_->words(w, conn_->atom("WM_STATE")); state && !state->empty()) {
    if ((*state)[0] == kWmStateIconic) return true;
  }
  if (auto states = conn_->words(w, conn_->atom("_NET_WM_STATE"))) {
    xcb_atom_t hidden = conn_->atom("_NET_WM_STATE_HIDDEN");
    if (std::find(states->begin(), states->end(), hidden) != states->end()) return true;
  }
  return false;
}

// Returns 0 when the window does not state its process, which process_image_path answers with
// nullopt. The number is the client's own claim.
std::uint32_t X11Display::window_pid(WindowHandle window) {
  auto pid = conn_->words(static_cast<xcb_window_t>(window), conn_->atom("_NET_WM_PID"));
  return pid && !pid->empty() ? (*pid)[0] : 0;
}

std::optional<std::string> X11Display::class_name(WindowHandle window) {
  auto prop = conn_->property(static_cast<xcb_window_t>(window), XCB_ATOM_WM_CLASS);
  // Works on the raw bytes, where program_class takes converted text; both split in the same way.
  // For "term\0Term\0" the first zero is at 4, the rest is "Term\0", and the cut at its zero
  // leaves "Term". A value with no zero at all has no second string.
  if (!prop || prop->format != 8) return std::nullopt;
  // "instance\0class\0": the class is the second string.
  std::string bytes(prop->bytes.begin(), prop->bytes.end());
  std::size_t first_end = bytes.find('\0');
  if (first_end == std::string::npos) return std::nullopt;
  std::string cls = bytes.substr(first_end + 1);
  if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return cls;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME when it is missing or empty. No title
// gives an empty string, which is_named relies on.
std::string X11Display::title(WindowHandle window) {
  auto w = static_cast<xcb_window_t>(window);
  if (auto name = conn_->text(w, conn_->atom("_NET_WM_NAME")); name && !name->empty()) return *name;
  return conn_->text(w, XCB_ATOM_WM_NAME).value_or("");
}

bool X11Display::is_tool_window(WindowHandle window) {
  auto types = conn_->words(static_cast<xcb_window_t>(window), conn_->atom("_NET_WM_WINDOW_TYPE"));
  if (!types) return false;
  for (const char* name : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU"}) {
    if (std::find(types->begin(), types->end(), conn_->atom(name)) != types->end()) return true;
  }
  return false;
}

// The client area without its border or frame; right and bottom are exclusive.
std::optional<Rect> X11Display::window_rect(WindowHandle window) {
  if (window == 0 || window > std::numeric_limits<xcb_window_t>::max()) return std::nullopt;
  auto geo = root_geometry(*conn_, static_cast<xcb_window_t>(window));
  if (!geo) return std::nullopt;
  return Rect{geo->x, geo->y, geo->x + std::int32_t{geo->width}, geo->y + std::int32_t{geo->height}};
}

// Grows the client rectangle by the frame widths the window manager publishes. A missing or short
// property yields nullopt, which window_pixel_area takes to mean that there is no frame to look
// for.
std::optional<Rect> X11Display::declared_frame_bounds(xcb_window_t window) {
  auto rect = window_rect(window);
  if (!rect) return std::nullopt;
  auto extents = conn_->words(window, conn_->atom("_NET_FRAME_EXTENTS"));
  if (!extents || extents->size() < 4) return std::nullopt;
  // left, right, top, bottom
  auto grow = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, kMaxXSize_px)); };
  return Rect{rect->left - grow((*extents)[0]), rect->top - grow((*extents)[2]), rect->right + grow((*extents)[1]),
              rect->bottom + grow((*extents)[3])};
}

std::optional<Rect> X11Display::extended_frame_bounds(WindowHandle window) {
  if (window == 0 || window > std::numeric_limits<xcb_window_t>::max()) return std::nullopt;
  // The part of the frame that a capture reads, so that the size the
  // listing shows is the size of every screenshot and recording.
  auto area = window_pixel_area(static_cast<xcb_window_t>(window));
  // When the pixels come from the window itself there is no frame to report, and the caller falls
  // back to window_rect.
  if (!area || area->window == window) return std::nullopt;
  return Rect{area->root_x, area->root_y, area->root_x + std::int32_t{area->width},
              area->root_y + std::int32_t{area->height}};
}

std::optional<bool> X11Display::is_cloaked(WindowHandle window) {
  auto desktop = conn_->words(static_cast<xcb_window_t>(window), conn_->atom("_NET_WM_DESKTOP"));
  auto current = conn_->words(conn_->root(), conn_->atom("_NET_CURRENT_DESKTOP"));
  // Unknown on either side gives nullopt rather than false. A window on desktop 2 while desktop 0
  // is current counts as cloaked.
  if (!desktop || desktop->empty() || !current || current->empty()) return std::nullopt;
  return (*desktop)[0] != kAllDesktops && (*desktop)[0] != (*current)[0];
}

std::optional<std::string> X11Display::process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  // Fails when the process has ended or its link may not be read, as with many processes of other
  // users; both give nullopt.
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::string> X11Display::program_class(WindowHandle window) {
  // "instance\0class\0", in Latin-1 (which text() converts).
  auto text = conn_->text(static_cast<xcb_window_t>(window), XCB_ATOM_WM_CLASS);
  if (!text) return std::nullopt;
  std::size_t first_end = text->find('\0');
  if (first_end == std::string::npos) return std::nullopt;
  std::string cls = text->substr(first_end + 1);
  if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return cls;
}

// Picks the monitor with the largest overlap; when none overlaps, the nearest one. Ties keep the
// earlier monitor. It returns 0 only if no monitor could be listed, and the first monitor if the
// window has no readable position.
MonitorHandle X11Display::monitor_from_window(WindowHandle window) {
  auto all = monitor_geometries();
  if (!all || all->empty()) return 0;
  auto rect = extended_frame_bounds(window);
  if (!rect) rect = window_rect(window);
  if (!rect) return all->front().handle;
  const MonitorGeometryX11* best = nullptr;
  std::int64_t best_area = 0;
  std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : *all) {
    Rect mr{m.x, m.y, static_cast<std::int32_t>(m.x + std::int64_t{m.width}),
            static_cast<std::int32_t>(m.y + std::int64_t{m.height})};
    std::int64_t area = overlap_area(*rect, mr);
    std::int64_t gap = gap_squared(*rect, mr);
    // The distance counts only while both areas are 0, so a close monitor cannot beat one that the
    // window is really on. A window from x 1800 to 2200 across two 1920 wide monitors shares 120
    // columns with the first and 280 with the second, so the second wins. The null test makes sure
    // that best is set for the return.
    if (best == nullptr || area > best_area || (best_area == 0 && area == 0 && gap < best_gap)) {
      best = &m;
      best_area = area;
      best_gap = gap;
    }
  }
  return best->handle;
}

Result<std::vector<WindowHandle>> X11Display::capturable_windows() { return top_level_windows(); }

// Decides which X window to read for a given client and which part of it. x and y of the result
// count from the outer border corner, as in a named pixmap; root_x and root_y are the same point
// on the screen. It falls back to the client's own area whenever a frame cannot be worked out, so
// nullopt means only that the window's geometry could not be read.
std::optional<WindowPixelArea> X11Display::window_pixel_area(xcb_window_t window) {
  auto geo = root_geometry(*conn_, window);
  if (!geo) return std::nullopt;
  // The named pixmap includes the border, so the window's own contents start at (border, border)
  // in it.
  WindowPixelArea own{window,
                      geo->depth,
                      static_cast<std::int16_t>(geo->border),
                      static_cast<std::int16_t>(geo->border),
                      geo->width,
                      geo->height,
                      geo->x,
                      geo->y,
                      geo->border};
  // A managed window is measured with its frame, so its picture is read from
  // the frame window (the ancestor just below the root), which draws the
  // decorations around it.
  auto bounds = declared_frame_bounds(window);
  if (!bounds) return own;
  auto* c = conn_->get();
  // Climbs from parent to parent until the next one up is the root. If the window is itself a
  // child of the root, top does not move and its own area is used.
  xcb_window_t top = window;
  for (int depth = 0; depth <= kClientSearchDepth; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
    if (!tree || tree->parent == XCB_WINDOW_NONE) return own;
    if (tree->parent == tree->root) break;
    top = tree->parent;
  }
  if (top == window) return own;
  auto frame = root_geometry(*conn_, top);
  if (!frame) return own;
  // The frame bounds, cut to the frame window with its border: the named
  // pixmap starts at the border's outer corner.
  const std::int32_t outer_left = frame->x - frame->border;
  const std::int32_t outer_top = frame->y - frame->border;
  const std::int32_t outer_right = frame->x + frame->width + frame->border;
  const std::int32_t outer_bottom = frame->y + frame->height + frame->border;
  const std::int32_t left = std::max(bounds->left, outer_left);
  const std::int32_t top_edge = std::max(bounds->top, outer_top);
  const std::int32_t right = std::min(bounds->right, outer_right);
  const std::int32_t bottom = std::min(bounds->bottom, outer_bottom);
  // Declared bounds that miss the frame window altogether would give an empty or negative size,
  // which the 16-bit casts below would turn into a wrong one.
  if (right <= left || bottom <= top_edge) return own;
  // The offsets are taken from the outer corner. With the frame's inner corner at x 101 and a
  // border of 1, outer_left is 100; bounds starting at 110 give an x of 10.
  return WindowPixelArea{top,
                         frame->depth,
                         static_cast<std::int16_t>(left - outer_left),
                         static_cast<std::int16_t>(top_edge - outer_top),
                         static_cast<std::uint16_t>(right - left),
                         static_cast<std::uint16_t>(bottom - top_edge),
                         left,
                         top_edge,
                         frame->border};
}

Result<RgbaImage> X11Display::capture_window(WindowHandle window) {
  if (window == 0 || window > std::numeric_limits<xcb_window_t>::max()) return fail("capture window", "no such window");
  auto area = window_pixel_area(static_cast<xcb_window_t>(window));
  if (!area) return fail("capture window", "no such window");
  if (area->width == 0 || area->height == 0) return fail("capture window", "the window is empty");
  // The redirection must live until the read is done, and the pixmap is declared after it, so it
  // is released first. Reading the pixmap instead of the screen gets the window's pixels even
  // where others cover it.
  auto redirected = RedirectedWindow::redirect(*conn_, area->window);
  if (!redirected) return fail(redirected.error());
  auto pixmap = redirected->name_pixmap();
  if (!pixmap) return fail(pixmap.error());
  auto view = reader_.read(pixmap->get(), area->x, area->y, area->width, area->height);
  if (!view) return fail(view.error());
  return RgbaImage{view->width, view->height, bgrx_to_opaque_rgba(*view)};
}

std::unique_ptr<WindowDc> X11Display::get_window_dc(WindowHandle window) {
  // The returned context refers to the frame window when there is one, so its depth and position
  // are those of the frame and not of the client.
  if (window == 0 || window > std::numeric_limits<xcb_window_t>::max()) return nullptr;
  auto area = window_pixel_area(static_cast<xcb_window_t>(window));
  if (!area) return nullptr;
  auto dc = std::make_unique<X11WindowDc>();
  dc->window = area->window;
  dc->depth = area->depth;
  dc->root_x = area->root_x;
  dc->root_y = area->root_y;
  return dc;
}

std::unique_ptr<MemoryDc> X11Display::create_compatible_dc(WindowDc& dc) {
  auto& window_dc = static_cast<X11WindowDc&>(dc);
  auto* c = conn_->get();
  xcb_gcontext_t gc = xcb_generate_id(c);
  // Graphics exposures are on by default, and each copy would then put an event in the
  // connection's queue.
  std::uint32_t values[] = {0};  // no graphics exposures
  if (!check_request(c, xcb_create_gc_checked(c, gc, window_dc.window, XCB_GC_GRAPHICS_EXPOSURES, values), "gc")) {
    return nullptr;
  }
  return std::make_unique<X11MemoryDc>(c, gc);
}

std::unique_ptr<Bitmap> X11Display::create_compatible_bitmap(WindowDc& dc, std::int32_t width, std::int32_t height) {
  auto& window_dc = static_cast<X11WindowDc&>(dc);
  if (width <= 0 || height <= 0 || std::uint32_t(width) > kMaxXSize_px || std::uint32_t(height) > kMaxXSize_px) {
    return nullptr;
  }
  auto* c = conn_->get();
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  auto w = static_cast<std::uint16_t>(width);
  auto h = static_cast<std::uint16_t>(height);
  // The pixmap takes the window's depth because the server copies only between drawables of equal
  // depth.
  if (!check_request(c, xcb_create_pixmap_checked(c, window_dc.depth, pixmap, window_dc.window, w, h), "pixmap")) {
    return nullptr;
  }
  return std::make_unique<X11Bitmap>(c, pixmap, w, h);
}

std::unique_ptr<Selection> X11Display::select_object(MemoryDc& memory, Bitmap& bitmap) {
  auto& mem = static_cast<X11MemoryDc&>(memory);
  // The old id is saved before it is replaced, so that the selection can restore it. The bitmap
  // stays the caller's and must outlive its use through the context.
  auto selection = std::make_unique<X11Selection>(mem, mem.selected);
  mem.selected = static_cast<X11Bitmap&>(bitmap).pixmap;
  return selection;
}

bool X11Display::print_window(WindowHandle window, MemoryDc& memory, std::uint32_t flags) {
  auto& mem = static_cast<X11MemoryDc&>(memory);
  // With no bitmap selected there is nothing to draw into.
  if (mem.selected == 0) return false;
  auto area = window_pixel_area(static_cast<xcb_window_t>(window));
  if (!area) return false;
  const xcb_window_t w = area->window;
  auto* c = conn_->get();
  if ((flags & kPrintRenderFullContent) != 0) {
    // The window's own pixels, even where other windows cover it.
    auto redirected = RedirectedWindow::redirect(*conn_, w);
    if (!redirected) return false;
    auto pixmap = redirected->name_pixmap();
    if (!pixmap) return false;
    return check_request(c,
                         xcb_copy_area_checked(c, pixmap->get(), mem.selected, mem.gc, area->x, area->y, 0, 0,
                                               area->width, area->height),
                         "copy")
        .has_value();
  }
  // What the window shows on screen, its children drawn in unless asked for
  // its own area only.
  std::uint32_t mode[] = {(flags & kPrintOwnAreaOnly) != 0 ? std::uint32_t{XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN}
                                                           : std::uint32_t{XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS}};
  // The mode stays in the graphics context between calls, so each copy from a window sets the one
  // it needs, here and in bit_blt.
  xcb_change_gc(c, mem.gc, XCB_GC_SUBWINDOW_MODE, mode);
  // Window coordinates start inside the border, the named pixmap's outside.
  const auto src_x = static_cast<std::int16_t>(area->x - area->border);
  const auto src_y = static_cast<std::int16_t>(area->y - area->border);
  return check_request(c,
                       xcb_copy_area_checked(c, w, mem.selected, mem.gc, src_x, src_y, 0, 0, area->width, area->height),
                       "copy")
      .has_value();
}

bool X11Display::bit_blt(MemoryDc& memory, std::int32_t width, std::int32_t height, WindowDc& source) {
  auto& mem = static_cast<X11MemoryDc&>(memory);
  auto& window_dc = static_cast<X11WindowDc&>(source);
  if (mem.selected == 0 || width <= 0 || height <= 0) return false;
  auto* c = conn_->get();
  // Needed because the root's visible contents are mostly its child windows; the default mode
  // would leave them out of the copy.
  std::uint32_t mode[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_change_gc(c, mem.gc, XCB_GC_SUBWINDOW_MODE, mode);
  return check_request(
             c,
             xcb_copy_area_checked(c, conn_->root(), mem.selected, mem.gc, window_dc.root_x, window_dc.root_y, 0, 0,
                                   static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)),
             "copy")
      .has_value();
}

// Returns the number of rows written, or 0 on failure. The rows are packed with no gap, so the
// buffer must hold width * 4 bytes for each of them.
std::int32_t X11Display::get_dibits(MemoryDc& /*memory*/, Bitmap& bitmap, std::int32_t lines, std::uint8_t* out) {
  auto& bmp = static_cast<X11Bitmap&>(bitmap);
  if (lines <= 0 || out == nullptr) return 0;
  // Asking for more rows than there are is cut down: 80 lines of a 50-row bitmap give 50.
  auto rows = static_cast<std::uint16_t>(std::min<std::int32_t>(lines, bmp.height));
  auto view = reader_.read(bmp.pixmap, 0, 0, bmp.width, rows);
  if (!view) return 0;
  // The fourth byte of a depth-24 pixmap is padding: written as opaque.
  std::uint8_t* dst = out;
  for (std::uint32_t row = 0; row < view->height; ++row) {
    // Source rows are stride bytes apart, which may be more than width * 4, so the two pointers
    // advance separately and one large copy would not do.
    const std::uint8_t* src = view->data + std::size_t{row} * view->stride;
    std::memcpy(dst, src, std::size_t{view->width} * 4);
    for (std::uint32_t col = 0; col < view->width; ++col) dst[col * 4 + 3] = 255;
    dst += std::size_t{view->width} * 4;
  }
  return rows;
}

}  // namespace zuvor::platform::display
