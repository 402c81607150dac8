/*
 * Finds a command's arguments in the call's payload and turns their JSON into C++ values or an
 * error text. The required and optional templates of Args fetch a pointer through value or
 * optional_value, then hand what it points at to a decoder. Decoders give only the inner text,
 * which the templates wrap with argument_error; a failed fetch comes back wrapped already. The
 * pointers lead into the body that Args holds by reference, so the call's request must outlive
 * them.
 */
#include "commands/args.h"

#include <limits>

namespace zuvor::commands {

std::string argument_error(std::string_view command, std::string_view key, std::string_view inner) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(command);
  text.append("`: ");
  text.append(inner);
  return text;
}

std::string state_not_managed_error(std::string_view command, std::string_view key) {
  std::string text = "state not managed for field `";
  text.append(key);
  text.append("` on command `");
  text.append(command);
  text.append("`. Register this state at set-up, before the command is used.");
  return text;
}

const Json* Args::lookup(std::string_view key) const {
  // std::get throws on a bytes body, so both callers rule that out first.
  const Json& payload = std::get<Json>(body_);
  // In a payload that is no object, such as an array, every key counts as absent.
  if (!payload.is_object()) return nullptr;
  // A payload that kept a key twice is read as a map would read it: the
  // later value wins.
  const Json* found = nullptr;
  for (const auto& [name, member] : payload.items()) {
    if (name == key) found = &member;
  }
  return found;
}

Result<const Json*> Args::value(std::string_view key) const {
  if (std::holds_alternative<shell::Bytes>(body_)) {
    return fail(argument_error(command_, key,
                               "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload"));
  }
  const Json* found = lookup(key);
  if (found == nullptr) {
    return fail(argument_error(command_, key,
                               "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return found;
}

Result<const Json*> Args::optional_value(std::string_view key) const {
  // A bytes body is an error even for an optional argument, not an absent key; value gives the
  // text.
  if (std::holds_alternative<shell::Bytes>(body_)) return value(key);
  const Json* found = lookup(key);
  if (found == nullptr || found->is_null()) return static_cast<const Json*>(nullptr);
  return found;
}

Result<bool> decode_bool(const Json& value) { return as_bool(value); }

Result<std::string> decode_string(const Json& value) { return as_string(value); }

Result<std::uint32_t> decode_u32(const Json& value) { return as_u32(value); }

Result<std::uint64_t> decode_u64(const Json& value) { return as_u64(value); }

Result<std::int32_t> decode_i32(const Json& value) {
  auto wide = as_i64(value);
  if (!wide) return fail(wide.error());
  // Checked before the cast, which would change the number: 2147483648 is refused here instead of
  // turning into -2147483648.
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
    return fail("invalid value: integer `" + std::to_string(*wide) + "`, expected a 32-bit signed integer");
  }
  return static_cast<std::int32_t>(*wide);
}

Result<std::vector<double>> decode_f64_list(const Json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  std::vector<double> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    auto number = as_f64(element);
    // The first element that is no number fails the whole list.
    if (!number) return fail(number.error());
    list.push_back(*number);
  }
  return list;
}

}  // namespace zuvor::commands
