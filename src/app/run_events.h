// The application's answer to the run loop's events: on Ready the main
// window comes up; an exit request without a code is a quit, one with a code
// is refused while a recording runs or is being saved.
#pragma once

#include "platform/shell/shell.h"

namespace zuvor::app {

void on_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace zuvor::app
