// The global hotkeys: the bindings and their file `hotkeys.json`, the list
// held in memory with the outcome of each binding's registration, and the
// registration itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys/global_shortcuts.h"
#include "support/json.h"
#include "support/poison.h"
#include "support/result.h"

namespace zuvor::tray {

class Host;

struct HotkeyBinding {
  std::string leaf_id;
  std::optional<std::string> preset;  // an older version's id: read, never written
  std::vector<std::string> mods;
  std::string code;
  bool enabled = false;

  bool operator==(const HotkeyBinding&) const = default;
};

// A binding as an object (keys "leaf_id", "preset", "mods", "code",
// "enabled"; the last three required) or as an array of the five values.
// The value must come from a parse that kept duplicate keys, so that a key
// given twice is refused. Errors are the reader's texts ("missing field
// `mods`", "invalid length 4, expected struct HotkeyBinding with 5 elements").
Result<HotkeyBinding> decode_hotkey_binding(const Json& value);
// A JSON array of bindings.
Result<std::vector<HotkeyBinding>> decode_hotkey_bindings(const Json& value);
// {"leaf_id", "mods", "code", "enabled"}
Json to_json(const HotkeyBinding& binding);
// The file's text: pretty-printed with two blanks, no line break at the end.
std::string hotkeys_file_text(const std::vector<HotkeyBinding>& bindings);

// One binding per catalogue entry: only the full-screen screenshot enabled,
// on Super+Shift+1; the capture launcher on Control+Alt+K, disabled.
std::vector<HotkeyBinding> default_hotkey_bindings();

// The migration of older ids, the removal of duplicates and the upgrade of
// the launcher's old combination; true when any of them changed the list.
bool migrate_hotkey_bindings(std::vector<HotkeyBinding>& bindings);
// Appends a disabled binding for every catalogue id the list lacks.
void complete_hotkey_bindings(std::vector<HotkeyBinding>& bindings);

inline constexpr std::string_view kHotkeysFileName = "hotkeys.json";
inline constexpr std::string_view kMigrationBackupSuffix = ".pre-menu-framework-bak";

// <config dir>/hotkeys.json, the folder created first.
Result<std::filesystem::path> hotkeys_config_path(Host& host);
// The bindings to install at start-up; never fails.
std::vector<HotkeyBinding> load_hotkeys(Host& host);
// Replaces the file with the list. The text goes to a temporary file that is
// renamed over the old one, so that a crash never leaves a torn file (which
// would lose every binding at the next start).
Status save_hotkey_bindings(Host& host, const std::vector<HotkeyBinding>& bindings);

struct HotkeyStatus {
  HotkeyBinding binding;
  std::string status;  // "pending", "disabled", "invalid", "ok", "conflict"
  std::optional<std::string> error;

  bool operator==(const HotkeyStatus&) const = default;
};

// {"leaf_id", "mods", "code", "enabled", "status", "error"}
Json to_json(const HotkeyStatus& status);
Json to_json(const std::vector<HotkeyStatus>& statuses);

// The list in memory, managed state from start-up.
struct HotkeyState {
  PoisonMutex<std::vector<HotkeyStatus>> list;
};

// Every binding as "pending".
std::vector<HotkeyStatus> pending_statuses(const std::vector<HotkeyBinding>& bindings);
std::vector<HotkeyStatus> snapshot_hotkey_statuses(HotkeyState& state);

// The modifier of a name ("Ctrl", "Super"...), none when it is no modifier.
std::optional<unsigned> modifier_of_name(std::string_view name);
// The Linux input key code of a key code name ("KeyK", "F13"); none for the
// names outside the 87 accepted ones.
std::optional<std::uint16_t> key_of_code(std::string_view code);

// Releases every shortcut and registers each enabled binding again, writing
// every status.
void register_all_hotkeys(Host& host);
// The bodies of the three hotkey commands.
std::vector<HotkeyStatus> get_hotkeys(HotkeyState& state);
Result<std::vector<HotkeyStatus>> set_hotkeys(Host& host, HotkeyState& state, std::vector<HotkeyBinding> bindings);
std::vector<HotkeyStatus> refresh_hotkeys(Host& host, HotkeyState& state);

}  // namespace zuvor::tray
