// The capture-window commands' common step: the work runs on the main thread
// through the application's window host.
#pragma once

#include "capture_windows/host.h"
#include "commands/call.h"

namespace zuvor::commands::handlers {

// Runs the window work on the main thread and answers null or its error.
inline void answer_window_work(Call& call, const capture_windows::WindowWork& work) {
  auto host = call.state<capture_windows::CaptureWindowsHost>("app");
  if (!host) return call.error(host.error());
  call.reply((*host)->with_windows(work));
}

}  // namespace zuvor::commands::handlers
