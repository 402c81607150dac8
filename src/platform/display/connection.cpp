/*
 * Opens an X connection and wraps the calls that need a reply, so that callers get optionals and
 * error texts instead of raw xcb pointers. The factory picks the display, checks the connection
 * and finds its screen before an object exists, and the destructor disconnects. Property reading
 * is layered: one method fetches the raw bytes with their type and format, and the word and text
 * readers accept its result only in the format they can decode. Atoms are remembered per
 * connection, since their numbers belong to one server.
 */
#include "platform/display/connection.h"

#include <algorithm>
#include <cstring>

namespace zuvor::platform::display {

namespace {

// Longest property read, in 32-bit units: 16 MiB covers the largest window
// list or title a desktop has, and stops a hostile client from making us
// allocate without bound.
constexpr std::uint32_t kMaxPropertyWords = 4u * 1024 * 1024;

// Latin-1 bytes equal the first 256 code points, so two UTF-8 bytes are the most one can need. For
// example 0xE9 (é) becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen";
    default:
      return "error " + std::to_string(code);
  }
}

}  // namespace

// A null error stands for a request that brought neither reply nor error, as when the connection
// breaks. The minor code is always printed, so error 3 on request 14 with minor code 0 reads "X
// error 3 (request 14.0)".
std::string x_error_text(const xcb_generic_error_t* error) {
  if (error == nullptr) return "no reply";
  return "X error " + std::to_string(error->error_code) + " (request " + std::to_string(error->major_code) + "." +
         std::to_string(error->minor_code) + ")";
}

Status check_request(xcb_connection_t* conn, xcb_void_cookie_t cookie, std::string_view step) {
  // Blocks until the server has dealt with the request, so each check can cost a round trip. The
  // Reply owns the error and frees it after its text has been built.
  Reply<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
  if (error) return fail(step, x_error_text(error.get()));
  return {};
}

Result<std::unique_ptr<XConnection>> XConnection::open(const char* display_name) {
  const char* name = display_name != nullptr ? display_name : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("connect to X", "DISPLAY is not set");
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(name, &screen_number);
  // xcb_connect reports failure through the returned object, not through null, and even a failed
  // connection has to be released with xcb_disconnect.
  if (int code = xcb_connection_has_error(conn); code != 0) {
    xcb_disconnect(conn);
    return fail("connect to X", std::string(name) + ": " + connection_error_text(code));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // xcb has no lookup by number, so the iterator is stepped: ":0.1" gives screen_number 1 and one
  // step. The screen it ends on lies in the connection's setup data and lives as long as the
  // connection.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) {
    xcb_disconnect(conn);
    return fail("connect to X", std::string(name) + ": no such screen");
  }
  return std::unique_ptr<XConnection>(new XConnection(conn, it.data));
}

XConnection::~XConnection() { xcb_disconnect(conn_); }

xcb_atom_t XConnection::atom(const std::string& name) {
  if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  // The 0 (only_if_exists) makes the server create an atom it does not have yet, so XCB_ATOM_NONE
  // here means a missing reply. That failure is not stored, and the next call asks again.
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
  if (!reply) return XCB_ATOM_NONE;
  atoms_.emplace(name, reply->atom);
  return reply->atom;
}

std::string XConnection::atom_name(xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool XConnection::has_extension(xcb_extension_t* extension) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn_, extension);
  return data != nullptr && data->present != 0;
}

std::optional<XConnection::Property> XConnection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // The first 0 leaves the property in place instead of deleting it after the read. When `type`
  // names another type than the property has, X answers with the real type and no data, so the
  // caller gets empty bytes rather than nullopt.
  auto cookie = xcb_get_property(conn_, 0, window, name, type, 0, kMaxPropertyWords);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn_, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property out;
  out.type = reply->type;
  out.format = reply->format;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  int length = xcb_get_property_value_length(reply.get());
  if (length > 0) out.bytes.assign(data, data + length);
  return out;
}

std::optional<std::vector<std::uint32_t>> XConnection::words(xcb_window_t window, xcb_atom_t name) {
  auto prop = property(window, name);
  if (!prop || prop->format != 32) return std::nullopt;
  std::vector<std::uint32_t> out(prop->bytes.size() / 4);
  // Copied rather than cast, because the byte buffer holds no uint32_t objects. Format 32 travels
  // as four bytes per item, so 12 bytes give 3 words, and a present but empty property gives an
  // empty vector, not nullopt.
  if (!out.empty()) std::memcpy(out.data(), prop->bytes.data(), out.size() * 4);
  return out;
}

std::optional<std::string> XConnection::text(xcb_window_t window, xcb_atom_t name) {
  auto prop = property(window, name);
  if (!prop || prop->format != 8) return std::nullopt;
  // Texts may carry a terminating NUL; list-valued ones (WM_CLASS) are split
  // by their readers before this is used.
  while (!prop->bytes.empty() && prop->bytes.back() == 0) prop->bytes.pop_back();
  if (prop->type == XCB_ATOM_STRING) return latin1_to_utf8(prop->bytes);
  return std::string(prop->bytes.begin(), prop->bytes.end());
}

}  // namespace zuvor::platform::display
