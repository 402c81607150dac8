// Decoding a command's arguments from the call's payload, one camelCase key
// at a time.
//
// A failed argument answers "invalid args `key` for command `name`: " and the
// inner text: the bytes-payload text, the missing-key text, or the value
// decoder's message. The first failure stops the command before its
// operation runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::commands {

// Reads one JSON value as an argument's type; the error is the inner text.
template <class T>
using ValueDecoder = Result<T> (*)(const Json&);

// "invalid args `key` for command `command`: inner"
std::string argument_error(std::string_view command, std::string_view key, std::string_view inner);

// The answer of a command whose managed state is not registered: "state not
// managed for field `key` on command `command`" and a sentence saying what to
// do. Not wrapped in the argument error text.
std::string state_not_managed_error(std::string_view command, std::string_view key);

class Args {
 public:
  Args(std::string_view command, const shell::InvokeBody& body) : command_(command), body_(body) {}

  // The value under `key`: absent, null included, is the missing-key error.
  Result<const Json*> value(std::string_view key) const;
  // The value under `key`, or nullptr when the key is absent or null.
  Result<const Json*> optional_value(std::string_view key) const;

  template <class T>
  Result<T> required(std::string_view key, ValueDecoder<T> decode) const {
    auto found = value(key);
    if (!found) return fail(found.error());
    auto decoded = decode(**found);
    if (!decoded) return fail(argument_error(command_, key, decoded.error()));
    return decoded;
  }

  template <class T>
  Result<std::optional<T>> optional(std::string_view key, ValueDecoder<T> decode) const {
    auto found = optional_value(key);
    if (!found) return fail(found.error());
    if (*found == nullptr) return std::optional<T>();
    auto decoded = decode(**found);
    if (!decoded) return fail(argument_error(command_, key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

 private:
  const Json* lookup(std::string_view key) const;

  std::string_view command_;
  const shell::InvokeBody& body_;
};

// Value decoders of the argument kinds. Integers accept only JSON integers
// within their width: no sign for the unsigned kinds, no fraction, no
// exponent.
Result<bool> decode_bool(const Json& value);
Result<std::string> decode_string(const Json& value);
Result<std::uint32_t> decode_u32(const Json& value);
Result<std::int32_t> decode_i32(const Json& value);
Result<std::uint64_t> decode_u64(const Json& value);
// An array of JSON numbers, each read as a 64-bit float; empty is valid.
Result<std::vector<double>> decode_f64_list(const Json& value);

}  // namespace zuvor::commands
