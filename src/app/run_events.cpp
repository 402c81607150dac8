#include "app/run_events.h"

#include <cstdlib>
#include <string>

#include "app/capture_validation.h"
#include "app/main_visibility.h"
#include "app/neighbours.h"
#include "app/permanent_windows.h"
#include "app/quit_flow.h"
#include "support/file_io.h"
#include "support/json.h"
#include "telemetry/telemetry.h"

namespace zuvor::app {
namespace {

// The receipt of a start-up smoke run, then the quit road a user's Quit
// takes, so that the run shows the program can start and end.
void write_smoke_receipt(shell::App& app, const char* path) {
  Tray* tray = tray_of(app);
  Result<Json> built = tray != nullptr ? tray->build_startup_smoke_receipt(app) : fail("the tray is not managed");
  Json receipt;
  if (built) {
    receipt = std::move(*built);
  } else {
    telemetry::capture_message(built.error(), telemetry::Level::error);
    receipt = Json{{"error", built.error()}, {"passed", false}};
  }
  if (auto written = write_file(path, write_json(receipt)); !written) {
    telemetry::capture_message("write startup smoke receipt: " + written.error(), telemetry::Level::error);
    app.request_exit(1);
    return;
  }
  if (!built) {
    app.request_exit(1);
    return;
  }
  tray->handle_menu_event(app, "quit");
}

void on_ready(shell::App& app) {
  // Set whatever its value, even one that is no text: the path is taken as
  // the system gives it.
  if (const char* receipt = std::getenv(kSmokeReceiptVariable)) {
    write_smoke_receipt(app, receipt);
    return;
  }
  // The in-app validation is in charge.
  if (validation_mode_set()) return;
  if (UpdateGate* gate = update_gate_of(app)) gate->spawn(app);
}

void on_exit_requested(shell::App& app, shell::ExitRequest& request) {
  if (!request.code) {
    Tray* tray = tray_of(app);
    if (tray != nullptr && tray->quit_guard(app)) {
      request.prevent();
      return;
    }
  } else if (auto refusal = programmatic_exit_refusal(app, *request.code)) {
    request.prevent();
    telemetry::capture_failure("programmatic_exit_blocked_recording", *refusal, telemetry::Level::error);
    return;
  }
  // Only now that the exit goes ahead: a parked main window brought back
  // for an exit that is then refused would sit on the desktop, and in the
  // recording, for the rest of the take.
  unpark_main_before_exit(app);
}

}  // namespace

void on_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ready:
      on_ready(app);
      break;
    case shell::RunEventKind::exit_requested:
      on_exit_requested(app, *event.exit_request);
      break;
    case shell::RunEventKind::exit:
      // Nothing may ask for another exit from here on.
      if (auto* quit = app.state<QuitFlow>()) quit->shutdown();
      // A self-test still running ends its recording and goes.
      stop_capture_validation(app);
      // A gate still checking or asking must not outlive the application
      // it reaches.
      if (UpdateGate* gate = update_gate_of(app)) gate->stop();
      break;
  }
}

}  // namespace zuvor::app
