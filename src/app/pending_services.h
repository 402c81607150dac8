// What the start-up and the set-up call of parts of the program that do not
// exist yet: the tray and its hotkeys, deep links, the capture defaults, the
// in-app capture validation and the start-up update gate. Each stands in
// with the same name and does nothing until its own code replaces it.
#pragma once

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app::pending {

// Hotkeys: loaded from the hotkey file and registered with the global
// shortcut service. Until the hotkeys land: none.
inline void load_and_register_hotkeys(shell::App&) {}
// The notification-area icon with its menu. Until the tray lands: none.
inline Status build_tray_icon(shell::App&) { return {}; }
// Delivery of opened zuvor:// links.
inline void listen_deep_links(shell::App&) {}
// The per-user capture defaults, kept as managed state.
inline void load_zuvo_defaults(shell::App&) {}
// The scripted self-test of the validation mode.
inline void start_capture_validation(shell::App&) {}

}  // namespace zuvor::app::pending
