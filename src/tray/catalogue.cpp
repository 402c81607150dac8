/*
 * Holds the fixed table of capture actions and carries a chosen action id to the main window's
 * page as a script call. Hotkey handlers and tray clicks both end in dispatch_capture_preset,
 * which moves to the main thread if needed; there the id either opens the native launcher or is
 * evaluated in the page, and some ids also bring the window forward.
 */
#include "tray/catalogue.h"

#include <iostream>

#include "tray/host.h"

namespace zuvor::tray {

std::vector<CapturePreset> capture_presets() {
  // The tray's click handler looks ids up in this table too, so a row added here also makes its id
  // a capture action there. Labels repeat ("Full screen" is both an image and a video action), so
  // only leaf_id tells rows apart.
  return {
      {"zuvo.new_menu", "New Zuvo selector", "Zuvor", "Open the same capture chooser shown by the New Zuvo menu."},
      {"image.capture.full_screen", "Full screen", "Image",
       "Capture the entire primary display and upload immediately."},
      {"image.capture.window", "Window", "Image", "Pick a window from a list, then capture it."},
      {"image.capture.region", "Region", "Image", "Drag to select a screen region, then capture it."},
      {"video.capture", "Full screen", "Video", "Start recording the full screen (no microphone)."},
      {"video.capture.window", "Window", "Video", "Pick a window, then record just that window."},
      {"video.capture.region", "Region", "Video", "Drag to select a region, then record it."},
      {"meeting.capture", "Record meeting", "Meeting", "Start a meeting recording and choose the meeting source."},
      {"video.camera", "Camera", "Video", "Record from the webcam as a selfie video zuvo."},
      {"audio.capture", "Voice note", "Audio", "Start an audio-only recording from the default microphone."},
  };
}

Json to_json(const CapturePreset& preset) {
  Json object = Json::object();
  object["leaf_id"] = preset.leaf_id;
  object["label"] = preset.label;
  object["group"] = preset.group;
  object["description"] = preset.description;
  return object;
}

Json capture_presets_json() {
  Json list = Json::array();
  for (const CapturePreset& preset : capture_presets()) list.push_back(to_json(preset));
  return list;
}

std::string capture_dispatch_script(std::string_view leaf_id) {
  // The && makes the script do nothing, rather than throw, while the page has not defined the
  // function. A script that evaluates without error therefore does not prove that the page acted.
  return "window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture(" + json_string_literal(leaf_id) + ")";
}

bool brings_main_window_forward(std::string_view leaf_id) {
  return leaf_id == "import" || leaf_id == "image.camera" || leaf_id == "video.camera" || leaf_id == "audio.capture" ||
         leaf_id == "clipboard.create";
}

namespace {

void dispatch_on_main(Host& host, const std::string& leaf_id) {
  // The launcher is handled first because it needs no page: this id works even when the main
  // window cannot be had.
  if (leaf_id == kNewMenuId) {
    if (auto shown = host.show_capture_launcher(); !shown) {
      std::cerr << "[capture] show capture launcher failed: " << shown.error() << "\n";
    }
    return;
  }
  if (!host.ensure_main_window()) {
    std::cerr << "[capture] main window missing\n";
    return;
  }
  if (auto evaluated = host.evaluate_in_main_window(capture_dispatch_script(leaf_id)); evaluated) {
    std::cerr << "[capture] eval dispatched preset=" << leaf_id << "\n";
  } else {
    std::cerr << "[capture] eval failed: " << evaluated.error() << "\n";
  }
  // Reached after a failed evaluation too, so the window still comes forward for these ids.
  if (brings_main_window_forward(leaf_id)) host.show_and_focus_main_window_plainly();
}

}  // namespace

void dispatch_capture_preset(Host& host, std::string_view leaf_id) {
  shell::MainThread& main = host.main_thread();
  if (main.is_current()) return dispatch_on_main(host, std::string(leaf_id));
  // The lambda owns a copy of the id, since the caller's view may be gone by the time it runs.
  // host is held by reference and must outlive the posted work.
  auto posted = main.post([&host, id = std::string(leaf_id)] { dispatch_on_main(host, id); });
  if (!posted) std::cerr << "[capture] dispatch of " << leaf_id << " dropped: " << posted.error() << "\n";
}

platform::hotkeys::ShortcutHandler on_hotkey_pressed(Host& host, std::string leaf_id) {
  return [&host, leaf_id = std::move(leaf_id)](platform::hotkeys::ShortcutState state) {
    if (state == platform::hotkeys::ShortcutState::pressed) dispatch_capture_preset(host, leaf_id);
  };
}

}  // namespace zuvor::tray
