// Runs an outside program (ffprobe, ffmpeg) to its end: no shell, the
// arguments as a list, standard input from /dev/null, standard output and
// standard error read side by side so that neither pipe can fill up and
// stall the program, and a time limit after which it is killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zuvor::validation {

struct ProgramOutput {
  std::optional<int> exit_code;  // absent when a signal ended the program
  int signal = 0;                // the signal that ended it, else 0
  bool timed_out = false;        // killed at the time limit
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Starts `program` (looked up on PATH unless it names a path) with `args`
// and collects everything it writes until it ends. The error is the system's
// description when the program cannot be started ("No such file or
// directory"); the caller puts its own step before it.
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds time_limit);

}  // namespace zuvor::validation
