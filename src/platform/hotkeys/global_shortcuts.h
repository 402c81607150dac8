// Global shortcuts: key combinations that reach the program whichever window
// has the keyboard focus.
//
// A shortcut is a set of modifiers and one key, the key named by its Linux
// input code (linux/input-event-codes.h: KEY_K is 37) and meaning the key
// that carries that key's symbol of a US layout (K) in the keymap in use:
// the backend grabs the key wherever the keymap puts it, and follows the
// keymap's changes (a layout switch) while it runs. Each registered
// shortcut has its own handler; the layer calls it on a thread of its own,
// once when the combination goes down and once when its key comes up
// again. A key held down does not press it again.
//
// Registration answers at once whether the combination is ours: one that
// another program holds, or that this program registered already, is
// refused with a text saying so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/result.h"

namespace zuvor::platform::hotkeys {

// Modifier bits of a shortcut; giving one twice is giving it once.
enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,  // the key with the system's logo
};

struct Shortcut {
  unsigned modifiers = 0;
  std::uint16_t key = 0;  // a Linux input key code

  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

// Runs on the layer's event thread. It must return promptly and must not wait
// for the GTK main thread's answer: the registering thread may hold a lock
// the main thread is waiting for.
using ShortcutHandler = std::function<void(ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Any thread. Releases every shortcut this program registered; their
  // handlers are dropped.
  virtual Status unregister_all() = 0;
  // Any thread. Takes the combination for this program, or answers why not.
  virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
};

// The X11 backend: its own connection to the display (null: $DISPLAY) and
// its own event thread, stopped and joined when the object goes.
Result<std::unique_ptr<GlobalShortcuts>> open_x11_shortcuts(const char* display_name = nullptr);

// The texts of a refused registration.
inline constexpr const char* kTakenByAnotherProgram = "the combination is already taken by another program";
inline constexpr const char* kAlreadyRegistered = "the combination is already registered by this program";

}  // namespace zuvor::platform::hotkeys
