// The panic hook: what happens when the program dies of an uncaught
// exception, std::terminate or a fatal signal.
//
// Both roads write the same line to the panic log,
//   "[1717171717] v0.0.697 panic at src/x.cpp:12:5: the message\n",
// appended to $HOME/Library/Logs/zuvor/panic.log. Then:
//  - terminate: the crash is sent as a fatal report (waiting at most 2 s for
//    it to leave) and the previous terminate handler runs (it prints the
//    exception and aborts);
//  - fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL): nothing can be
//    sent from a signal handler, so a small pending-crash file is written
//    into the data folder for the next start to send; then the signal is
//    raised again with its default action.
// The signal road only opens, writes and closes files whose paths were
// worked out when the hook was installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace zuvor::telemetry {

struct PanicHookPaths {
  // The directory in $HOME, or empty when HOME is not set: no panic log.
  std::optional<std::filesystem::path> home;
  // Where a fatal signal leaves its note, or empty when crashes are not
  // reported.
  std::optional<std::filesystem::path> pending_crash_file;
};

// Installs the terminate handler and the signal handlers (once per process),
// makes report_caught_panic() the observer of caught panics, and takes the
// paths (on every call, so a later call can change them).
void install_panic_hook(const PanicHookPaths& paths);

// A panic the process survives: a command body or an owned thread that
// threw, caught where it happened. Call inside the catch block; `where` names
// what crashed ("command capture_screenshot", "owned thread"). Appends the
// panic line to the log (with the location a zuvor::panic() names, else
// "<unknown>:0:0"), sends a fatal report of it without waiting for it to
// leave, and prints it to standard error; texts in the log and on standard
// error are redacted as in the report. Any thread; never throws.
void report_caught_panic(std::string_view where) noexcept;

// A panic that is a decision rather than an exception (the start failed and
// the process is about to exit with the panic exit code): the same line,
// report and print, at `location`.
void report_panic(std::string_view message, std::string_view where,
                  std::source_location location = std::source_location::current()) noexcept;

// Receives the panic line in pieces; never allocates.
class PanicLineSink {
 public:
  virtual void put(std::string_view piece) = 0;

 protected:
  ~PanicLineSink() = default;
};

// Writes "[" seconds "] v<version> panic at " file ":" line ":" column ": "
// message "\n". Negative seconds (a clock before the epoch) are written as 0.
// Safe in a signal handler.
void write_panic_line(PanicLineSink& sink, std::int64_t unix_seconds, std::string_view file, std::uint32_t line,
                      std::uint32_t column, std::string_view message);

// A crash that a fatal signal noted down.
struct PendingCrash {
  std::int64_t unix_seconds = 0;
  std::string signal_name;  // "SIGSEGV"
};

// Reads and deletes the pending-crash file. Nothing when there is none; a
// file that does not read as a note is deleted and ignored.
std::optional<PendingCrash> take_pending_crash(const std::filesystem::path& file);

// "fatal signal SIGSEGV"
std::string fatal_signal_message(std::string_view signal_name);

}  // namespace zuvor::telemetry
