/*
 * Builds the three long-lived windows and runs the application's set-up around them. setup_app
 * creates the main window, the camera overlay and the recorder controls, all hidden, then
 * registers hotkeys and builds the tray. The two smaller windows defer their pages until the main
 * window's page_loaded event, whose handler starts them and then queues the capture windows. Other
 * main-window events go on to handle_main_window_event. ensure_main_window goes through the same
 * builder as set-up, so a rebuilt main window gets the same script, permission hook and event
 * handler.
 */
#include "app/permanent_windows.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/capture_validation.h"
#include "app/capture_windows_host.h"
#include "app/command_hook.h"
#include "app/main_visibility.h"
#include "app/neighbours.h"
#include "app/tray_host.h"
#include "app/webview_guards.h"
#include "audio_only/recovery.h"
#include "support/json.h"
#include "support/window_sizes.h"
#include "telemetry/telemetry.h"

namespace zuvor::app {
namespace {

using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Placement;
using shell::WindowConfig;

// The windows' sizes come from the table the page tests open the pages at.
constexpr LogicalSize logical(window_sizes::Extent e) { return window_sizes::as<LogicalSize>(e); }

void main_window_event_handler(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::page_loaded) {
    // The overlay and the recorder controls load their pages once the main
    // page is up (or has failed): three first page loads at once make the
    // main window, the one a user waits for, come up far later.
    for (const char* label : {"camera-overlay", "recorder-controls"}) {
      // A window that does not exist at this moment is skipped.
      if (shell::Window* w = app.window(label)) w->load_page();
    }
    // Then the windows a user waits for at the end of a step, on a later
    // turn of the loop so that the main page paints first.
    (void)app.main_thread().post([&app] { prepare_capture_windows(app); });
    return;
  }
  // Closing hides the window, and focusing brings a parked one back.
  handle_main_window_event(app, window, event);
}

// Used at set-up and for every rebuild; whatever a main window needs belongs here, or a rebuilt
// one would lack it.
Result<shell::Window*> build_main_window(shell::App& app) {
  shell::WindowConfig config = main_window_config(validation_mode_set());
  // The script has to be in the config before create_window is called. Without a registered,
  // non-empty one the window is built with the config as it is.
  if (auto* script = app.state<MainWindowInitScript>(); script != nullptr && !script->text.empty()) {
    config.init_scripts.push_back(script->text);
  }
  auto window = app.create_window(config);
  if (!window) return window;
  install_media_permission_hook(**window);
  (*window)->set_event_handler(
      [&app](shell::Window& w, shell::WindowEvent& event) { main_window_event_handler(app, w, event); });
  return window;
}

}  // namespace

// Presence is what counts, not the content: a value of "0" also turns the mode on. A value that
// lossy_utf8 would alter is treated as not set.
bool validation_mode_set() {
  const char* value = std::getenv("ZUVOR_CAPTURE_VALIDATION_MODE");
  if (value == nullptr) return false;
  std::string_view text(value);
  return lossy_utf8(text) == text;
}

WindowConfig main_window_config(bool validation_mode) {
  WindowConfig c;
  c.label = "main";
  c.page = validation_mode ? "index.html?validation=blank" : "index.html";
  c.title = "Zuvor";
  c.inner_size = logical(window_sizes::kMainSize_px);
  c.min_inner_size = logical(window_sizes::kMainMinSize_px);
  c.placement = Placement::centered;
  c.resizable = true;
  // Created hidden; it comes into view through show_main_window.
  c.visible = false;
  c.decorations = true;
  c.transparent = false;
  c.always_on_top = false;
  c.skip_taskbar = false;
  c.focus = true;
  c.accept_first_mouse = true;
  c.navigation_filter = main_navigation_filter;
  return c;
}

// Frameless, transparent and on top of other windows, resizable between its minimum and maximum
// sizes, and created without taking the focus.
WindowConfig camera_overlay_config() {
  WindowConfig c;
  c.label = "camera-overlay";
  c.page = "index.html#/camera-overlay";
  c.title = "Camera overlay";
  c.inner_size = logical(window_sizes::kCameraOverlaySize_px);
  c.min_inner_size = logical(window_sizes::kCameraOverlayMinSize_px);
  c.max_inner_size = logical(window_sizes::kCameraOverlayMaxSize_px);
  c.placement = Placement::at;
  c.position = LogicalPosition{24, 24};
  c.resizable = true;
  c.visible = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = false;
  c.focus = false;
  c.accept_first_mouse = true;
  // The page waits for an explicit load_page call, made from the main window's page_loaded
  // handler. That handler finds the window by its label, so the two must match.
  c.defer_load = true;
  return c;
}

// Unlike the camera overlay it can't be resized by the user and leaves its placement to the shell.
WindowConfig recorder_controls_config() {
  WindowConfig c;
  c.label = "recorder-controls";
  c.page = "index.html#/recorder-controls";
  c.title = "Zuvor Recorder";
  c.inner_size = logical(window_sizes::kRecorderControlsSize_px);
  c.min_inner_size = logical(window_sizes::kRecorderControlsMinSize_px);
  c.max_inner_size = logical(window_sizes::kRecorderControlsMaxSize_px);
  c.placement = Placement::shell_default;
  c.resizable = false;
  c.visible = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = false;
  c.focus = false;
  c.accept_first_mouse = true;
  // Turned off so that the page is not slowed down while it is in the background.
  c.background_throttling = false;
  c.defer_load = true;
  return c;
}

// Runs in a fixed order and stops at the first window or tray that can't be built, returning that
// error; the later steps are then not run.
Status setup_app(shell::App& app) {
  if (auto* handle = app.state<ShellAppHandle>()) handle->bind(app);

  // Clearing stale audio files is optional: without a data directory it is skipped and set-up goes
  // on. A breadcrumb is left only when something was deleted.
  if (auto data = app.app_data_dir()) {
    std::uint64_t reaped = audio_only::reap_audio_artifacts(*data);
    if (reaped != 0) {
      telemetry::add_breadcrumb("audio_only_artifact_reaper", telemetry::Level::info,
                                "deleted " + std::to_string(reaped) + " stale native audio artifacts");
    }
  }

  auto main = build_main_window(app);
  if (!main) return fail(main.error());

  auto camera = app.create_window(camera_overlay_config());
  if (!camera) return fail(camera.error());
  if (shell::Window* found = app.window("camera-overlay")) install_media_permission_hook(*found);

  auto controls = app.create_window(recorder_controls_config());
  if (!controls) return fail(controls.error());
  install_media_permission_hook(**controls);

  load_and_register_hotkeys(app);
  if (auto tray = build_tray_icon(app); !tray) return tray;
  // Must follow build_tray_icon, because the call does nothing while no tray is registered.
  tray_set_window_visible(app, true);
  load_zuvo_defaults(app);
  start_capture_validation(app);
  return {};
}

// May create a window as a side effect, and that window starts out hidden. The MainHiddenState
// record is not touched. Null means the rebuild failed; the cause is only logged, so callers
// report their own error.
shell::Window* ensure_main_window(shell::App& app) {
  if (shell::Window* main = app.window("main")) return main;
  auto rebuilt = build_main_window(app);
  if (!rebuilt) {
    std::cerr << "[window] failed to rebuild main window: " << rebuilt.error() << "\n";
    return nullptr;
  }
  return *rebuilt;
}

}  // namespace zuvor::app
