// Global shortcuts on X11: passive key grabs on the root window.
//
// The layer has its own connection and its own event thread, so a pressed
// combination is handed to its handler however busy the GTK main thread is,
// and registering never needs the main thread either.
//
// The server matches a grab against the exact modifier state, and Caps Lock
// and Num Lock are modifiers too: every combination is grabbed four times,
// with neither, either and both locks, and the locks are masked out when a
// key event is matched.
//
// A grab names a keycode, and which key a keycode is, and which symbol that
// key carries, is the server's keymap's to say: evdev-based servers (Xorg,
// Xvfb, Xwayland) number the keys by their Linux input codes plus 8, others
// (VNC servers, Xephyr on some hosts) do not, and the user's layout and
// xmodmap move symbols between keys. So the key of a shortcut is looked up
// in the keymap in use, by the symbol it carries on a US layout, and every
// change of the keymap moves the grabs to where the keys now are.
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
// xkb.h names a struct member `explicit`, a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/display/connection.h"
#include "platform/hotkeys/global_shortcuts.h"
#include "support/file_io.h"
#include "support/owned_thread.h"
#include "support/unique_fd.h"

namespace zuvor::platform::hotkeys {
namespace {

using display::Reply;
using display::XConnection;

// X keycodes of an evdev keymap are the Linux input codes shifted by 8: where
// a key is looked for when no key of the keymap carries its symbol (a
// layout without Latin letters).
constexpr unsigned kEvdevKeycodeOffset = 8;
// BadAccess: the server's answer to a grab another client holds.
constexpr std::uint8_t kBadAccess = 10;

// The symbol that the key of a Linux input code carries on a US layout
// (linux/input-event-codes.h); 0 for the keys without one here.
xcb_keysym_t us_symbol(std::uint16_t code) {
  static constexpr std::array<std::pair<std::uint16_t, xcb_keysym_t>, 75> kSymbols{{
      {1, XK_Escape},
      {2, XK_1},
      {3, XK_2},
      {4, XK_3},
      {5, XK_4},
      {6, XK_5},
      {7, XK_6},
      {8, XK_7},
      {9, XK_8},
      {10, XK_9},
      {11, XK_0},
      {12, XK_minus},
      {13, XK_equal},
      {14, XK_BackSpace},
      {15, XK_Tab},
      {16, XK_q},
      {17, XK_w},
      {18, XK_e},
      {19, XK_r},
      {20, XK_t},
      {21, XK_y},
      {22, XK_u},
      {23, XK_i},
      {24, XK_o},
      {25, XK_p},
      {26, XK_bracketleft},
      {27, XK_bracketright},
      {28, XK_Return},
      {30, XK_a},
      {31, XK_s},
      {32, XK_d},
      {33, XK_f},
      {34, XK_g},
      {35, XK_h},
      {36, XK_j},
      {37, XK_k},
      {38, XK_l},
      {39, XK_semicolon},
      {40, XK_apostrophe},
      {41, XK_grave},
      {43, XK_backslash},
      {44, XK_z},
      {45, XK_x},
      {46, XK_c},
      {47, XK_v},
      {48, XK_b},
      {49, XK_n},
      {50, XK_m},
      {51, XK_comma},
      {52, XK_period},
      {53, XK_slash},
      {57, XK_space},
      {59, XK_F1},
      {60, XK_F2},
      {61, XK_F3},
      {62, XK_F4},
      {63, XK_F5},
      {64, XK_F6},
      {65, XK_F7},
      {66, XK_F8},
      {67, XK_F9},
      {68, XK_F10},
      {87, XK_F11},
      {88, XK_F12},
      {99, XK_Print},
      {102, XK_Home},
      {103, XK_Up},
      {104, XK_Prior},
      {105, XK_Left},
      {106, XK_Right},
      {107, XK_End},
      {108, XK_Down},
      {109, XK_Next},
      {110, XK_Insert},
      {111, XK_Delete},
  }};
  // F13 to F24.
  if (code >= 183 && code <= 194) return static_cast<xcb_keysym_t>(XK_F13 + (code - 183));
  for (const auto& [key, symbol] : kSymbols) {
    if (key == code) return symbol;
  }
  return 0;
}

// The server's core keyboard mapping: the symbols of each keycode, in
// columns (unshifted, shifted, then the second group's).
class Keymap {
 public:
  static Keymap read(xcb_connection_t* conn) {
    Keymap map;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    map.min_ = setup->min_keycode;
    map.max_ = setup->max_keycode;
    const auto count = static_cast<std::uint8_t>(map.max_ - map.min_ + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, map.min_, count), nullptr));
    if (!reply) return map;
    map.per_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.symbols_.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return map;
  }

  xcb_keycode_t min_keycode() const { return min_; }
  xcb_keycode_t max_keycode() const { return max_; }

  // The key that carries `symbol`, in its lowest column first: the key that
  // types it unshifted, else shifted, else in the second group. A letter is
  // looked for in its lower case, then in its upper case.
  std::optional<xcb_keycode_t> keycode_of(xcb_keysym_t symbol) const {
    if (auto found = find(symbol)) return found;
    if (symbol >= XK_a && symbol <= XK_z) return find(symbol - XK_a + XK_A);
    return std::nullopt;
  }

  bool carries(xcb_keycode_t keycode, xcb_keysym_t symbol) const {
    if (keycode < min_ || keycode > max_ || per_ == 0) return false;
    const std::size_t row = static_cast<std::size_t>(keycode - min_) * per_;
    for (std::size_t column = 0; column < per_ && row + column < symbols_.size(); ++column) {
      if (symbols_[row + column] == symbol) return true;
    }
    return false;
  }

 private:
  std::optional<xcb_keycode_t> find(xcb_keysym_t symbol) const {
    for (std::size_t column = 0; column < per_; ++column) {
      for (std::size_t row = 0; (row + 1) * per_ <= symbols_.size(); ++row) {
        if (symbols_[row * per_ + column] == symbol) return static_cast<xcb_keycode_t>(min_ + row);
      }
    }
    return std::nullopt;
  }

  xcb_keycode_t min_ = 8;
  xcb_keycode_t max_ = 255;
  std::size_t per_ = 0;
  std::vector<xcb_keysym_t> symbols_;
};

// The real modifier bits of the keymap in use.
struct ModifierMasks {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
  bool operator==(const ModifierMasks&) const = default;
};

// Which of Mod1 to Mod5 holds the keys of Alt, Super and Num Lock: the
// first whose keys carry their symbols. The usual bits where none does.
ModifierMasks read_modifier_masks(xcb_connection_t* conn, const Keymap& keymap) {
  ModifierMasks masks;
  Reply<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
  if (!mapping) return masks;
  const int per = mapping->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  auto mask_of = [&](std::initializer_list<xcb_keysym_t> symbols, std::uint16_t fallback) {
    // Shift, Lock and Control (the first three) are not looked at.
    for (int modifier = 3; modifier < 8; ++modifier) {
      for (int k = 0; k < per; ++k) {
        const xcb_keycode_t code = codes[modifier * per + k];
        for (xcb_keysym_t symbol : symbols) {
          if (code != 0 && keymap.carries(code, symbol)) return static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
    return fallback;
  };
  masks.alt = mask_of({XK_Alt_L, XK_Alt_R}, masks.alt);
  masks.super = mask_of({XK_Super_L, XK_Super_R}, masks.super);
  masks.num_lock = mask_of({XK_Num_Lock}, masks.num_lock);
  return masks;
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(std::unique_ptr<XConnection> connection, UniqueFd wake)
      : x_(std::move(connection)), wake_(std::move(wake)) {
    keymap_ = Keymap::read(x_->get());
    masks_ = read_modifier_masks(x_->get(), keymap_);
    use_xkb();
    thread_ = OwnedThread<>([this](std::stop_token stop) { event_loop(stop); });
  }

  ~X11Shortcuts() override {
    thread_.request_stop();
    wake();
    (void)thread_.join();
  }

  Status unregister_all() override {
    std::lock_guard<std::mutex> registering(register_mutex_);
    std::vector<Grab> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released.swap(grabs_);
    }
    for (const Grab& grab : released) {
      if (grab.keycode != 0) ungrab(grab.keycode, grab.state, lock_variants());
    }
    // A round trip: once its answer is in, the server has carried out the
    // ungrabs, so the combinations are free for any program when this
    // returns (a flush alone only sends them).
    xcb_connection_t* conn = x_->get();
    Reply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    // The wait may have read key events into the connection's queue; the
    // event thread drains it.
    wake();
    if (!synced || !x_->healthy()) return fail("the connection to the display is broken");
    return {};
  }

  Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    // One registration at a time, and none while the keymap changes: the
    // check for our own duplicates and the grab that follows belong
    // together, and both use the keymap.
    std::lock_guard<std::mutex> registering(register_mutex_);
    const std::optional<xcb_keycode_t> found = keycode_for(shortcut.key);
    if (!found) return fail("key code " + std::to_string(shortcut.key) + " is outside the keyboard's range");
    const xcb_keycode_t code = *found;
    const std::uint16_t state = x_state(shortcut.modifiers);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Grab& grab : grabs_) {
        if (grab.keycode == code && grab.state == state) return fail(kAlreadyRegistered);
      }
    }
    if (auto grabbed = grab(code, state); !grabbed) return fail(grabbed.error());
    std::lock_guard<std::mutex> lock(mutex_);
    grabs_.push_back(Grab{shortcut, code, state, std::make_shared<ShortcutHandler>(std::move(handler)), false});
    return {};
  }

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;  // 0 while the key is not grabbed (the keymap moved it where it could not be)
    std::uint16_t state;
    std::shared_ptr<ShortcutHandler> handler;
    bool down;  // pressed and not yet released: a held key does not press again
  };

  // Where the keymap puts the key: the keycode that carries its symbol, else
  // its place on an evdev keymap; none outside the keyboard's range.
  std::optional<xcb_keycode_t> keycode_for(std::uint16_t key) const {
    if (const xcb_keysym_t symbol = us_symbol(key); symbol != 0) {
      if (auto found = keymap_.keycode_of(symbol)) return found;
    }
    const unsigned evdev = key + kEvdevKeycodeOffset;
    if (evdev < keymap_.min_keycode() || evdev > keymap_.max_keycode()) return std::nullopt;
    return static_cast<xcb_keycode_t>(evdev);
  }

  std::uint16_t x_state(unsigned modifiers) const {
    std::uint16_t state = 0;
    if (modifiers & kShift) state |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kControl) state |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kAlt) state |= masks_.alt;
    if (modifiers & kSuper) state |= masks_.super;
    return state;
  }

  std::array<std::uint16_t, 4> lock_variants() const {
    const auto caps = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK);
    return {0, caps, masks_.num_lock, static_cast<std::uint16_t>(caps | masks_.num_lock)};
  }

  // Takes the key with the state and every lock variant, or none of them:
  // the text of the first refusal.
  Status grab(xcb_keycode_t code, std::uint16_t state) {
    xcb_connection_t* conn = x_->get();
    std::array<xcb_void_cookie_t, 4> cookies{};
    const auto variants = lock_variants();
    for (std::size_t i = 0; i < variants.size(); ++i) {
      cookies[i] = xcb_grab_key_checked(conn, 1, x_->root(), state | variants[i], code, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    }
    std::optional<std::string> refused;
    for (xcb_void_cookie_t cookie : cookies) {
      Reply<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
      if (error && !refused) {
        refused =
            error->error_code == kBadAccess ? std::string(kTakenByAnotherProgram) : display::x_error_text(error.get());
      }
    }
    // The checks may have read key events into the connection's queue; the
    // event thread drains it.
    wake();
    if (refused) {
      ungrab(code, state, variants);
      xcb_flush(conn);
      return fail(*refused);
    }
    return {};
  }

  void ungrab(xcb_keycode_t keycode, std::uint16_t state, const std::array<std::uint16_t, 4>& variants) {
    for (std::uint16_t variant : variants) {
      xcb_ungrab_key(x_->get(), keycode, x_->root(), static_cast<std::uint16_t>(state | variant));
    }
  }

  // Event thread. The keymap changed (a layout switch, xmodmap): each grab
  // moves to where its key now is.
  void follow_keymap() {
    std::lock_guard<std::mutex> registering(register_mutex_);
    const auto old_variants = lock_variants();
    const ModifierMasks old_masks = masks_;
    keymap_ = Keymap::read(x_->get());
    masks_ = read_modifier_masks(x_->get(), keymap_);
    struct Move {
      Shortcut shortcut;
      xcb_keycode_t from_code, to_code;
      std::uint16_t from_state, to_state;
    };
    std::vector<Move> moves;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Grab& grab : grabs_) {
        const xcb_keycode_t code = keycode_for(grab.shortcut.key).value_or(0);
        const std::uint16_t state = x_state(grab.shortcut.modifiers);
        if (code == grab.keycode && state == grab.state && masks_ == old_masks) continue;
        moves.push_back(Move{grab.shortcut, grab.keycode, code, grab.state, state});
        // Not ours until it is grabbed again below.
        grab.keycode = 0;
        grab.state = state;
        grab.down = false;
      }
    }
    for (const Move& move : moves) {
      if (move.from_code != 0) ungrab(move.from_code, move.from_state, old_variants);
    }
    for (const Move& move : moves) {
      if (move.to_code == 0) {
        std::cerr << "[hotkey] key code " << move.shortcut.key << " is on no key of the new keymap\n";
        continue;
      }
      if (auto grabbed = grab(move.to_code, move.to_state); !grabbed) {
        std::cerr << "[hotkey] key code " << move.shortcut.key << " after a keymap change: " << grabbed.error() << "\n";
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (Grab& grab : grabs_) {
        if (grab.shortcut == move.shortcut && grab.keycode == 0) {
          grab.keycode = move.to_code;
          break;
        }
      }
    }
    xcb_flush(x_->get());
  }

  // Detectable auto-repeat: without it the server repeats a held key as
  // release and press pairs; with it a held key repeats presses only, which
  // the down flag swallows. And the keymap's changes: a client that uses
  // the keyboard extension is told of them by its events (the core
  // MappingNotify is then left out for some of them).
  void use_xkb() {
    xcb_connection_t* conn = x_->get();
    Reply<xcb_xkb_use_extension_reply_t> used(xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported) return;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        conn,
        xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    if (const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn, &xcb_xkb_id); xkb && xkb->present) {
      xkb_event_ = xkb->first_event;
      constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
      constexpr std::uint16_t kParts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
      const xcb_xkb_select_events_details_t none{};
      xcb_xkb_select_events_aux(conn, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, kEvents, kParts, kParts, &none);
      xcb_flush(conn);
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof(one));
  }

  void event_loop(const std::stop_token& stop) {
    xcb_connection_t* conn = x_->get();
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(conn), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    while (!stop.stop_requested()) {
      bool keymap_changed = false;
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
        Reply<xcb_generic_event_t> event(raw);
        keymap_changed = changes_keymap(event.get()) || keymap_changed;
        handle(event.get());
      }
      // Once for a burst of changes (xmodmap sends one a line).
      if (keymap_changed) {
        follow_keymap();
        continue;
      }
      if (!x_->healthy()) {
        std::cerr << "[hotkey] the connection to the display was lost; global shortcuts stop\n";
        return;
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        std::cerr << "[hotkey] waiting for key events failed: " << errno_text(errno) << "\n";
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)::read(wake_.get(), &count, sizeof(count));
      }
    }
  }

  bool changes_keymap(const xcb_generic_event_t* event) const {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
      return mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER;
    }
    if (xkb_event_ != 0 && type == xkb_event_) {
      const std::uint8_t kind = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
      return kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY;
    }
    return false;
  }

  void handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    std::shared_ptr<ShortcutHandler> handler;
    ShortcutState state = ShortcutState::pressed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == XCB_KEY_PRESS) {
        const std::uint16_t locks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | masks_.num_lock);
        const std::uint16_t modifiers = key->state & static_cast<std::uint16_t>(~locks) & 0xff;
        for (Grab& grab : grabs_) {
          if (grab.keycode != 0 && grab.keycode == key->detail && grab.state == modifiers && !grab.down) {
            grab.down = true;
            handler = grab.handler;
          }
        }
      } else {
        // The release of the key may come after a modifier was let go, so
        // it is matched by its key alone.
        state = ShortcutState::released;
        for (Grab& grab : grabs_) {
          if (grab.keycode != 0 && grab.keycode == key->detail && grab.down) {
            grab.down = false;
            handler = grab.handler;
          }
        }
      }
    }
    if (handler && *handler) (*handler)(state);
  }

  std::unique_ptr<XConnection> x_;
  UniqueFd wake_;
  // The keymap and its modifier bits: written by the constructor and, under
  // register_mutex_, by the event thread when the keymap changes; read under
  // register_mutex_ and on the event thread.
  Keymap keymap_;
  ModifierMasks masks_;
  std::uint8_t xkb_event_ = 0;  // the keyboard extension's first event, 0 without it
  std::mutex register_mutex_;   // taken before mutex_
  std::mutex mutex_;
  std::vector<Grab> grabs_;  // guarded by mutex_
  OwnedThread<> thread_;     // last: stopped and joined before the rest goes
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> open_x11_shortcuts(const char* display_name) {
  auto connection = XConnection::open(display_name);
  if (!connection) return fail(connection.error());
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return fail("eventfd", errno_text(errno));
  return std::make_unique<X11Shortcuts>(std::move(*connection), std::move(wake));
}

}  // namespace zuvor::platform::hotkeys
