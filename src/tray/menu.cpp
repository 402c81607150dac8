/*
 * Builds the tray menu as a plain list of entries from a snapshot of the tray's record and hands
 * it to the icon. rebuild_tray_menu picks the signed-in or signed-out form and may build it on the
 * calling thread, but the icon is touched only in install, on the main thread. Snapshots carry a
 * sequence number, so a menu that arrives late cannot replace a newer one. Accelerators come from
 * the hotkey statuses, which must therefore be up to date before a rebuild.
 */
#include "tray/menu.h"

#include <iostream>
#include <map>

#include "tray/host.h"
#include "tray/hotkeys.h"

namespace zuvor::tray {
namespace {

using platform::tray::EntryKind;

constexpr const char* kQuitAccelerator = "CmdOrCtrl+Q";

MenuEntry item(std::string id, std::string text, bool enabled = true,
               std::optional<std::string> accelerator = std::nullopt) {
  MenuEntry e;
  e.kind = EntryKind::item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry separator() {
  MenuEntry e;
  e.kind = EntryKind::separator;
  return e;
}

// build_tray_menu places these entries by their index in the table below, so adding or moving a
// row means adjusting the index ranges there.
struct CaptureItem {
  const char* id;
  const char* text;
};

// Menu order; the texts are the menu's own, not the catalogue labels.
constexpr CaptureItem kCaptureItems[] = {
    {"zuvo.new_menu", "New Zuvo..."},
    {"image.capture.full_screen", "Screenshot"},
    {"image.capture.window", "Screenshot Window\u2026"},
    {"image.capture.region", "Screenshot Region\u2026"},
    {"video.capture", "Record Screen"},
    {"video.capture.window", "Record Window\u2026"},
    {"video.capture.region", "Record Region\u2026"},
    {"meeting.capture", "Record Meeting\u2026"},
    {"video.camera", "Record Camera"},
    {"audio.capture", "Voice Note"},
};

// Actions whose flows the pages do not have yet: listed, but not offered
// (the pages keep the same list, web/src/capture/catalogue.ts).
bool capture_flow_missing(std::string_view id) {
  return id == "meeting.capture" || id == "video.camera" || id == "audio.capture";
}

std::map<std::string, std::string> accelerator_table(Host& host) {
  std::map<std::string, std::string> table;
  auto* state = host.state<HotkeyState>();
  if (state == nullptr) return table;
  for (const HotkeyStatus& s : snapshot_hotkey_statuses(*state)) {
    // Only a combination the service has accepted is shown, so the menu does not advertise a key
    // that does nothing. Without a hotkey state the table is empty and the items simply have no
    // accelerator.
    if (!s.binding.enabled || s.status != "ok" || s.binding.code.empty()) continue;
    if (auto label = accelerator_label(s.binding.mods, s.binding.code)) table[s.binding.leaf_id] = *label;
  }
  return table;
}

// Whether the main thread should install this snapshot's menu.
void install(TrayState& state, const TraySnapshot& snapshot, const Menu& menu) {
  // Menus built on different threads can arrive out of order: once sequence 7 is installed, 6 is
  // dropped, while another 7 is installed again. The icon is checked here too, since a posted menu
  // may run later.
  if (!state.icon || snapshot.sequence < state.installed_sequence) return;
  state.installed_sequence = snapshot.sequence;
  state.icon->set_menu(menu);
}

}  // namespace

// Super and Shift with "Digit1" give "Super+Shift+1"; Control and Alt with "KeyK" give
// "Ctrl+Alt+K". The order of the modifiers is kept, and one unknown name means no label at all.
std::optional<std::string> accelerator_label(const std::vector<std::string>& mods, std::string_view code) {
  std::string text;
  for (const std::string& name : mods) {
    if (name == "Alt" || name == "Option") {
      text += "Alt";
    } else if (name == "Ctrl" || name == "Control") {
      text += "Ctrl";
    } else if (name == "Shift") {
      text += "Shift";
    } else if (name == "Super" || name == "Cmd" || name == "Win" || name == "Meta" || name == "Command") {
      // The key with the system's logo, which the desktop's menus call Super.
      text += "Super";
    } else {
      return std::nullopt;
    }
    text += '+';
  }
  // Other codes, such as "F13" or "Space", are shown as they are.
  if (code.starts_with("Digit")) {
    code.remove_prefix(5);
  } else if (code.starts_with("Key")) {
    code.remove_prefix(3);
  }
  text.append(code);
  return text;
}

// Counts UTF-8 characters, not bytes, and the ellipsis is part of the limit. "abcdef" with a limit
// of 4 sets cut to 3 and gives "abc" plus the ellipsis; with a limit of 6 it is returned whole.
// The cut falls on the first byte of a character, so none is split.
std::string truncate_menu_label(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte offset after max_chars - 1 characters
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars + 1 == max_chars) cut = i;
    ++chars;
  }
  if (chars <= max_chars) return std::string(text);
  // Without this case a limit of 0 would still return the ellipsis.
  if (max_chars == 0) return "";
  return std::string(text.substr(0, cut)) + "\u2026";
}

// 65000 ms gives "1:05". There is no hour part: 3725000 ms gives "62:05".
std::string format_elapsed(std::uint64_t ms) {
  const std::uint64_t minutes = ms / 60000;
  const std::uint64_t seconds = (ms / 1000) % 60;
  return std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

Result<MenuEntry> build_autostart_menu_item(Host& host) {
  MenuEntry e;
  e.kind = EntryKind::check_item;
  e.id = "autostart";
  e.text = "Start at login";
  auto enabled = host.autostart_enabled();
  // If the setting cannot be read, the item is shown unchecked and the menu is still built.
  e.checked = enabled && *enabled;
  return e;
}

Result<MenuEntry> build_copy_link_item(const std::string& label) {
  // The limit applies to the label alone; the words before it come on top.
  return item("zuvo.copy_last", "Copy Link \u2014 " + truncate_menu_label(label, kCopyLinkLabelChars));
}

Result<Menu> build_signed_out_tray_menu(Host& host) {
  auto autostart = build_autostart_menu_item(host);
  if (!autostart) return fail(autostart.error());
  return Menu{item("sign_in", "Sign In\u2026"), separator(), *autostart, separator(),
              item("quit", "Quit Zuvor", true, kQuitAccelerator)};
}

Result<Menu> build_tray_menu(Host& host, const TrayRecord& r) {
  const auto accelerators = accelerator_table(host);
  const bool recording = r.recording_kind.has_value();

  std::vector<MenuEntry> captures;
  for (const CaptureItem& c : kCaptureItems) {
    auto found = accelerators.find(c.id);
    captures.push_back(item(c.id, c.text, !recording && !capture_flow_missing(c.id),
                            found == accelerators.end() ? std::nullopt : std::optional<std::string>(found->second)));
  }
  std::optional<MenuEntry> stop;
  if (recording) {
    auto* state = host.state<TrayState>();
    // The state's clock is preferred, and the system time serves when there is no state.
    const std::uint64_t now = state != nullptr ? state->now_ms() : now_unix_ms();
    // Guards the unsigned subtraction: if the clock was set back behind the start, the result is 0
    // and not a huge number. The time becomes fixed text, so it advances only when the menu is
    // rebuilt.
    const std::uint64_t elapsed = now > r.recording_started_ms ? now - r.recording_started_ms : 0;
    stop = item("recording.stop", "Stop Recording (" + *r.recording_kind + " \u00b7 " + format_elapsed(elapsed) + ")");
  }
  std::optional<MenuEntry> placeholder;
  if (r.uploading && !recording) placeholder = item("uploading.placeholder", "Uploading zuvo\u2026", false);
  std::optional<MenuEntry> copy_link;
  if (r.last) {
    auto built = build_copy_link_item(r.last->label);
    if (!built) return fail(built.error());
    copy_link = *built;
  }
  std::optional<MenuEntry> recent;
  // Entry 0 is left out, so the submenu needs at least two entries. Each id carries the position
  // in the recent list, not the link: the second entry is "zuvo.copy_recent.1".
  if (r.recent.size() > 1) {
    MenuEntry sub;
    sub.kind = EntryKind::submenu;
    sub.text = "Recent Zuvos";
    for (std::size_t i = 1; i < r.recent.size(); ++i) {
      sub.children.push_back(
          item("zuvo.copy_recent." + std::to_string(i), truncate_menu_label(r.recent[i].label, kRecentLabelChars)));
    }
    recent = std::move(sub);
  }
  // Only the text follows the window's visibility; the id is the same both ways.
  MenuEntry toggle = item("window.toggle", r.main_visible ? "Hide Zuvor" : "Show Zuvor");
  MenuEntry settings = item("open.settings", "Settings\u2026");
  MenuEntry shortcuts = item("open.shortcuts", "Shortcuts\u2026");
  auto autostart = build_autostart_menu_item(host);
  if (!autostart) return fail(autostart.error());
  MenuEntry sign_out = item("sign_out", "Sign Out");
  MenuEntry quit = item("quit", "Quit Zuvor", true, kQuitAccelerator);

  // While recording, the menu is cut down to stopping, the window and quitting; everything else
  // built above is left out.
  if (recording) return Menu{*stop, separator(), toggle, separator(), quit};

  Menu menu;
  if (placeholder) {
    menu.push_back(*placeholder);
    menu.push_back(separator());
  }
  menu.push_back(captures[0]);
  menu.push_back(separator());
  // Entries 1 to 3 are the screenshots, 4 to 8 the video captures with the meeting and the camera,
  // and 9 the voice note.
  for (std::size_t i = 1; i <= 3; ++i) menu.push_back(captures[i]);
  menu.push_back(separator());
  for (std::size_t i = 4; i <= 8; ++i) menu.push_back(captures[i]);
  menu.push_back(separator());
  menu.push_back(captures[9]);
  // The separator depends on the two items so that two separators never stand next to each other
  // here.
  if (copy_link || recent) menu.push_back(separator());
  if (copy_link) menu.push_back(*copy_link);
  if (recent) menu.push_back(*recent);
  menu.push_back(separator());
  menu.push_back(toggle);
  menu.push_back(settings);
  menu.push_back(shortcuts);
  menu.push_back(*autostart);
  menu.push_back(separator());
  menu.push_back(sign_out);
  menu.push_back(separator());
  menu.push_back(quit);
  return menu;
}

void rebuild_tray_menu(Host& host, const TraySnapshot& snapshot) {
  auto* state = host.state<TrayState>();
  // The flag tells whether there is an icon without touching the icon itself, which belongs to the
  // main thread.
  if (state == nullptr || !state->icon_exists.load()) return;
  auto menu = snapshot.record.signed_in ? build_tray_menu(host, snapshot.record) : build_signed_out_tray_menu(host);
  // After a failed build the icon keeps the menu it has.
  if (!menu) {
    std::cerr << "[tray] menu build failed: " << menu.error() << "\n";
    return;
  }
  // On another thread the menu is moved into a posted task. The task holds a plain pointer to the
  // state, which must still exist when it runs.
  if (host.main_thread().is_current()) return install(*state, snapshot, *menu);
  (void)host.main_thread().post([state, snapshot, menu = std::move(*menu)] { install(*state, snapshot, menu); });
}

}  // namespace zuvor::tray
