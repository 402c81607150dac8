// Giving up on a state the program cannot go on from.
//
// zuvor::panic() throws a PanicError that remembers where it was raised.
// When nothing catches it, the crash reporting hook writes that place into
// the panic log and the crash report.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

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

}  // namespace zuvor
