// Results and error texts.
//
// A fallible operation returns Result<T>: the value, or an error text that
// names the failing step, then ": ", then the detail ("create recordings dir:
// Permission denied"). The text is what a page finally sees, so it is built
// once where the failure happens and passed up unchanged.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zuvor {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// "step: detail"
inline std::string step_error(std::string_view step, std::string_view detail) {
  std::string text;
  text.reserve(step.size() + 2 + detail.size());
  text.append(step);
  text.append(": ");
  text.append(detail);
  return text;
}

// An error result from a complete text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// An error result "step: detail".
inline std::unexpected<std::string> fail(std::string_view step, std::string_view detail) {
  return std::unexpected<std::string>(step_error(step, detail));
}

// Puts "step: " before the error of a result, keeping a value unchanged.
template <class T>
Result<T> with_step(Result<T> result, std::string_view step) {
  if (!result) return fail(step, result.error());
  return result;
}

}  // namespace zuvor
