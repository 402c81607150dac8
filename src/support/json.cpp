/*
 * Turns JSON text into Json values, writes them back and reads them with typed checks.
 * parse_json() drives StrictBuilder, which receives the library's parse events and builds the tree
 * itself to control duplicates, depth and large integers. An integer beyond 64 bits travels as a
 * binary node tagged with kWideIntegerSubtype: the builder and json_u128() make such nodes, and
 * the writer, describe_json() and the number readers recognise them. JsonFields sits on top,
 * holding pointers into an existing value and passing them to the same readers.
 */
#include "support/json.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace zuvor {
namespace {

// Binary values never come out of JSON text, so a binary node with this
// subtype unambiguously holds the decimal digits of a wide integer.
constexpr std::uint64_t kWideIntegerSubtype = 0x7A;

std::string strip_library_prefix(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
  std::string text = what;
  if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string::npos) {
    text.erase(0, end + 2);
  }
  return text;
}

// Tells a whole number too large for 64 bits from a real float: "-123" passes, while "1.5", "1e30"
// and a lone "-" do not.
bool is_integer_literal(const std::string& text) {
  std::size_t start = text.starts_with('-') ? 1 : 0;
  if (start >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Builds an ordered_json value, enforcing the duplicate-key policy and keeping
// integers that do not fit 64 bits as their digits.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  // The parser also reports integers here when they overflow 64 bits, with `value` already
  // rounded; `text` still has the exact digits.
  bool number_float(number_float_t value, const string_t& text) override {
    if (is_integer_literal(text)) {
      Json wide = Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kWideIntegerSubtype);
      return put(std::move(wide));
    }
    return put(Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool key(string_t& name) override {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    bool seen = std::any_of(object.begin(), object.end(), [&](const auto& entry) { return entry.first == name; });
    if (seen && duplicates_ == DuplicateKeys::refuse) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    // The vector beneath ordered_map takes a second entry with the same key.
    auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(object);
    entries.emplace_back(std::move(name), Json());
    // The value arrives in a later event, and place() stores it through this pointer. The next key
    // may move the entries, but by then the value is complete.
    pending_ = &entries.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = strip_library_prefix(ex.what());
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Stores a value where the parse stands: as the root, at the end of the open array, or in the
  // slot key() left. The returned address lets open() make a container the new parent.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    *pending_ = std::move(value);
    return pending_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // stack_ holds one entry per container still open, so 128 nested arrays pass and the opening
    // of a 129th fails.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  DuplicateKeys duplicates_;
  Json root_;
  // The containers still open, outermost first. The pointers stay valid because a parent takes no
  // new element until its open child has ended and been popped.
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::string error_;
};

std::optional<u128> parse_u128(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  u128 value = 0;
  const u128 max = ~static_cast<u128>(0);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before it happens. In 8 bits, 25 followed by 5 would pass, as (255 - 5) /
    // 10 is 25, but 25 followed by 6 would fail, as (255 - 6) / 10 is 24.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string wide_digits(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates) {
  StrictBuilder builder(duplicates);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

namespace {

// Walks containers itself because dump() would write a wide integer as an object of bytes and
// subtype instead of its digits. Going through the entries in stored order also writes both
// entries of a kept duplicate key.
void write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.push_back(':');
        write_value(member, out);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(element, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::binary:
      if (is_wide_integer(value)) {
        out += wide_digits(value);
        return;
      }
      break;
    default:
      break;
  }
  // Scalars and binary nodes that are not wide integers end here; `false` leaves valid non-ASCII
  // text unescaped.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

// 18446744073709551615 is still a plain number; one more becomes a wide integer of 20 digits.
Json json_u128(u128 value) {
  if (value <= std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<std::uint64_t>(value));
  std::string digits = to_decimal(value);
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kWideIntegerSubtype);
}

std::string json_string_literal(std::string_view text) { return write_json(Json(std::string(text))); }

std::string lossy_utf8(std::string_view text) {
  std::string literal = json_string_literal(text);
  // Decode the escaped literal back: the writer has already replaced each
  // invalid sequence with U+FFFD.
  return Json::parse(literal).get<std::string>();
}

// Valid text survives the round trip unchanged, including a U+FFFD that was already there, so a
// difference means that something was replaced.
bool is_utf8(std::string_view text) { return lossy_utf8(text) == text; }

std::string to_decimal(u128 value) {
  if (value == 0) return "0";
  std::string digits;
  // Yields the last digit first: 120 gives "021", which the reversal turns round. Zero would give
  // no digits, hence the case above.
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

bool is_wide_integer(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kWideIntegerSubtype;
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + write_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      // Wide integers are stored as binary, so they must be told apart here to be described as
      // integers.
      if (is_wide_integer(value)) return "integer `" + wide_digits(value) + "`";
      return "bytes";
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

Result<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> as_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> as_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid_type(value, "a string or null");
  return std::optional<std::string>(value.get<std::string>());
}

Result<u128> as_u128(const Json& value) {
  // Tested first because is_number_integer() is also true of unsigned numbers, and
  // 9223372036854775808 would come out negative as an int64_t.
  if (value.is_number_unsigned()) return static_cast<u128>(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return fail("invalid value: integer `" + std::to_string(v) + "`, expected a non-negative integer");
    return static_cast<u128>(v);
  }
  if (is_wide_integer(value)) {
    std::string digits = wide_digits(value);
    if (auto parsed = parse_u128(digits)) return *parsed;
    return fail("invalid value: integer `" + digits + "`, expected an integer of at most 128 bits");
  }
  return invalid_type(value, "a non-negative integer");
}

// Goes through as_u128() so that type and sign errors read the same as there; only the upper bound
// is checked here.
Result<std::uint64_t> as_u64(const Json& value) {
  auto wide = as_u128(value);
  if (!wide) return fail(wide.error());
  if (*wide > std::numeric_limits<std::uint64_t>::max()) {
    return fail("invalid value: integer `" + to_decimal(*wide) + "`, expected an integer of at most 64 bits");
  }
  return static_cast<std::uint64_t>(*wide);
}

Result<std::uint32_t> as_u32(const Json& value) {
  auto wide = as_u128(value);
  if (!wide) return fail(wide.error());
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return fail("invalid value: integer `" + to_decimal(*wide) + "`, expected an integer of at most 32 bits");
  }
  return static_cast<std::uint32_t>(*wide);
}

Result<std::int64_t> as_i64(const Json& value) {
  // Both tests are needed, as is_number_integer() covers unsigned numbers too, and those must pass
  // the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: integer `" + std::to_string(v) + "`, expected a 64-bit signed integer");
    }
    return static_cast<std::int64_t>(v);
  }
  // A wide integer exists only because it did not fit 64 bits, so there is no need to parse it.
  if (is_wide_integer(value)) {
    return fail("invalid value: integer `" + wide_digits(value) + "`, expected a 64-bit signed integer");
  }
  return invalid_type(value, "an integer");
}

Result<double> as_f64(const Json& value) {
  if (value.is_number()) return value.get<double>();
  // Rounds to a double, so digits beyond its precision are lost, as they are for large plain
  // integers above.
  if (is_wide_integer(value)) return std::stod(wide_digits(value));
  return invalid_type(value, "a number");
}

// Records the main name of each field found and a pointer to its value. The names are views, so
// the text behind `fields` must outlive the reader, as string literals do.
Result<JsonFields> JsonFields::open(const Json& object, std::initializer_list<Field> fields) {
  if (!object.is_object()) return invalid_type(object, "a map");
  JsonFields reader;
  for (const auto& [key, value] : object.items()) {
    // An empty alias means none; without that test the key "" would match every field that has no
    // alias.
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const Field& f) { return key == f.name || (!f.alias.empty() && key == f.alias); });
    if (field == fields.end()) continue;
    // Entries are stored under the main name, so this catches name plus alias as well as a key
    // that DuplicateKeys::keep let through twice.
    if (reader.find(field->name) != nullptr) return fail("duplicate field `" + std::string(field->name) + "`");
    reader.found_.emplace_back(field->name, &value);
  }
  return reader;
}

Result<JsonFields> JsonFields::open_record(const Json& value, std::initializer_list<Field> fields,
                                           std::size_t min_elements) {
  // Whatever is not an array goes to open(), which refuses scalars with "expected a map";
  // min_elements does not apply to objects.
  if (!value.is_array()) return open(value, fields);
  const std::size_t max_elements = fields.size();
  if (value.size() < min_elements || value.size() > max_elements) {
    std::string expected;
    if (min_elements == max_elements) {
      expected = std::to_string(max_elements);
    } else if (min_elements == 0) {
      expected = "at most " + std::to_string(max_elements);
    } else if (min_elements + 1 == max_elements) {
      // Three fields with a minimum of 2 give "expected 2 or 3 elements"; with a minimum of 1 the
      // text is "1 to 3".
      expected = std::to_string(min_elements) + " or " + std::to_string(max_elements);
    } else {
      expected = std::to_string(min_elements) + " to " + std::to_string(max_elements);
    }
    return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected + " elements");
  }
  JsonFields reader;
  auto field = fields.begin();
  // The length check above keeps `field` inside the list. Fields past the end of the array are not
  // recorded, so find() reports them as missing.
  for (const Json& element : value) reader.found_.emplace_back((field++)->name, &element);
  return reader;
}

// A key whose value is null still gives a pointer, to a null Json; nullptr means the field was not
// given at all.
const Json* JsonFields::find(std::string_view name) const {
  for (const auto& [field, value] : found_) {
    if (field == name) return value;
  }
  return nullptr;
}

// A success never holds nullptr, so the getters below dereference it without a test.
Result<const Json*> JsonFields::require(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail("missing field `" + std::string(name) + "`");
  return value;
}

// The fallback stands in for a missing key only; a null or a value of another type is an error.
Result<bool> JsonFields::get_bool(std::string_view name, bool fallback) const {
  const Json* value = find(name);
  if (value == nullptr) return fallback;
  return as_bool(*value);
}

Result<std::optional<std::string>> JsonFields::get_optional_string(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return std::optional<std::string>();
  return as_optional_string(*value);
}

Result<bool> JsonFields::get_bool(std::string_view name) const {
  auto value = require(name);
  if (!value) return fail(value.error());
  return as_bool(**value);
}

Result<std::string> JsonFields::get_string(std::string_view name) const {
  auto value = require(name);
  if (!value) return fail(value.error());
  return as_string(**value);
}

Result<u128> JsonFields::get_u128(std::string_view name) const {
  auto value = require(name);
  if (!value) return fail(value.error());
  // The first star opens the Result, the second follows the pointer to the value, which may be a
  // plain or a wide integer.
  return as_u128(**value);
}

}  // namespace zuvor
