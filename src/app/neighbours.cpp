/*
 * Answers for the tray and the update gate from the quit flow and the main window's transitions,
 * and looks up whichever implementations are registered as app state.
 */
#include "app/neighbours.h"

#include <iostream>

#include "app/main_visibility.h"
#include "app/quit_flow.h"

namespace zuvor::app {

bool TrayStandIn::is_recording(shell::App& app) { return quit_flow_of(app).recording(); }

bool TrayStandIn::quit_guard(shell::App& app) {
  QuitFlow& quit = quit_flow_of(app);
  // Saves in flight count as well: with no recording but one save pending, the quit still goes
  // through spawn_quit_anyway instead of exiting directly.
  if (quit.recording() || quit.engine().saves_in_flight() != 0) {
    quit.spawn_quit_anyway(app);
  } else {
    app.request_exit(0);
  }
  return true;
}

void TrayStandIn::handle_menu_event(shell::App& app, std::string_view id) {
  // Other ids are ignored.
  if (id == "quit") (void)quit_guard(app);
}

Result<Json> TrayStandIn::build_startup_smoke_receipt(shell::App&) {
  return fail("global hotkey state was not initialized");
}

void UpdateGateStandIn::spawn(shell::App& app) {
  if (auto shown = show_main_window(app, true); !shown)
    std::cerr << "[startup] show main failed: " << shown.error() << "\n";
}

Tray* tray_of(shell::App& app) { return app.state<Tray>(); }

UpdateGate* update_gate_of(shell::App& app) { return app.state<UpdateGate>(); }

void tray_set_window_visible(shell::App& app, bool visible) {
  if (Tray* tray = tray_of(app)) tray->set_window_visible(app, visible);
}

bool tray_is_recording(shell::App& app) {
  // Looked up on each call, so a missing tray reads as not recording.
  Tray* tray = tray_of(app);
  return tray != nullptr && tray->is_recording(app);
}

}  // namespace zuvor::app
