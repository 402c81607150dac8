/*
 * Builds the tray icon, acts on clicks in its menu, and makes the receipt of the startup smoke
 * check. A click arrives as an item id through the icon's on_item callback and goes to
 * handle_tray_menu_event, which sends it on to a capture action, the clipboard, the main window,
 * the autostart setting or the quit path. TrayState must be managed by the host before the icon is
 * built, and HotkeyState before the receipt is. Clicks have no caller to answer to, so the
 * failures noticed here go to standard error.
 */
#include "tray/events.h"

#include <charconv>
#include <iostream>

#include "support/identity.h"
#include "tray/catalogue.h"
#include "tray/host.h"
#include "tray/hotkeys.h"
#include "tray/menu.h"
#include "tray/tray_state.h"

namespace zuvor::tray {
namespace {

constexpr std::string_view kCopyRecentPrefix = "zuvo.copy_recent.";

bool is_capture_item(std::string_view id) {
  for (const CapturePreset& preset : capture_presets()) {
    if (preset.leaf_id == id) return true;
  }
  // Stopping a recording is not offered as a preset, but it travels the same road to the page.
  return id == "recording.stop";
}

// The index of "zuvo.copy_recent.<index>": decimal digits, an optional "+"
// before them, leading zeros allowed; nothing else.
std::optional<std::uint64_t> recent_index(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Both tests are needed: "3x" parses as 3 but stops before the end, and a number too large for
  // 64 bits consumes its digits but sets an error. "+007" passes and gives 7.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

void copy_recent(Host& host, std::string_view id) {
  auto* state = host.state<TrayState>();
  std::optional<std::string> url;
  if (id == "zuvo.copy_last") {
    if (state == nullptr) return;
    auto guard = state->data.recover();
    // The url is copied out so that the guard is released before the clipboard call.
    if (guard->record.last) url = guard->record.last->url;
  } else {
    auto index = recent_index(id.substr(kCopyRecentPrefix.size()));
    if (!index || state == nullptr) return;
    auto guard = state->data.recover();
    // The index counts from 0 and comes from the menu item, while the list may have changed since:
    // with three entries 0 to 2 are copied and 3 does nothing.
    if (*index < guard->record.recent.size()) url = guard->record.recent[*index].url;
  }
  if (url) copy_link_to_clipboard(host, *url);
}

void toggle_main_window(Host& host) {
  auto visible = host.is_main_window_visible();
  if (!visible) {
    std::cerr << "[tray] read main visibility failed: " << visible.error() << "\n";
    return;
  }
  if (*visible) {
    hide_main_from_tray(host);
  } else {
    show_main_from_tray(host);
  }
}

void toggle_autostart(Host& host) {
  auto enabled = host.autostart_enabled();
  // A setting that cannot be read counts as off, so the click then tries to turn autostart on.
  const bool turn_on = !enabled || !*enabled;
  if (auto toggled = host.set_autostart(turn_on); !toggled) {
    std::cerr << "[autostart] toggle failed: " << toggled.error() << "\n";
  }
}

// The keys of every object in ascending byte order, at every level.
Json sorted(const Json& value) {
  // Arrays keep their element order, since it carries meaning; only the objects inside them are
  // reordered. {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(sorted(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = sorted(value[key]);
  return out;
}

}  // namespace

Status build_tray_icon(Host& host, const std::string& image_folder) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return fail("tray state is not managed");
  auto menu = build_signed_out_tray_menu(host);
  if (!menu) return fail(menu.error());
  platform::tray::StatusIconConfig config;
  config.id = kTrayItemId;
  config.title = kTrayTitle;
  config.icon_png.assign(idle_icon_png().begin(), idle_icon_png().end());
  config.menu = std::move(*menu);
  config.image_folder = image_folder;
  // The callback keeps a reference to host, so host must outlive the icon.
  config.on_item = [&host](const std::string& id) { handle_tray_menu_event(host, id); };
  auto icon = host.create_status_icon(std::move(config));
  if (!icon) return fail(icon.error());
  state->icon = std::move(*icon);
  // Raised only once the icon is in place, so a reader that sees the flag set does not come before
  // the icon. A failure on the way here leaves it untouched.
  state->icon_exists.store(true);
  return {};
}

void show_main_from_tray(Host& host) {
  if (auto shown = host.show_main_window(true); !shown)
    std::cerr << "[tray] show main failed: " << shown.error() << "\n";
}

void hide_main_from_tray(Host& host) {
  if (auto hidden = host.hide_main_window(); !hidden)
    std::cerr << "[tray] hide main failed: " << hidden.error() << "\n";
}

void copy_link_to_clipboard(Host& host, const std::string& text) {
  if (auto written = host.write_clipboard_text(text); !written) {
    std::cerr << "[tray] clipboard write failed: " << written.error() << "\n";
  }
}

// Tests the capture ids first, then the fixed ones. An id that matches nothing ends without effect
// and without a log line.
void handle_tray_menu_event(Host& host, std::string_view id) {
  if (is_capture_item(id)) return dispatch_capture_preset(host, id);
  if (id == "zuvo.copy_last" || id.starts_with(kCopyRecentPrefix)) return copy_recent(host, id);
  if (id == "sign_in") return show_main_from_tray(host);
  if (id == "window.toggle") return toggle_main_window(host);
  if (id == "open.settings" || id == "open.shortcuts") {
    show_main_from_tray(host);
    // Showing the window may have failed with no more than a log line, so the event is sent only
    // when there is a window to receive it.
    if (host.main_window_exists()) {
      host.emit(id == "open.settings" ? "tray:open-settings" : "tray:open-shortcuts", Json(nullptr));
    }
    return;
  }
  if (id == "sign_out") {
    show_main_from_tray(host);
    if (host.ensure_main_window()) host.emit("tray:sign-out", Json(nullptr));
    return;
  }
  if (id == "autostart") return toggle_autostart(host);
  if (id == "quit") (void)quit_guard(host);
}

Json failure_smoke_receipt(const std::string& error) {
  Json receipt = Json::object();
  receipt["error"] = error;
  receipt["passed"] = false;
  return receipt;
}

// Takes the hotkey statuses, builds both menus, takes the statuses again and demands that they are
// equal, then shows the main window. The first step that fails ends the check with its error and
// no receipt.
Result<Json> build_startup_smoke_receipt(Host& host) {
  auto* hotkeys = host.state<HotkeyState>();
  if (hotkeys == nullptr) return fail("global hotkey state was not initialized");
  // Both snapshots are sorted, so a mere difference in key order cannot pass for a changed
  // binding.
  const Json before = sorted(to_json(snapshot_hotkey_statuses(*hotkeys)));
  if (auto signed_out = build_signed_out_tray_menu(host); !signed_out) return fail(signed_out.error());
  // An empty record is enough here: only the building of the menu is tested, and the result is
  // dropped.
  if (auto signed_in = build_tray_menu(host, TrayRecord{}); !signed_in) return fail(signed_in.error());
  const Json after = sorted(to_json(snapshot_hotkey_statuses(*hotkeys)));
  if (before != after) return fail("native menu construction changed global hotkey bindings");
  if (auto shown = host.show_main_window(true); !shown) return fail(shown.error());
  // The flags below can be constants because a failed menu, a changed binding or a window that
  // would not show has already returned. No login is attempted here, which the receipt says
  // openly.
  Json receipt = Json::object();
  receipt["actual_login_tested"] = false;
  receipt["global_hotkeys"] = after;
  receipt["global_hotkeys_unchanged"] = true;
  receipt["normal_setup_completed"] = true;
  receipt["passed"] = true;
  receipt["platform"] = "linux";
  receipt["quit_dispatch"] = "requested_after_receipt";
  receipt["signed_in_native_menu_created"] = true;
  receipt["signed_out_native_menu_created"] = true;
  receipt["version"] = std::string(identity::kVersion);
  return receipt;
}

}  // namespace zuvor::tray
