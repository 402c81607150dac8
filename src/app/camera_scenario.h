// The in-app self-test's one scenario: a region recording with the
// microphone in the middle of the primary monitor while the camera overlay
// is shown, hidden and shown again, driven the way a user would drive the
// running program, then the analysis of the recording.
//
// It runs on the validation's own thread (capture_validation.h). Window work
// goes to the main thread and the scenario waits for it; every wait (window
// work, pauses, the overlay's camera) ends early when the run is stopped,
// so the thread that joins it at exit never waits for the main thread it
// blocks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "capture/listing.h"
#include "platform/shell/shell.h"
#include "support/json.h"
#include "support/result.h"
#include "validation/check.h"
#include "video/capture_target.h"
#include "video/records.h"

namespace zuvor::app {

// Each wait for the overlay's camera: a mock camera starts in a fraction of
// a second, a real one in one or two.
inline constexpr std::chrono::milliseconds kCameraStreamWait_ms{6000};
inline constexpr std::string_view kStoppedError = "validation stopped: the program is exiting";

// Shows ("main" takes part in the recording's visibility rules) or hides the
// main window, then reads back whether it is visible: "main window not
// available", the window's own error, or "main visible=false, expected true".
Status set_main_visibility_and_confirm(shell::App& app, bool visible, const std::stop_token& stop);

// "main window not available", or the window's own error.
Status focus_main_window_for_validation(shell::App& app, const std::stop_token& stop);

struct LogicalOverlaySize {
  double width = 0;
  double height = 0;
};

// The camera overlay's outer size divided by its scale:
// "camera-overlay window not available", or the window's own error.
Result<LogicalOverlaySize> probe_camera_overlay_window(shell::App& app, const std::stop_token& stop);

// Listens for the overlay page's "stream-ready" and "stream-error", then
// runs `show` and waits at most `limit` for the first report: the ready
// payload, the page's error text, the show's error, or "camera overlay did
// not report a ready stream within 6s". The listeners are gone when it
// returns.
Result<Json> await_camera_overlay_stream(shell::App& app, const std::function<Status()>& show,
                                         std::chrono::milliseconds limit, const std::stop_token& stop);

// The recording engine as the scenario drives it; tests put their own in.
struct ScenarioEngine {
  std::function<capture::CaptureResult<std::vector<capture::MonitorInfo>>()> monitors;
  std::function<Status(const std::filesystem::path&, const video::VideoScope&, const video::RecordingAudioOptions&)>
      start;
  std::function<Result<video::StoppedRecording>()> stop;
};

// The process's own monitor list and screen recorder.
ScenarioEngine process_scenario_engine();

// The 31 steps: success, or the failing step's text. Checks of the steps
// that succeeded are appended. An error while the recording runs first stops
// it, hides the overlay and brings the main window back.
Status run_camera_overlay_scenario(shell::App& app, const std::filesystem::path& artifact_dir,
                                   std::vector<validation::ValidationCheck>& checks, const std::stop_token& stop,
                                   const ScenarioEngine& engine = process_scenario_engine());

}  // namespace zuvor::app
