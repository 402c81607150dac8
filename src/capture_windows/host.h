// What the capture windows' commands reach of the running application: its
// windows, on the main thread. The application implements it over its shell
// and registers it as managed state; the command layer looks it up.
#pragma once

#include <functional>

#include "capture_windows/window_layer.h"
#include "support/result.h"

namespace zuvor::capture_windows {

using WindowWork = std::function<Status(WindowShell&)>;

class CaptureWindowsHost {
 public:
  virtual ~CaptureWindowsHost() = default;
  // Runs the work with the windows on the main thread and waits for its
  // answer: at once when called there, else posted. The work's own error
  // passes unchanged; a refused post is "run_on_main_thread: …" and a task
  // dropped unrun "main thread dropped sender: …".
  virtual Status with_windows(const WindowWork& work) = 0;
};

}  // namespace zuvor::capture_windows
