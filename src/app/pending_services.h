// What the start-up and the set-up call of parts of the program that do not
// exist yet: the capture defaults, the
// in-app capture validation and the start-up update gate. Each stands in
// with the same name and does nothing until its own code replaces it.
#pragma once

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app::pending {

// The per-user capture defaults, kept as managed state.
inline void load_zuvo_defaults(shell::App&) {}
// The scripted self-test of the validation mode.
inline void start_capture_validation(shell::App&) {}

}  // namespace zuvor::app::pending
