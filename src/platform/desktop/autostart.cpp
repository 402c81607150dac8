/*
 * Switches start at login on and off by writing, deleting and reading one desktop entry per
 * identifier, and tells registered watchers of a change. The free functions do the disk work and
 * keep no state: each works out the path anew from the environment. Autostart ties them to one
 * identifier and calls its watchers only once the disk step has succeeded. It shares its watcher
 * list with the Watch handles, which hold it weakly, so either side may go first.
 */
#include "platform/desktop/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "support/file_io.h"

namespace zuvor::platform::desktop {
namespace {

// Only an absolute path counts. With XDG_CONFIG_HOME=cfg and HOME=/home/u the relative value is
// passed over and the result is /home/u/.config.
Result<std::filesystem::path> config_home() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return fail("HOME is not set");
  return std::filesystem::path(home) / ".config";
}

// The string escapes of a desktop-entry value.
std::string escape_value(std::string_view text) {
  // Line breaks pass through unchanged; autostart_entry_text refuses them before it gets here.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Lines are compared whole, and only inside [Desktop Entry]: the same key under another group
// header does not switch the entry off.
bool switched_off(std::string_view text) {
  std::size_t start = 0;
  bool in_main_group = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break runs to the end of the text; start then lands past the end
    // and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(std::string_view identifier) {
  auto base = config_home();
  if (!base) return fail("autostart folder", base.error());
  return *base / "autostart" / (std::string(identifier) + ".desktop");
}

// The steps run in the reverse of the order a reader undoes them. For /opt/a $b/50% the space asks
// for quotes, giving "/opt/a \$b/50%", then the percent is doubled to "/opt/a \$b/50%%", and the
// string escapes end with "/opt/a \\$b/50%%".
std::string desktop_exec_argument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument is quoted too, since without the quotes nothing would stand for it on the
  // line.
  if (argument.find_first_of(kReserved) == std::string_view::npos && !argument.empty()) {
    quoted = std::string(argument);
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%') out += '%';
    out += c;
  }
  return escape_value(out);
}

Result<std::string> autostart_entry_text(const AutostartEntry& entry) {
  const std::string exec = entry.executable.string();
  // A line break would end the key early and the rest would be read as a line of its own.
  if (exec.find_first_of("\n\r") != std::string::npos || entry.name.find_first_of("\n\r") != std::string::npos) {
    return fail("autostart entry", "a line break cannot stand in a desktop entry");
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  text += "Exec=" + desktop_exec_argument(exec) + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  // The whole file is rewritten, so enabling also clears a Hidden=true that a desktop had put
  // there.
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status enable_autostart(const AutostartEntry& entry) {
  auto path = autostart_entry_path(entry.identifier);
  if (!path) return fail(path.error());
  auto text = autostart_entry_text(entry);
  if (!text) return fail(text.error());
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return fail("create " + path->parent_path().string(), error.message());
  return write_file_atomically(*path, *text, 0644);
}

Status disable_autostart(std::string_view identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path) return fail(path.error());
  std::error_code error;
  // A missing file sets no error here, so disabling twice succeeds.
  std::filesystem::remove(*path, error);
  if (error) return fail("remove " + path->string(), error.message());
  return {};
}

Result<bool> autostart_enabled(std::string_view identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path) return fail(path.error());
  auto text = read_file(*path);
  if (!text) {
    std::error_code error;
    // A failed read means "off" only when the file is known to be absent; one that exists but
    // cannot be read, or a path that cannot be examined, is an error.
    if (!std::filesystem::exists(*path, error) && !error) return false;
    return fail("read " + path->string(), text.error());
  }
  return !switched_off(*text);
}

struct Autostart::Watch::Watchers {
  std::mutex mutex;
  std::map<std::uint64_t, Watcher> list;  // guarded by mutex
  // Ids start at 1, so the 0 of an empty Watch matches no entry.
  std::uint64_t next = 1;                 // guarded by mutex
};

Autostart::Watch& Autostart::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // The watch held so far must end first, or its watcher would stay registered with no handle
    // left to remove it.
    end();
    watchers_ = std::move(other.watchers_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Autostart::Watch::~Watch() { end(); }

void Autostart::Watch::end() {
  // The lock fails once the Autostart is gone, and then there is nothing to erase. The shared
  // pointer taken here outlives the lock guard, so the mutex is not destroyed while held.
  if (auto watchers = watchers_.lock()) {
    std::lock_guard<std::mutex> lock(watchers->mutex);
    watchers->list.erase(id_);
  }
  watchers_.reset();
}

Autostart::Autostart(std::string identifier, std::string name)
    : identifier_(std::move(identifier)), name_(std::move(name)), watchers_(std::make_shared<Watch::Watchers>()) {}

Result<bool> Autostart::is_enabled() const { return autostart_enabled(identifier_); }

Result<std::filesystem::path> Autostart::entry_path() const { return autostart_entry_path(identifier_); }

Status Autostart::enable() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the program's own path", error.message());
  if (auto written = enable_autostart({identifier_, name_, program}); !written) return written;
  changed(true);
  return {};
}

Status Autostart::disable() {
  if (auto removed = disable_autostart(identifier_); !removed) return removed;
  // This also runs when there was no entry to remove.
  changed(false);
  return {};
}

// The watcher stays registered only as long as the returned Watch lives.
Autostart::Watch Autostart::watch(Watcher watcher) {
  std::lock_guard<std::mutex> lock(watchers_->mutex);
  const std::uint64_t id = watchers_->next++;
  watchers_->list.emplace(id, std::move(watcher));
  return Watch(watchers_, id);
}

// The watchers run outside the lock: one may end its own watch.
void Autostart::changed(bool enabled) {
  // Since copies are called, a watch ended on another thread after this point may still get this
  // one call.
  std::vector<Watcher> copies;
  {
    std::lock_guard<std::mutex> lock(watchers_->mutex);
    for (const auto& [id, watcher] : watchers_->list) copies.push_back(watcher);
  }
  for (const Watcher& watcher : copies) watcher(enabled);
}

}  // namespace zuvor::platform::desktop
