// One connection to the X server, and the small helpers every xcb call here
// needs: replies freed by RAII, atoms interned once per connection, and
// window properties read as bytes, words or texts.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zuvor::platform::display {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// An xcb reply or error, owned.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// "X error 3 (request 14)": the text of an xcb error.
std::string x_error_text(const xcb_generic_error_t* error);

// Sends nothing; checks a cookie of a request sent with the _checked form.
Status check_request(xcb_connection_t* conn, xcb_void_cookie_t cookie, std::string_view step);

class XConnection {
 public:
  // Connects to `display_name`, or to $DISPLAY when it is null.
  static Result<std::unique_ptr<XConnection>> open(const char* display_name = nullptr);

  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  xcb_connection_t* get() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  // False once the server closed the connection or a protocol error broke it.
  bool healthy() const { return xcb_connection_has_error(conn_) == 0; }

  // The atom of `name`, interned on first use; XCB_ATOM_NONE when the server
  // does not answer.
  xcb_atom_t atom(const std::string& name);
  // The name of an atom ("" when unknown).
  std::string atom_name(xcb_atom_t atom);

  // Whether an extension is present on the server.
  bool has_extension(xcb_extension_t* extension) const;

  // A property of a window: its type, format and raw bytes. Absent when the
  // window has no such property (or no longer exists).
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);
  // A property of format 32 as words (windows, atoms, cardinals).
  std::optional<std::vector<std::uint32_t>> words(xcb_window_t window, xcb_atom_t name);
  // A text property: UTF8_STRING as it is, STRING from Latin-1.
  std::optional<std::string> text(xcb_window_t window, xcb_atom_t name);

 private:
  XConnection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {}
  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

}  // namespace zuvor::platform::display
