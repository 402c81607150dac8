#include "app/capture_validation.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/camera_scenario.h"
#include "capture_windows/recorder_windows.h"
#include "validation/app_manifest.h"
#include "validation/camera_scenario_rules.h"

namespace zuvor::app {

namespace fs = std::filesystem;

namespace {

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

const char* environment(std::string_view name) { return std::getenv(std::string(name).c_str()); }

// The run: scenario, report, exit request. The exit code tells a caller that
// reads only the code the same as the report tells one that reads it: 1 for
// an error, a failed check, no checks at all, or a report that is missing.
void run_capture_validation_task(shell::App& app, const fs::path& artifact_dir, std::uint64_t started_at_ms,
                                 const std::stop_token& stop) {
  std::vector<validation::ValidationCheck> checks;
  Status ran;
  if (auto* run = app.state<CaptureValidationRun>()) ran = run->await_overlay_page(stop);
  if (ran) ran = run_camera_overlay_scenario(app, artifact_dir, checks, stop);
  if (!ran) {
    std::cerr << "[validation] scenario failed: " << ran.error() << "\n";
    checks.push_back(validation::ValidationCheck{"validation_error", validation::CheckStatus::failed,
                                                 Json{{"error", ran.error()}}, std::nullopt});
  }
  const bool passed = validation::app_checks_passed(checks);
  auto written = validation::write_app_validation_manifest(artifact_dir, started_at_ms, std::move(checks));
  if (!written) std::cerr << "[validation] " << written.error() << "\n";
  const int code = ran && passed && written ? 0 : 1;
  std::cerr << "[validation] finished: passed=" << (passed ? "true" : "false") << ", exit code " << code << "\n";
  app.request_exit(code);
}

}  // namespace

Status CaptureValidationRun::await_overlay_page(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (loaded_.wait_for(lock, stop, kOverlayPageLoadWait_ms, [&] { return overlay_loaded_; })) return {};
  if (stop.stop_requested()) return fail(std::string(kStoppedError));
  return fail("camera-overlay page did not load within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOverlayPageLoadWait_ms).count()) + "s");
}

bool capture_validation_requested() {
  return validation::camera_validation_requested(environment(validation::kValidationModeVariable));
}

void start_capture_validation(shell::App& app) {
  if (!capture_validation_requested()) return;
  fs::path artifact_dir =
      validation::choose_artifact_dir(environment(validation::kValidationArtifactDirVariable), wall_clock_ms());
  const std::uint64_t started_at_ms = wall_clock_ms();
  std::cerr << "[validation] camera scenario starting; artifacts in " << artifact_dir.string() << "\n";
  // Registered before the thread starts: managed state is not changed once
  // another thread may read it.
  auto run = std::make_shared<CaptureValidationRun>();
  app.manage(run);
  // The overlay's page loads once the main page has; the bubble's own
  // handler takes over when the bubble is first shown.
  if (shell::Window* overlay = app.window(capture_windows::kCameraOverlayLabel)) {
    overlay->set_event_handler(
        [run = std::weak_ptr<CaptureValidationRun>(run)](shell::Window&, shell::WindowEvent& event) {
          if (event.kind != shell::WindowEventKind::page_loaded) return;
          if (auto alive = run.lock()) alive->overlay_page_loaded();
        });
  }
  run->start([&app, artifact_dir = std::move(artifact_dir), started_at_ms](std::stop_token stop) {
    run_capture_validation_task(app, artifact_dir, started_at_ms, stop);
  });
}

void stop_capture_validation(shell::App& app) {
  if (auto* run = app.state<CaptureValidationRun>()) run->stop_and_join();
}

}  // namespace zuvor::app
