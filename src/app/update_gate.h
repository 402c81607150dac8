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

 private:
  updates::GateTimings timings_;
  OwnedThread<> thread_;
};

}  // namespace zuvor::app
