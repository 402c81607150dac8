// The start-up update gate of the program: the gate of updates/ on a thread
// of its own, with the program's update settings, its dialogs, telemetry,
// the recording guard and its restart; the main window is shown when it is
// done.
#pragma once

#include <memory>

#include "app/neighbours.h"
#include "support/owned_thread.h"
#include "updates/update_gate.h"

namespace zuvor::app {

// The program's update settings: the built-in endpoint and key, the running
// version, the installed program file.
updates::UpdateSettings program_update_settings();

class AppUpdateGate final : public UpdateGate {
 public:
  explicit AppUpdateGate(updates::GateTimings timings = {}) : timings_(std::move(timings)) {}
  ~AppUpdateGate() override;
  // Main thread, once (at Ready).
  void spawn(shell::App& app) override;
  // Main thread: stops the gate thread and joins it.
  void stop() override;

  // The gate's message boxes: made and used on the main thread only, and
  // kept by every box request still queued there, so that a request that
  // runs after the gate gave up finds them.
  struct Boxes;

 private:
  updates::GateTimings timings_;
  std::shared_ptr<Boxes> boxes_;
  OwnedThread<> thread_;
};

}  // namespace zuvor::app
