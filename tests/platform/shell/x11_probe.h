// What the X server says of a shell window, read from outside the shell as
// a user's tools see it (xwininfo, xprop, xdotool), and a wait for what the
// window manager does in its own time.
#pragma once

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_env.h"

namespace zuvor::testing {

// The GTK window of a label, found through the role the shell gives it
// (main thread).
inline GtkWindow* toplevel_of(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* role = gtk_window_get_role(window);
    if (role != nullptr && label == role) found = window;
  }
  g_list_free(all);
  return found;
}

// The X window id of a shell window, 0 when it has none (main thread).
inline unsigned long xid_of(std::string_view label) {
  GtkWindow* window = toplevel_of(label);
  if (window == nullptr) return 0;
  gtk_widget_realize(GTK_WIDGET(window));
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

// An X window as xwininfo and xprop report it.
struct XWindowState {
  int x = 0;  // the client window's top-left corner on the root window
  int y = 0;
  bool viewable = false;
  bool override_redirect = false;
  // _NET_FRAME_EXTENTS: left, right, top, bottom; all 0 when absent.
  int frame_left = 0;
  int frame_right = 0;
  int frame_top = 0;
  int frame_bottom = 0;
};

inline int regex_int(const std::string& text, const std::string& pattern, int otherwise = 0) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(pattern))) return std::stoi(m[1].str());
  return otherwise;
}

// A window's place on the screen, in the X server's pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
  bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

inline std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Where the X server shows a window (its content), when it is mapped.
inline std::optional<ScreenRect> on_screen(unsigned long xid) {
  const std::string info = command_output("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
  if (info.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
  return ScreenRect{regex_int(info, R"(Absolute upper-left X:\s+(-?\d+))"),
                    regex_int(info, R"(Absolute upper-left Y:\s+(-?\d+))"), regex_int(info, R"(Width:\s+(\d+))"),
                    regex_int(info, R"(Height:\s+(\d+))")};
}

// Whether a compositing manager holds the screen's compositing selection.
inline bool compositing_manager_runs() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool owned = false;
  if (xcb_connection_has_error(c) == 0) {
    const char* name = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (atom != nullptr) {
      auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner != nullptr && owner->owner != XCB_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return owned;
}

inline XWindowState x_window_state(unsigned long xid) {
  const std::string id = std::to_string(xid);
  const std::string info = command_output("xwininfo -shape -id " + id + " 2>/dev/null");
  XWindowState s;
  s.x = regex_int(info, R"(Absolute upper-left X:\s+(-?\d+))");
  s.y = regex_int(info, R"(Absolute upper-left Y:\s+(-?\d+))");
  s.viewable = info.find("Map State: IsViewable") != std::string::npos;
  s.override_redirect = info.find("Override Redirect State: yes") != std::string::npos;
  std::smatch m;
  const std::string frame = command_output("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null");
  if (std::regex_search(frame, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) {
    s.frame_left = std::stoi(m[1].str());
    s.frame_right = std::stoi(m[2].str());
    s.frame_top = std::stoi(m[3].str());
    s.frame_bottom = std::stoi(m[4].str());
  }
  return s;
}

// The window manager asked to close one window, as its close button does
// (_NET_CLOSE_WINDOW to the root): unlike Alt+F4, which closes whichever
// window has the focus, it never reaches another test's window on the
// same display.
inline bool ask_window_manager_to_close(unsigned long xid) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  constexpr std::string_view kName = "_NET_CLOSE_WINDOW";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, kName.size(), kName.data()), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  bool sent = false;
  if (atom != nullptr) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(xid);
    event.type = atom->atom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // the source: a pager, as a user's tool is
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sent = xcb_flush(c) > 0;
    std::free(atom);
  }
  xcb_disconnect(c);
  return sent;
}

// Types `keys` (xdotool's names) into the dialog `window` after making it
// the active window, and again every 3 s while it is still shown, until
// `done` holds or `within` has passed: under load a key typed just as a
// dialog maps is now and then lost (the dialog stays, its answer never
// comes), and a user types it again. Never types once the dialog is gone,
// so the keys reach no other window.
inline bool type_into_dialog_until(const std::string& window, const std::string& keys,
                                   const std::function<bool()>& done, std::chrono::seconds within) {
  constexpr auto kTypeAgainAfter = std::chrono::seconds(3);
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    const bool shown =
        command_output("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
    if (shown && std::chrono::steady_clock::now() >= next) {
      (void)command_output("timeout 20 xdotool windowactivate --sync " + window + " key " + keys + " 2>&1");
      next = std::chrono::steady_clock::now() + kTypeAgainAfter;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// How many rectangles make up the window's input region: 0 when clicks
// pass through all of it (main thread; no tool of the session prints it).
inline int input_rectangle_count(unsigned long xid) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, xid, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return count;
}

// The window that holds `xid` among the root window's children: the window
// manager's frame around it, or the window itself when it has none (main
// thread). This is the window xdotool reports under the pointer.
inline unsigned long top_level_of(unsigned long xid) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ::Window current = xid;
  while (true) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) return current;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

// Waits until `done` holds: for what the X server and the window manager
// do in their own time. A state that takes longer does not come; the
// margin covers a loaded machine.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace zuvor::testing
