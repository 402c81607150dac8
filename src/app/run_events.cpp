#include "app/run_events.h"

#include <string>

#include "app/permanent_windows.h"
#include "audio_only/recorder.h"
#include "telemetry/telemetry.h"
#include "video/recorder.h"
#include "video/records.h"

namespace zuvor::app {
namespace {

void on_ready(shell::App& app) {
  if (validation_mode_set()) return;
  // Until the update gate exists, nothing stands between Ready and the main
  // window.
  if (shell::Window* main = ensure_main_window(app)) main->show();
}

void on_exit_requested(shell::App& app, shell::ExitRequest& request) {
  if (!request.code) {
    // A quit: until the quit guard exists nothing can be running that would
    // need asking about, so it becomes an exit with code 0, which is judged
    // below like every programmatic exit.
    request.prevent();
    app.request_exit(0);
    return;
  }
  bool busy =
      video::is_video_recording() || audio_only::is_audio_only_recording() || video::saves_in_flight.load() != 0;
  if (!busy) return;
  request.prevent();
  telemetry::capture_failure(
      "programmatic_exit_blocked_recording",
      "blocked programmatic exit (code=" + std::to_string(*request.code) + ") during an active recording",
      telemetry::Level::error);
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
      break;
  }
}

}  // namespace zuvor::app
