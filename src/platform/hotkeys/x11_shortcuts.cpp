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
#include <iostream>
#include <mutex>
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

// X keycodes of an evdev keymap are the Linux input codes shifted by 8.
constexpr unsigned kEvdevKeycodeOffset = 8;
// Linux input codes of the keys whose modifier bits the keymap decides.
constexpr xcb_keycode_t kLeftAltKeycode = 56 + kEvdevKeycodeOffset;
constexpr xcb_keycode_t kLeftMetaKeycode = 125 + kEvdevKeycodeOffset;
constexpr xcb_keycode_t kNumLockKeycode = 69 + kEvdevKeycodeOffset;
// BadAccess: the server's answer to a grab another client holds.
constexpr std::uint8_t kBadAccess = 10;

// The real modifier bits of the keymap in use.
struct ModifierMasks {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t num_lock = XCB_MOD_MASK_2;
};

// The modifier bit whose keys include `keycode`; `fallback` when none does.
std::uint16_t mask_of_keycode(const xcb_get_modifier_mapping_reply_t* mapping, xcb_keycode_t keycode,
                              std::uint16_t fallback) {
  const int per = mapping->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < per; ++k) {
      if (codes[modifier * per + k] == keycode) return static_cast<std::uint16_t>(1u << modifier);
    }
  }
  return fallback;
}

ModifierMasks read_modifier_masks(xcb_connection_t* conn) {
  ModifierMasks masks;
  Reply<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
  if (!mapping) return masks;
  masks.alt = mask_of_keycode(mapping.get(), kLeftAltKeycode, masks.alt);
  masks.super = mask_of_keycode(mapping.get(), kLeftMetaKeycode, masks.super);
  masks.num_lock = mask_of_keycode(mapping.get(), kNumLockKeycode, masks.num_lock);
  return masks;
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(std::unique_ptr<XConnection> connection, UniqueFd wake)
      : x_(std::move(connection)), wake_(std::move(wake)) {
    masks_ = read_modifier_masks(x_->get());
    const xcb_setup_t* setup = xcb_get_setup(x_->get());
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
    enable_detectable_auto_repeat();
    thread_ = OwnedThread<>([this](std::stop_token stop) { event_loop(stop); });
  }

  ~X11Shortcuts() override {
    thread_.request_stop();
    wake();
    (void)thread_.join();
  }

  Status unregister_all() override {
    std::vector<Grab> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released.swap(grabs_);
    }
    for (const Grab& grab : released) ungrab(grab.keycode, grab.state);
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
    const unsigned keycode = shortcut.key + kEvdevKeycodeOffset;
    if (keycode < min_keycode_ || keycode > max_keycode_) {
      return fail("key code " + std::to_string(shortcut.key) + " is outside the keyboard's range");
    }
    const auto code = static_cast<xcb_keycode_t>(keycode);
    const std::uint16_t state = x_state(shortcut.modifiers);
    // One registration at a time: the check for our own duplicates and the
    // grab that follows belong together.
    std::lock_guard<std::mutex> registering(register_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Grab& grab : grabs_) {
        if (grab.keycode == code && grab.state == state) return fail(kAlreadyRegistered);
      }
    }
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
      ungrab(code, state);
      xcb_flush(conn);
      return fail(*refused);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    grabs_.push_back(Grab{code, state, std::make_shared<ShortcutHandler>(std::move(handler)), false});
    return {};
  }

 private:
  struct Grab {
    xcb_keycode_t keycode;
    std::uint16_t state;
    std::shared_ptr<ShortcutHandler> handler;
    bool down;  // pressed and not yet released: a held key does not press again
  };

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

  void ungrab(xcb_keycode_t keycode, std::uint16_t state) {
    for (std::uint16_t variant : lock_variants()) {
      xcb_ungrab_key(x_->get(), keycode, x_->root(), static_cast<std::uint16_t>(state | variant));
    }
  }

  // Without it the server repeats a held key as release and press pairs;
  // with it a held key repeats presses only, which the down flag swallows.
  void enable_detectable_auto_repeat() {
    xcb_connection_t* conn = x_->get();
    Reply<xcb_xkb_use_extension_reply_t> used(xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!used || !used->supported) return;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        conn,
        xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof(one));
  }

  void event_loop(const std::stop_token& stop) {
    xcb_connection_t* conn = x_->get();
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(conn), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    while (!stop.stop_requested()) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
        Reply<xcb_generic_event_t> event(raw);
        handle(event.get());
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
          if (grab.keycode == key->detail && grab.state == modifiers && !grab.down) {
            grab.down = true;
            handler = grab.handler;
          }
        }
      } else {
        // The release of the key may come after a modifier was let go, so
        // it is matched by its key alone.
        state = ShortcutState::released;
        for (Grab& grab : grabs_) {
          if (grab.keycode == key->detail && grab.down) {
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
  ModifierMasks masks_;
  unsigned min_keycode_ = 8;
  unsigned max_keycode_ = 255;
  std::mutex register_mutex_;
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
