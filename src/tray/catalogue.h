// The capture actions a hotkey or a tray item can start, and the one road by
// which an action id leaves the native side for the main window's page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys/global_shortcuts.h"
#include "support/json.h"

namespace zuvor::tray {

class Host;

struct CapturePreset {
  std::string leaf_id;
  std::string label;
  std::string group;
  std::string description;
};

// The ten actions offered for hotkeys, in their fixed order.
std::vector<CapturePreset> capture_presets();
// {"leaf_id", "label", "group", "description"} in that order.
Json to_json(const CapturePreset& preset);
// The catalogue as the command `list_presets` answers it.
Json capture_presets_json();

// The id that opens the capture launcher instead of reaching the page.
inline constexpr std::string_view kNewMenuId = "zuvo.new_menu";

// window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture("<id>"), the id
// as one JSON string literal whatever it holds.
std::string capture_dispatch_script(std::string_view leaf_id);

// Whether the action needs the main window in front: those that pick a file,
// open the camera, record a voice note or read the clipboard.
bool brings_main_window_forward(std::string_view leaf_id);

// Hands the action to the main window's page (or opens the capture launcher
// for zuvo.new_menu) and returns; from another thread the work is posted to
// the main thread, so a hotkey's thread never waits for it. Failures end in
// a "[capture] " line on standard error.
void dispatch_capture_preset(Host& host, std::string_view leaf_id);

// A registered hotkey's handler: dispatches its own copy of the id when the
// combination goes down; the release does nothing.
platform::hotkeys::ShortcutHandler on_hotkey_pressed(Host& host, std::string leaf_id);

}  // namespace zuvor::tray
