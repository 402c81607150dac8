// The set-up that runs once the loop is ready, and the three windows that
// live for the whole run: "main", "camera-overlay" and "recorder-controls".
// All three are created hidden; the main window is shown once the program is
// ready, the other two by the capture flow. The other two load their pages
// once the main window's page has loaded.
#pragma once

#include <string>

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app {

// The main window's document-start script, kept as managed state so that a
// rebuilt main window gets it too.
struct MainWindowInitScript {
  std::string text;
};

// Whether ZUVOR_CAPTURE_VALIDATION_MODE is set: it exists and its value is
// valid UTF-8 (the empty text included).
bool validation_mode_set();

// The three windows' settings. They keep their web data where every window
// of the application does: in the data directory the start-up chose, given
// to the shell once (startup.h).
shell::WindowConfig main_window_config(bool validation_mode);
shell::WindowConfig camera_overlay_config();
shell::WindowConfig recorder_controls_config();

// Runs once on the main thread before Ready: reaps stale audio artifacts,
// builds the three windows, then hotkeys, tray, deep links, the capture
// defaults and the validation. The first window or tray error ends it.
Status setup_app(shell::App& app);

// The main window; built again (hidden, with the same settings) when it no
// longer exists. Nothing when it cannot be built.
shell::Window* ensure_main_window(shell::App& app);

}  // namespace zuvor::app
