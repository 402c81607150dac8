// The tray menu, always built whole from a snapshot of the tray record:
// signed out; signed in and idle; signed in while a recording is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray/status_icon.h"
#include "support/result.h"
#include "tray/tray_state.h"

namespace zuvor::tray {

class Host;

using platform::tray::Menu;
using platform::tray::MenuEntry;

// The five entries: "Sign In…", start at login, "Quit Zuvor".
Result<Menu> build_signed_out_tray_menu(Host& host);
// The signed-in layouts, idle or recording, from the snapshot's record.
Result<Menu> build_tray_menu(Host& host, const TrayRecord& record);
// Builds what the snapshot calls for and installs it on the icon "main",
// unless a newer snapshot's menu is there already. From another thread the
// installation is posted to the main thread.
void rebuild_tray_menu(Host& host, const TraySnapshot& snapshot);

Result<MenuEntry> build_autostart_menu_item(Host& host);
Result<MenuEntry> build_copy_link_item(const std::string& label);

// "Ctrl+Alt+K" from {"Control", "Alt"} and "KeyK", "Super+Shift+1" from
// {"Super", "Shift"} (or any other name of that key) and "Digit1"; none when
// a modifier name is not one of the binding names.
std::optional<std::string> accelerator_label(const std::vector<std::string>& mods, std::string_view code);
// At most `max_chars` code points: longer texts keep max_chars - 1 of them
// and end in "…".
std::string truncate_menu_label(std::string_view text, std::size_t max_chars);
// "m:ss", minutes unbounded.
std::string format_elapsed(std::uint64_t ms);

inline constexpr std::size_t kCopyLinkLabelChars = 32;
inline constexpr std::size_t kRecentLabelChars = 36;

}  // namespace zuvor::tray
