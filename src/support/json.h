// The system's JSON reader and writer, on nlohmann/json.
//
// Reading is strict where the records need it: one value and nothing after
// it but white space, duplicate keys refused or kept for the caller's own
// rules (nlohmann silently keeps the last one), and integers beyond 64 bits
// kept exactly as their digits. Writing is compact, keys in insertion order,
// floats in their shortest round-trip form, and text that is not UTF-8 is
// written with U+FFFD instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor {

// Objects keep their keys in order (and, when asked, their duplicates).
using Json = nlohmann::ordered_json;

__extension__ typedef unsigned __int128 u128;

enum class DuplicateKeys {
  refuse,  // a key given twice in one object is an error
  keep,    // both entries are kept in order; the caller's decoder decides
};

// Arrays and objects nest at most this deep. Every document the program
// reads nests a handful of levels; walking a value (writing, copying,
// comparing it) recurses once a level, so text from a page must not choose
// the depth.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses exactly one JSON value; surrounding white space is allowed.
// Errors read like "expected value at line 1 column 3",
// "duplicate field `path`" or "nesting deeper than 128 levels".
Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::refuse);

// Compact text of a value. Never throws on invalid UTF-8 in strings.
std::string write_json(const Json& value);

// A JSON string literal (quotes and escapes) for text that may not be UTF-8.
std::string json_string_literal(std::string_view text);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view text);

// Decimal digits of a 128-bit number.
std::string to_decimal(u128 value);

// Whether a parsed number was an integer too large for 64 bits; such values
// are kept as their digits and read back with as_u128.
bool is_wide_integer(const Json& value);

// A JSON integer of up to 128 bits: a plain number when it fits 64 bits,
// otherwise a wide integer that write_json writes as its digits.
Json json_u128(u128 value);

// Value readers with the texts of a type mismatch, e.g.
// "invalid type: string \"x\", expected a boolean".
Result<bool> as_bool(const Json& value);
Result<std::string> as_string(const Json& value);
Result<std::optional<std::string>> as_optional_string(const Json& value);  // null is absent
Result<std::uint64_t> as_u64(const Json& value);
Result<std::uint32_t> as_u32(const Json& value);
Result<std::int64_t> as_i64(const Json& value);
Result<u128> as_u128(const Json& value);
Result<double> as_f64(const Json& value);

// "string \"x\"", "integer `5`", "boolean `true`", "null", "map", "sequence".
std::string describe_json(const Json& value);

// The text of a type mismatch: "invalid type: <describe_json>, expected <expected>".
std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected);

// A text, or null when there is none.
Json optional_json(const std::optional<std::string>& text);

// Reads the fields of one object by name. Each field may have one alias key;
// a field that appears twice (twice under one key, or under its name and its
// alias) is "duplicate field `name`". Keys that match no field are skipped.
class JsonFields {
 public:
  struct Field {
    std::string_view name;
    std::string_view alias{};
  };

  static Result<JsonFields> open(const Json& object, std::initializer_list<Field> fields);

  // A record given either as an object (fields by name, as open()) or as an
  // array that gives the fields by position in the order listed; the array
  // may leave out trailing fields but must hold at least `min_elements`.
  static Result<JsonFields> open_record(const Json& value, std::initializer_list<Field> fields,
                                        std::size_t min_elements);

  // The field's value, or nullptr when its key is missing. Points into the
  // object given to open(), which must outlive the reader.
  const Json* find(std::string_view name) const;

  // "missing field `name`" when absent.
  Result<const Json*> require(std::string_view name) const;

  // Typed reads: the field's value, its default when missing, or the reader's
  // type error. Optional strings treat null as absent.
  Result<bool> get_bool(std::string_view name, bool fallback) const;
  Result<std::optional<std::string>> get_optional_string(std::string_view name) const;
  // Required fields: "missing field `name`" when absent.
  Result<bool> get_bool(std::string_view name) const;
  Result<std::string> get_string(std::string_view name) const;
  Result<u128> get_u128(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, const Json*>> found_;
};

}  // namespace zuvor
