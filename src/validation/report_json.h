// The text form that both capture self-test reports share: pretty-printed
// with two-space indentation, records in their declared key order, every
// object inside a check's details with its keys in ascending byte order, and
// no line break after the final brace.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "validation/check.h"

namespace zuvor::validation {

// A copy of `value` whose objects, at every depth, have their keys in
// ascending byte order.
Json sorted_keys(const Json& value);

// {"name", "status", "details" (keys sorted), "artifact" (null when absent)}.
Json check_json(const ValidationCheck& check);

// The document as report text. Objects are written in the order they hold;
// wide integers as their digits; a non-finite float as null. Fails only for
// a value JSON cannot carry (raw binary data).
Result<std::string> report_text(const Json& document);

}  // namespace zuvor::validation
