/*
 * Turns the stored list of hotkey bindings into registered system-wide shortcuts and keeps a
 * status beside each one. At load, the JSON text is decoded strictly, migrated, written back if
 * the migration changed it, and then completed from the catalogue. register_all_hotkeys walks the
 * list held in HotkeyState, resolves the names to modifier bits and a key code, asks the service,
 * and writes the outcome into the same entry. A new list goes to the file first, then to memory,
 * then to the service and the tray menu. That list sits behind one lock, and readers get a copy of
 * it.
 */
#include "tray/hotkeys.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <map>
#include <utility>

#include "support/file_io.h"
#include "tray/catalogue.h"
#include "tray/host.h"
#include "tray/tray_state.h"

namespace zuvor::tray {
namespace {

namespace hk = platform::hotkeys;

// Stands for a binding in the error texts, both when the value has the wrong type and when an
// array is too short.
constexpr std::string_view kRecord = "struct HotkeyBinding";
constexpr std::size_t kArrayFields = 5;
// leaf_id and preset have defaults: an array shorter than this fails at the
// first required element.
constexpr std::size_t kFirstRequiredElement = 2;

// Gives back the bare unexpected value, which converts into the Result type of whichever reader
// returns it.
std::unexpected<std::string> type_error(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

// Null is a success that holds an empty optional; a value that is neither null nor a string is an
// error.
Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Checks only that each element is a string. An unknown modifier name passes here and later makes
// its own binding "invalid" in prepare, so it does not cost the user the whole list.
Result<std::vector<std::string>> read_mods(const Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<std::string> mods;
  for (const Json& element : value) {
    auto name = read_string(element);
    if (!name) return fail(name.error());
    mods.push_back(std::move(*name));
  }
  return mods;
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

Result<HotkeyBinding> decode_array(const Json& value) {
  const std::size_t given = value.size();
  // The length is judged before any element is read, so a short array reports its length even if
  // its values are wrong too. An array of 1 reports "invalid length 2", the position of the first
  // required element; an array of 4 reports 4.
  if (given < kArrayFields) {
    return fail("invalid length " + std::to_string(std::max(given, kFirstRequiredElement)) + ", expected " +
                std::string(kRecord) + " with 5 elements");
  }
  HotkeyBinding binding;
  auto leaf = read_string(value[0]);
  if (!leaf) return fail(leaf.error());
  binding.leaf_id = std::move(*leaf);
  auto preset = read_optional_string(value[1]);
  if (!preset) return fail(preset.error());
  binding.preset = std::move(*preset);
  auto mods = read_mods(value[2]);
  if (!mods) return fail(mods.error());
  binding.mods = std::move(*mods);
  auto code = read_string(value[3]);
  if (!code) return fail(code.error());
  binding.code = std::move(*code);
  auto enabled = read_bool(value[4]);
  if (!enabled) return fail(enabled.error());
  binding.enabled = *enabled;
  // Surplus elements are refused only after the first five have been read. Six elements with a
  // number in first place therefore give the type error, not the length error.
  if (given > kArrayFields)
    return fail("invalid length " + std::to_string(given) + ", expected fewer elements in array");
  return binding;
}

// Members in the order they were written, as the reader meets them: a key
// given twice or a value of the wrong type fails where it stands.
Result<HotkeyBinding> decode_object(const Json& value) {
  HotkeyBinding binding;
  bool seen_leaf = false, seen_preset = false, seen_mods = false, seen_code = false, seen_enabled = false;
  // Runs before the member's value is read, so a repeated key is reported as a duplicate even when
  // its second value also has the wrong type.
  auto first = [](bool& seen, std::string_view key) -> Status {
    if (seen) return fail("duplicate field `" + std::string(key) + "`");
    seen = true;
    return {};
  };
  // Keys that match none of the five names are passed over without an error.
  for (const auto& [key, member] : value.items()) {
    if (key == "leaf_id") {
      if (auto once = first(seen_leaf, key); !once) return fail(once.error());
      auto leaf = read_string(member);
      if (!leaf) return fail(leaf.error());
      binding.leaf_id = std::move(*leaf);
    } else if (key == "preset") {
      if (auto once = first(seen_preset, key); !once) return fail(once.error());
      auto preset = read_optional_string(member);
      if (!preset) return fail(preset.error());
      binding.preset = std::move(*preset);
    } else if (key == "mods") {
      if (auto once = first(seen_mods, key); !once) return fail(once.error());
      auto mods = read_mods(member);
      if (!mods) return fail(mods.error());
      binding.mods = std::move(*mods);
    } else if (key == "code") {
      if (auto once = first(seen_code, key); !once) return fail(once.error());
      auto code = read_string(member);
      if (!code) return fail(code.error());
      binding.code = std::move(*code);
    } else if (key == "enabled") {
      if (auto once = first(seen_enabled, key); !once) return fail(once.error());
      auto enabled = read_bool(member);
      if (!enabled) return fail(enabled.error());
      binding.enabled = *enabled;
    }
  }
  // leaf_id and preset may be absent and keep their defaults; migration can still fill an empty
  // leaf_id from the preset. If several required keys are missing, the first in this order is the
  // one named.
  if (!seen_mods) return fail("missing field `mods`");
  if (!seen_code) return fail("missing field `code`");
  if (!seen_enabled) return fail("missing field `enabled`");
  return binding;
}

// Older ids and the action each one stands for now.
const std::map<std::string_view, std::string_view>& migration_table() {
  // Keys and values are views of string literals, so they stay valid as long as the table. Four of
  // the old ids lead to video.capture; a file that holds several of them ends up with one binding,
  // because migration removes duplicates afterwards.
  static const std::map<std::string_view, std::string_view> table = {
      {"tray:shot:fullscreen", "image.capture.full_screen"},
      {"tray:shot:window", "image.capture.window"},
      {"tray:shot:region", "image.capture.region"},
      {"tray:rec:fullscreen", "video.capture"},
      {"tray:rec:fullscreen+audio", "video.capture"},
      {"tray:rec:window", "video.capture"},
      {"tray:rec:region", "video.capture"},
      {"tray:rec:stop", "recording.stop"},
      {"open_app", "app.open"},
  };
  return table;
}

// The starting point for both the defaults and the completion of a loaded list. Apart from the
// launcher, an entry has no modifiers and no code, and none is enabled here. Enabling one without
// giving it a code makes prepare answer "no key code set".
HotkeyBinding catalogue_binding(const std::string& leaf_id) {
  HotkeyBinding binding;
  binding.leaf_id = leaf_id;
  if (leaf_id == kNewMenuId) {
    binding.mods = {"Control", "Alt"};
    binding.code = "KeyK";
  }
  return binding;
}

std::string joined_mods(const std::vector<std::string>& mods) {
  std::string text;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (i > 0) text += '+';
    text += mods[i];
  }
  return text;
}

// Linux input codes (linux/input-event-codes.h) of the accepted names.
const std::map<std::string_view, std::uint16_t>& key_table() {
  // Filled once, on the first call. The names are views of literals, so they do not dangle when
  // the local map is returned.
  static const std::map<std::string_view, std::uint16_t> table = [] {
    std::map<std::string_view, std::uint16_t> t;
    static const std::array<std::pair<const char*, std::uint16_t>, 26> letters{{
        {"KeyA", 30}, {"KeyB", 48}, {"KeyC", 46}, {"KeyD", 32}, {"KeyE", 18}, {"KeyF", 33}, {"KeyG", 34},
        {"KeyH", 35}, {"KeyI", 23}, {"KeyJ", 36}, {"KeyK", 37}, {"KeyL", 38}, {"KeyM", 50}, {"KeyN", 49},
        {"KeyO", 24}, {"KeyP", 25}, {"KeyQ", 16}, {"KeyR", 19}, {"KeyS", 31}, {"KeyT", 20}, {"KeyU", 22},
        {"KeyV", 47}, {"KeyW", 17}, {"KeyX", 45}, {"KeyY", 21}, {"KeyZ", 44},
    }};
    for (const auto& [name, code] : letters) t.emplace(name, code);
    // Digit1 to Digit9 are 2 to 10, Digit0 is 11.
    static const std::array<const char*, 10> digits{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                    "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
    t.emplace(digits[0], 11);
    for (std::uint16_t d = 1; d <= 9; ++d) t.emplace(digits[d], static_cast<std::uint16_t>(1 + d));
    // F1 to F10 are 59 to 68, F11 and F12 87 and 88, F13 to F24 183 to 194.
    static const std::array<const char*, 24> functions{"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                                       "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                                       "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    // f counts from zero while the names count from one: f = 9 is F10 and gives 68, f = 10 is F11
    // and gives 87, f = 12 is F13 and gives 183. The three ranges are needed because the codes are
    // not contiguous.
    for (std::uint16_t f = 0; f < 24; ++f) {
      std::uint16_t code =
          f < 10 ? static_cast<std::uint16_t>(59 + f)
                 : (f < 12 ? static_cast<std::uint16_t>(87 + f - 10) : static_cast<std::uint16_t>(183 + f - 12));
      t.emplace(functions[f], code);
    }
    static const std::array<std::pair<const char*, std::uint16_t>, 27> others{{
        {"Space", 57},     {"Enter", 28},       {"Tab", 15},         {"Escape", 1},        {"Backspace", 14},
        {"Delete", 111},   {"Insert", 110},     {"Home", 102},       {"End", 107},         {"PageUp", 104},
        {"PageDown", 109}, {"ArrowUp", 103},    {"ArrowDown", 108},  {"ArrowLeft", 105},   {"ArrowRight", 106},
        {"Minus", 12},     {"Equal", 13},       {"BracketLeft", 26}, {"BracketRight", 27}, {"Backslash", 43},
        {"Semicolon", 39}, {"Quote", 40},       {"Comma", 51},       {"Period", 52},       {"Slash", 53},
        {"Backquote", 41}, {"PrintScreen", 99},
    }};
    for (const auto& [name, code] : others) t.emplace(name, code);
    return t;
  }();
  return table;
}

// The outcome of one binding before the service is asked: its shortcut, or
// the status it gets without one.
struct Prepared {
  // When this is set, status is only an empty placeholder and the service's answer decides; when
  // it is not, status and error are final.
  std::optional<hk::Shortcut> shortcut;
  std::string status;
  std::optional<std::string> error;
};

// The order of the checks sets the status. A disabled binding is "disabled" even if its code is
// empty or its modifiers are unknown, so the user sees "invalid" only for a binding that is
// switched on.
Prepared prepare(const HotkeyBinding& binding) {
  if (!binding.enabled) return {std::nullopt, "disabled", std::nullopt};
  if (binding.code.empty()) return {std::nullopt, "invalid", "no key code set"};
  hk::Shortcut shortcut;
  // Modifiers are combined as bits, so "Ctrl" next to "Control" counts once. An empty list passes,
  // and the key then stands without a modifier.
  for (const std::string& name : binding.mods) {
    auto modifier = modifier_of_name(name);
    if (!modifier) return {std::nullopt, "invalid", "unknown modifier '" + name + "'"};
    shortcut.modifiers |= *modifier;
  }
  auto key = key_of_code(binding.code);
  if (!key) return {std::nullopt, "invalid", "unknown key code '" + binding.code + "'"};
  shortcut.key = *key;
  return {shortcut, "", std::nullopt};
}

}  // namespace

Result<HotkeyBinding> decode_hotkey_binding(const Json& value) {
  if (value.is_array()) return decode_array(value);
  if (value.is_object()) return decode_object(value);
  return type_error(value, kRecord);
}

// One bad element fails the whole list, which makes load_hotkeys fall back to the defaults instead
// of installing part of the file.
Result<std::vector<HotkeyBinding>> decode_hotkey_bindings(const Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<HotkeyBinding> bindings;
  bindings.reserve(value.size());
  for (const Json& element : value) {
    auto binding = decode_hotkey_binding(element);
    if (!binding) return fail(binding.error());
    bindings.push_back(std::move(*binding));
  }
  return bindings;
}

// The preset is left out. Before load_hotkeys writes a file, the migration has either turned it
// into a leaf_id or dropped it.
Json to_json(const HotkeyBinding& binding) {
  Json object = Json::object();
  object["leaf_id"] = binding.leaf_id;
  object["mods"] = Json::array();
  for (const std::string& mod : binding.mods) object["mods"].push_back(mod);
  object["code"] = binding.code;
  object["enabled"] = binding.enabled;
  return object;
}

std::string hotkeys_file_text(const std::vector<HotkeyBinding>& bindings) {
  Json list = Json::array();
  for (const HotkeyBinding& binding : bindings) list.push_back(to_json(binding));
  // With the replace handler, a string that is not valid UTF-8 is written with replacement
  // characters; the library's default handler would throw here.
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<HotkeyBinding> default_hotkey_bindings() {
  std::vector<HotkeyBinding> bindings;
  for (const CapturePreset& preset : capture_presets()) {
    HotkeyBinding binding = catalogue_binding(preset.leaf_id);
    // This combination exists only in the defaults. If a loaded list lacks the full-screen
    // screenshot, complete_hotkey_bindings adds it disabled and without a key.
    if (preset.leaf_id == "image.capture.full_screen") {
      binding.mods = {"Super", "Shift"};
      binding.code = "Digit1";
      binding.enabled = true;
    }
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

// The three passes depend on their order: old ids are translated first because two different old
// ids can become the same new one, and only then can duplicates be found by id.
bool migrate_hotkey_bindings(std::vector<HotkeyBinding>& bindings) {
  bool changed = false;
  for (HotkeyBinding& binding : bindings) {
    // An id that is already set wins over the preset. A preset the table does not know leaves the
    // id empty.
    if (binding.leaf_id.empty() && binding.preset) {
      if (auto found = migration_table().find(*binding.preset); found != migration_table().end()) {
        binding.leaf_id = std::string(found->second);
        changed = true;
      }
    }
    // Dropping the preset does not count as a change by itself, so it does not cause the file to
    // be rewritten.
    binding.preset.reset();
  }

  // The last binding of an id stays where it stands; earlier ones go.
  std::map<std::string, std::size_t> latest;
  // Entries are marked and not erased at once, because the map holds positions that an erase would
  // shift. For the ids a, b, a the third entry marks position 0, and the list becomes b, a.
  std::vector<bool> removed(bindings.size(), false);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const std::string& id = bindings[i].leaf_id;
    // Bindings without an id are not duplicates of each other; all of them stay.
    if (id.empty()) continue;
    if (auto found = latest.find(id); found != latest.end()) {
      removed[found->second] = true;
      changed = true;
    }
    latest[id] = i;
  }
  std::vector<HotkeyBinding> kept;
  kept.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (!removed[i]) kept.push_back(std::move(bindings[i]));
  }
  bindings = std::move(kept);

  // The launcher once defaulted to Control+Shift+K, which other programs
  // commonly take.
  for (HotkeyBinding& binding : bindings) {
    // Matches exactly these two modifiers, in either order and in this spelling; "Ctrl" is left
    // alone. Whether the binding is enabled plays no part and is not altered.
    const auto& mods = binding.mods;
    const bool old_default =
        binding.leaf_id == kNewMenuId && binding.code == "KeyK" && mods.size() == 2 &&
        ((mods[0] == "Control" && mods[1] == "Shift") || (mods[0] == "Shift" && mods[1] == "Control"));
    if (old_default) {
      binding.mods = {"Control", "Alt"};
      changed = true;
    }
  }
  return changed;
}

// Looks only at the ids, so a binding the user has changed is not touched, and one whose id is not
// in the catalogue stays. Missing entries go to the end in catalogue order; a second run adds
// nothing.
void complete_hotkey_bindings(std::vector<HotkeyBinding>& bindings) {
  for (const CapturePreset& preset : capture_presets()) {
    bool present = false;
    for (const HotkeyBinding& binding : bindings) present = present || binding.leaf_id == preset.leaf_id;
    if (!present) bindings.push_back(catalogue_binding(preset.leaf_id));
  }
}

Result<std::filesystem::path> hotkeys_config_path(Host& host) {
  auto dir = host.app_config_dir();
  if (!dir) return fail("app_config_dir", dir.error());
  std::error_code ec;
  // A folder that already exists is not an error. The overload with an error code reports a
  // failure from the file system through ec and does not throw it.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("create config dir", ec.message());
  return *dir / kHotkeysFileName;
}

// Each failure on the way ends in a usable list. The defaults are returned without being written,
// so a file that could not be parsed stays on disk as it is until something saves over it.
std::vector<HotkeyBinding> load_hotkeys(Host& host) {
  auto path = hotkeys_config_path(host);
  if (!path) {
    std::cerr << "[hotkey] config_path failed: " << path.error() << "\n";
    return default_hotkey_bindings();
  }
  auto text = read_file(*path);
  // A file that cannot be read, as on a first start, gives the defaults without a log line. So
  // does text that lossy_utf8 would alter, which is caught by comparing it with its result.
  if (!text || lossy_utf8(*text) != *text) return default_hotkey_bindings();
  std::vector<HotkeyBinding> bindings;
  // Duplicate keys have to survive the parse, or decode_object could not refuse them.
  auto parsed = parse_json(*text, DuplicateKeys::keep);
  auto decoded = parsed ? decode_hotkey_bindings(*parsed) : Result<std::vector<HotkeyBinding>>(fail(parsed.error()));
  if (!decoded) {
    std::cerr << "[hotkey] parse " << path->string() << " failed: " << decoded.error() << " \u2014 using defaults\n";
    return default_hotkey_bindings();
  }
  bindings = std::move(*decoded);

  if (migrate_hotkey_bindings(bindings)) {
    std::filesystem::path backup = path->string() + std::string(kMigrationBackupSuffix);
    // lstat examines a link itself, so even a link to nothing counts as present. An error other
    // than ENOENT leaves the question open, and no backup is made.
    struct stat st {};
    // Anything at the backup's name, a link included, is kept: the backup
    // holds the file as it was before the first rewrite.
    if (::lstat(backup.c_str(), &st) != 0 && errno == ENOENT) {
      // Writes the text exactly as it was read, not the decoded bindings, so that the old ids are
      // preserved.
      if (auto copied = write_file_exclusive(backup, *text); !copied) {
        std::cerr << "[hotkey] failed to create migration backup: " << copied.error() << "\n";
      }
    }
    // A failed write is only logged: the migrated list is still used for this run, and the next
    // start migrates the old file again.
    if (auto written = write_file_atomically(*path, hotkeys_file_text(bindings)); !written) {
      std::cerr << "[hotkey] failed to persist migrated hotkeys.json: " << written.error() << "\n";
    }
  }
  // Comes after the write on purpose of order: entries added here are not part of the migrated
  // file, and a catalogue that has grown does not cause a rewrite.
  complete_hotkey_bindings(bindings);
  return bindings;
}

Status save_hotkey_bindings(Host& host, const std::vector<HotkeyBinding>& bindings) {
  auto path = hotkeys_config_path(host);
  if (!path) return fail(path.error());
  if (auto written = write_file_atomically(*path, hotkeys_file_text(bindings)); !written) {
    return fail("write " + path->string(), written.error());
  }
  return {};
}

Json to_json(const HotkeyStatus& status) {
  Json object = to_json(status.binding);
  object["status"] = status.status;
  // The key is present even without an error, with null as its value.
  object["error"] = status.error ? Json(*status.error) : Json(nullptr);
  return object;
}

Json to_json(const std::vector<HotkeyStatus>& statuses) {
  Json list = Json::array();
  for (const HotkeyStatus& status : statuses) list.push_back(to_json(status));
  return list;
}

std::vector<HotkeyStatus> pending_statuses(const std::vector<HotkeyBinding>& bindings) {
  std::vector<HotkeyStatus> statuses;
  statuses.reserve(bindings.size());
  for (const HotkeyBinding& binding : bindings) statuses.push_back(HotkeyStatus{binding, "pending", std::nullopt});
  return statuses;
}

std::vector<HotkeyStatus> snapshot_hotkey_statuses(HotkeyState& state) {
  // A holder that failed elsewhere left a list that is still whole: the
  // statuses are replaced or copied as a whole.
  auto guard = state.list.recover();
  // The copy is made while the guard still holds the lock; the caller can then read it without
  // one.
  return *guard;
}

// Names are case-sensitive. accelerator_label in the menu code accepts the same names and has to
// be kept in step: a name known only here would register but show no accelerator.
std::optional<unsigned> modifier_of_name(std::string_view name) {
  if (name == "Alt" || name == "Option") return hk::kAlt;
  if (name == "Ctrl" || name == "Control") return hk::kControl;
  if (name == "Shift") return hk::kShift;
  if (name == "Cmd" || name == "Win" || name == "Meta" || name == "Super" || name == "Command") return hk::kSuper;
  return std::nullopt;
}

// The match is exact, so "KeyK" is found while "K" and "keyk" are not; prepare turns such a miss
// into "invalid".
std::optional<std::uint16_t> key_of_code(std::string_view code) {
  const auto& table = key_table();
  if (auto found = table.find(code); found != table.end()) return found->second;
  return std::nullopt;
}

void register_all_hotkeys(Host& host) {
  auto* state = host.state<HotkeyState>();
  if (state == nullptr) {
    std::cerr << "[hotkey] state missing\n";
    return;
  }
  hk::GlobalShortcuts& service = host.global_shortcuts();
  // Everything is released before anything is registered, so that a combination moved from one
  // action to another is not still held by the old one. A failure here is logged and the
  // registration goes on.
  if (auto released = service.unregister_all(); !released) {
    std::cerr << "[hotkey] unregister_all (best-effort): " << released.error() << "\n";
  }
  // The lock is held for the whole loop, so a snapshot taken meanwhile waits until every entry has
  // its new outcome.
  auto guard = state->list.recover();
  for (HotkeyStatus& entry : *guard) {
    Prepared prepared = prepare(entry.binding);
    // Copying the error also clears an old one: a binding that was in conflict and is now disabled
    // gets an empty error.
    if (!prepared.shortcut) {
      entry.status = prepared.status;
      entry.error = prepared.error;
      continue;
    }
    // The handler is given the id as it is now, so a changed id takes effect only through another
    // registration.
    auto registered = service.register_shortcut(*prepared.shortcut, on_hotkey_pressed(host, entry.binding.leaf_id));
    if (registered) {
      entry.status = "ok";
      entry.error.reset();
    } else {
      std::cerr << "[hotkey] could not register '" << entry.binding.leaf_id << "' for "
                << joined_mods(entry.binding.mods) << " (" << entry.binding.code << "): " << registered.error() << "\n";
      // Any refusal by the service gets this status, whatever its cause; the service's own text is
      // kept as the error. The loop goes on, so one refusal does not stop the other bindings.
      entry.status = "conflict";
      entry.error = registered.error();
    }
  }
}

std::vector<HotkeyStatus> get_hotkeys(HotkeyState& state) { return snapshot_hotkey_statuses(state); }

// Saving comes first: if it fails, the list in memory and the registered shortcuts remain as they
// were. The bindings are stored as given, so an unknown modifier is saved and then reported as
// "invalid" in the returned statuses.
Result<std::vector<HotkeyStatus>> set_hotkeys(Host& host, HotkeyState& state, std::vector<HotkeyBinding> bindings) {
  if (auto saved = save_hotkey_bindings(host, bindings); !saved) return fail(saved.error());
  {
    // The inner scope releases the lock before register_all_hotkeys takes the same one.
    auto guard = state.list.recover();
    *guard = pending_statuses(bindings);
  }
  register_all_hotkeys(host);
  // Has to follow the registration, because the menu shows accelerators only for bindings whose
  // status is "ok".
  refresh_tray_menu(host);
  return snapshot_hotkey_statuses(state);
}

// Works on the list in memory and does not read the file again.
std::vector<HotkeyStatus> refresh_hotkeys(Host& host, HotkeyState& state) {
  register_all_hotkeys(host);
  return snapshot_hotkey_statuses(state);
}

}  // namespace zuvor::tray
