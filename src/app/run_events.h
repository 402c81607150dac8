// The application's answer to the run loop's events.
//
// Ready: the start-up smoke receipt is written and the quit road is taken
// (ZUVOR_STARTUP_SMOKE_RECEIPT set), or, outside the validation mode, the
// update gate starts, which brings up the main window.
// An exit request without a code (a signal, a user's quit) goes to the quit
// guard; one with a code is refused while a recording runs, or while a save
// is in flight unless the quit-anyway sequence allowed it. A parked main
// window goes back to where it stood only when the exit goes ahead.
#pragma once

#include "platform/shell/shell.h"

namespace zuvor::app {

inline constexpr const char* kSmokeReceiptVariable = "ZUVOR_STARTUP_SMOKE_RECEIPT";

void on_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace zuvor::app
