// The in-app self-test: with ZUVOR_CAPTURE_VALIDATION_MODE set to exactly
// "camera" the program runs its camera-overlay scenario by itself once set-up
// is done, writes "app-validation-manifest.json" into the artifact directory
// (ZUVOR_CAPTURE_VALIDATION_ARTIFACT_DIR, else a new folder under
// apps/desktop/e2e/capture-artifacts) and asks to exit: 0 when the scenario
// ran to its end, every check passed and the report was written, else 1.
//
// The run has a thread of its own, managed state of the application; the
// exit run event stops it and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/shell/shell.h"
#include "support/owned_thread.h"
#include "support/result.h"

namespace zuvor::app {

// True when the environment asks for a run.
bool capture_validation_requested();

// Set-up, last: starts the run when the environment asks for one.
void start_capture_validation(shell::App& app);

// The exit run event (main thread): a run still going is stopped (its waits
// end at once, a recording it started is stopped) and joined.
void stop_capture_validation(shell::App& app);

// The longest wait for the camera overlay's page before the scenario starts:
// the first page of a web process takes seconds on a loaded machine, and the
// scenario's wait for the camera is meant for the camera alone.
inline constexpr std::chrono::milliseconds kOverlayPageLoadWait_ms{120'000};

// The run's thread, as managed state.
class CaptureValidationRun {
 public:
  // Main thread: the overlay's page has finished loading.
  void overlay_page_loaded() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      overlay_loaded_ = true;
    }
    loaded_.notify_all();
  }
  // "camera-overlay page did not load within 120s", or the stop's text.
  Status await_overlay_page(const std::stop_token& stop);

  template <class Fn>
  void start(Fn&& body) {
    thread_ = OwnedThread<>(std::forward<Fn>(body));
  }
  void stop_and_join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    (void)thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any loaded_;
  bool overlay_loaded_ = false;  // guarded by mutex_; taken alone
  OwnedThread<> thread_;
};

}  // namespace zuvor::app
