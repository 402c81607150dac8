// What the start-up and the set-up call of parts of the program that do not
// exist yet: the in-app capture validation. It stands in with the same
// name and does nothing until its own code replaces it.
#pragma once

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app::pending {

// The scripted self-test of the validation mode.
inline void start_capture_validation(shell::App&) {}

}  // namespace zuvor::app::pending
