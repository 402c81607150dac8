/*
 * Builds the record of one check and turns a whole JSON document into indented text. report_text
 * starts write_value at depth 0 on an empty string; each container writes its own brackets and
 * hands its members back to write_value one level deeper, while plain leaves go through
 * scalar_text. Sorting is a separate step on a copy, which check_json applies to the details
 * alone, so the writer keeps whatever order it is given.
 */
#include "validation/report_json.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zuvor::validation {

namespace {

// Indentation per nesting level.
constexpr std::size_t kIndentSpaces = 2;

// The replace handler turns invalid UTF-8 into U+FFFD; with the library's default handler dump
// would throw instead.
std::string scalar_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The caller has already indented the first line, and no line break follows the value. For
// {"a":[1]} the key gets two spaces, the 1 four, and the closing bracket two again. A failure
// leaves partial text in `out`, which report_text drops.
Status write_value(const Json& value, std::size_t depth, std::string& out) {
  const std::string inner(kIndentSpaces * (depth + 1), ' ');
  const std::string outer(kIndentSpaces * depth, ' ');
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return {};
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        out += scalar_text(Json(key));
        out += ": ";
        if (auto written = write_value(member, depth + 1, out); !written) return written;
      }
      out += '\n';
      out += outer;
      out += '}';
      return {};
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return {};
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        if (auto written = write_value(element, depth + 1, out); !written) return written;
      }
      out += '\n';
      out += outer;
      out += ']';
      return {};
    }
    // Wide integers travel as binary values, so only binary that is_wide_integer rejects is an
    // error.
    case Json::value_t::binary: {
      if (!is_wide_integer(value)) return fail("binary data cannot be written as JSON");
      auto digits = as_u128(value);
      if (!digits) return fail(digits.error());
      out += to_decimal(*digits);
      return {};
    }
    default:
      // Strings escape only the quote, the backslash and control characters
      // (lowercase \u00xx); floats come out in their shortest round-trip form
      // with a fraction ("1.0"), and non-finite ones as null.
      out += scalar_text(value);
      return {};
  }
}

}  // namespace

// Sorts pointers to the members, so `value` must outlive the sort but nothing is copied before its
// turn. Uppercase keys come before lowercase ones.
Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(value.size());
    for (const auto& [key, member] : value.items()) members.emplace_back(key, &member);
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (const auto& [key, member] : members) sorted[key] = sorted_keys(*member);
    return sorted;
  }
  if (value.is_array()) {
    Json sorted = Json::array();
    for (const auto& element : value) sorted.push_back(sorted_keys(element));
    return sorted;
  }
  return value;
}

Json check_json(const ValidationCheck& check) {
  Json object = Json::object();
  object["name"] = check.name;
  object["status"] = check_status_text(check.status);
  object["details"] = sorted_keys(check.details);
  object["artifact"] = check.artifact ? Json(*check.artifact) : Json(nullptr);
  return object;
}

Result<std::string> report_text(const Json& document) {
  std::string out;
  if (auto written = write_value(document, 0, out); !written) return fail(written.error());
  return out;
}

}  // namespace zuvor::validation
