// The capture windows in the running application: their commands' window
// work carried to the main thread, and the capture defaults kept as
// managed state.
#pragma once

#include "capture_windows/host.h"
#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app {

class AppCaptureWindows final : public capture_windows::CaptureWindowsHost {
 public:
  explicit AppCaptureWindows(shell::App& app) : app_(app) {}
  Status with_windows(const capture_windows::WindowWork& work) override;

 private:
  shell::App& app_;
};

// Set-up: registers the window host and the capture defaults, loaded from
// the config folder (the default record when there is no usable file).
void load_zuvo_defaults(shell::App& app);

// Main thread. Builds, hidden, the windows a user waits for at the end of a
// step (the region overlay, the post-capture panel) when they are not
// there, so that their pages have loaded before the step; a failure is
// written to standard error and the window is built at its first use.
void prepare_capture_windows(shell::App& app);

// Main thread. The capture launcher, for the tray and the hotkeys.
Status show_capture_launcher(shell::App& app);

}  // namespace zuvor::app
