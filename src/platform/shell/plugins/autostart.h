// Start at login as the desktops of the freedesktop.org family know it: a
// desktop entry in "$XDG_CONFIG_HOME/autostart" (default ~/.config) named
// after the program's identifier, whose Exec line starts the program
// without arguments. Enabled means the entry is there and not switched off
// (a desktop's settings switch it off with Hidden=true or
// X-GNOME-Autostart-enabled=false rather than deleting it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::shell::plugins {

struct AutostartEntry {
  std::string identifier;            // names the file: "<identifier>.desktop"
  std::string name;                  // "Zuvor"
  std::filesystem::path executable;  // the program to start
};

// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop"
Result<std::filesystem::path> autostart_entry_path(std::string_view identifier);

// The entry's text. Error when the path cannot be written in an Exec line
// (it holds a line break).
Result<std::string> autostart_entry_text(const AutostartEntry& entry);

// An Exec argument quoted as the desktop-entry format asks: plain when it
// has no reserved character, else in double quotes with the quote, the
// backtick, the dollar sign and the backslash escaped; "%" doubled; then
// the string escapes of the format.
std::string desktop_exec_argument(std::string_view argument);

// Writes the entry (the folder too), replacing an older one atomically.
Status enable_autostart(const AutostartEntry& entry);
// Removes the entry; no entry is no error.
Status disable_autostart(std::string_view identifier);
Result<bool> autostart_enabled(std::string_view identifier);

}  // namespace zuvor::shell::plugins
