// Start at login as the desktops of the freedesktop.org family know it: a
// desktop entry in "$XDG_CONFIG_HOME/autostart" (default ~/.config) named
// after the program's identifier, whose Exec line starts the program
// without arguments. Enabled means the entry is there and not switched off
// (a desktop's settings switch it off with Hidden=true or
// X-GNOME-Autostart-enabled=false rather than deleting it).
//
// The tray's "Start at login" and the pages' autostart commands go through
// one Autostart object, so that each hears of the changes the other makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace zuvor::platform::desktop {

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

// The program's own start at login: the entry runs this very program. The
// folder is looked up on every call (the environment decides). Any thread;
// watchers run on the thread that made the change, after it is on disk.
class Autostart {
 public:
  using Watcher = std::function<void(bool enabled)>;

  // Ends its watcher when it goes; it may outlive the Autostart.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) noexcept;
    ~Watch();

   private:
    friend class Autostart;
    struct Watchers;
    Watch(std::weak_ptr<Watchers> watchers, std::uint64_t id) : watchers_(std::move(watchers)), id_(id) {}
    void end();
    std::weak_ptr<Watchers> watchers_;
    std::uint64_t id_ = 0;
  };

  // `identifier` names the entry's file, `name` is its Name.
  Autostart(std::string identifier, std::string name);

  Result<bool> is_enabled() const;
  Status enable();
  Status disable();
  Result<std::filesystem::path> entry_path() const;

  // Called after every successful enable or disable through this object.
  [[nodiscard]] Watch watch(Watcher watcher);

 private:
  void changed(bool enabled);

  std::string identifier_;
  std::string name_;
  std::shared_ptr<Watch::Watchers> watchers_;
};

}  // namespace zuvor::platform::desktop
