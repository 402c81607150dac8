// Giving up on a state the program cannot go on from.
//
// zuvor::panic() throws a PanicError that remembers where it was raised.
// When nothing catches it, the crash reporting hook writes that place into
// the panic log and the crash report.
//
// Some panics are caught so that the process goes on: a command body that
// threw still answers its page, an owned thread whose function threw hands
// the text back to its owner. The piece of work still crashed, so the code
// that catches one calls notify_caught_panic() inside its catch block, and
// the observer that crash reporting installs at start logs and reports it.
// This layer only keeps the observer, so that everything above it can
// report without depending on crash reporting.
#pragma once

#include <atomic>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuvor {

class PanicError : public std::runtime_error {
 public:
  PanicError(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}

  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(std::string message, std::source_location where = std::source_location::current()) {
  throw PanicError(message, where);
}

// Told of a caught panic, inside the catch block (the exception being
// handled is the panic); `where` names what crashed ("owned thread",
// "command start_video_recording"). Must not throw.
using CaughtPanicObserver = void (*)(std::string_view where) noexcept;

namespace detail {
inline std::atomic<CaughtPanicObserver> caught_panic_observer{nullptr};
}  // namespace detail

// Any thread. Replaces the observer; null means nobody is told.
inline void set_caught_panic_observer(CaughtPanicObserver observer) noexcept {
  detail::caught_panic_observer.store(observer);
}

// Call only inside a catch block.
inline void notify_caught_panic(std::string_view where) noexcept {
  if (CaughtPanicObserver observer = detail::caught_panic_observer.load()) observer(where);
}

}  // namespace zuvor
