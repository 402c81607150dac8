// The tray icon's set-up and what its menu items do; the quit guard; the
// start-up smoke receipt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::tray {

class Host;

// The bus id of the icon, and its title (the desktop's tooltip).
inline constexpr const char* kTrayItemId = "zuvor";
inline constexpr const char* kTrayTitle = "Zuvor";

// Creates the icon "main" with the idle image and the signed-out menu; the
// set-up has registered a fresh TrayState before. `image_folder` is the
// private folder the icon's images are written to. Main thread.
Status build_tray_icon(Host& host, const std::string& image_folder);

// What one menu item does, by its id; ids it does not know do nothing.
void handle_tray_menu_event(Host& host, std::string_view id);

void show_main_from_tray(Host& host);
void hide_main_from_tray(Host& host);
void copy_link_to_clipboard(Host& host, const std::string& text);

// What the quit guard reads of the recording engine.
struct RecordingFacts {
  bool video_recording = false;
  bool audio_only_recording = false;
  std::uint64_t saves_in_flight = 0;
};
RecordingFacts current_recording_facts();

// Every request to quit: asks first while a recording or an upload runs,
// waits for a save still being finished, else exits with 0. Always true:
// the guard has taken the request over. Main thread.
bool quit_guard(Host& host);
bool quit_guard(Host& host, const RecordingFacts& facts);

inline constexpr const char* kQuitDialogTitle = "Quit Zuvor";
inline constexpr const char* kQuitRecordingMessage = "A recording is in progress. Stop and save it before quitting?";
inline constexpr const char* kQuitUploadMessage = "An upload is in progress. Keep Zuvor open until it finishes?";
inline constexpr const char* kStopAndSave = "Stop and Save";
inline constexpr const char* kQuitAnyway = "Quit Anyway";
inline constexpr const char* kCancel = "Cancel";

// The start-up self-check: both menus built (and dropped), the hotkeys
// unchanged by it, the main window shown; the success receipt, or the
// failure text. Main thread.
Result<Json> build_startup_smoke_receipt(Host& host);
// {"error": text, "passed": false}
Json failure_smoke_receipt(const std::string& error);

}  // namespace zuvor::tray
