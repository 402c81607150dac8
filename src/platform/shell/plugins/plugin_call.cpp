/*
 * Reads typed arguments out of a page's call and words the errors the page gets back. The getters
 * build on one another: args yields a JSON object, optional_arg finds a key in it, required_arg
 * turns absence into an error, and the typed getters check the kind before they convert. A wrong
 * argument therefore comes back as a failed Result with a text for the page. The pointers handed
 * out by optional_arg and required_arg point into the call's own body and last no longer than it
 * does.
 */
#include "platform/shell/plugins/plugin_call.h"

#include <cmath>
#include <limits>

namespace zuvor::shell::plugins {
namespace {

// Static, so the reference args() returns stays valid after the call that asked for it.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// The value may be stored as unsigned or signed, and each form is compared in its own 64-bit type
// before narrowing, so nothing wraps: 4294967296 is refused for a 32-bit target instead of
// becoming 0. A number held as floating point, such as 3.0, is refused as no integer.
template <class T>
Result<T> integer_in_range(const PluginCall& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  const Json& v = **value;
  if (!v.is_number_integer()) {
    return fail(invalid_args_text(call, key, "invalid type: expected an integer, got " + write_json(v)));
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return fail(invalid_args_text(call, key, "the number " + write_json(v) + " is out of range"));
    }
    return static_cast<T>(u);
  }
  const auto i = v.get<std::int64_t>();
  // The upper bound is compared as unsigned, so `i > 0` must come first: -1 cast to 64 unsigned
  // bits is a huge number and would be refused even for a signed target. For an unsigned target
  // the lower bound is 0 and turns -1 away.
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    return fail(invalid_args_text(call, key, "the number " + write_json(v) + " is out of range"));
  }
  return static_cast<T>(i);
}

}  // namespace

// A body that is not JSON, or is JSON but no object, reads as having no arguments, so a required
// key is then reported as missing.
const Json& PluginCall::args() const {
  const Json* json = std::get_if<Json>(&request.body);
  return json != nullptr && json->is_object() ? *json : empty_object();
}

std::string not_supported_text(const PluginCall& call) {
  return step_error(call.full_name(), "not supported on this platform");
}

// Uses the short command name, where not_supported_text uses the full one. A missing `url` reads:
// invalid args `url` for command `open_url`: command open_url missing required key url.
std::string invalid_args_text(const PluginCall& call, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(call.command);
  text.append("`: ");
  text.append(detail);
  return text;
}

const Json* optional_arg(const PluginCall& call, std::string_view key) {
  const Json& args = call.args();
  auto found = args.find(std::string(key));
  // Null counts as absent, so a page may pass null for anything it leaves out, and required_arg
  // refuses null.
  if (found == args.end() || found->is_null()) return nullptr;
  return &*found;
}

Result<const Json*> required_arg(const PluginCall& call, std::string_view key) {
  if (const Json* value = optional_arg(call, key)) return value;
  return fail(invalid_args_text(call, key, "command " + call.command + " missing required key " + std::string(key)));
}

Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) {
    return fail(invalid_args_text(call, key, "invalid type: expected a string, got " + write_json(**value)));
  }
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const PluginCall& call, std::string_view key) {
  // Only an absent or null key gives the empty optional; a value of another type is still an
  // error.
  if (optional_arg(call, key) == nullptr) return std::optional<std::string>();
  auto value = string_arg(call, key);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> bool_arg(const PluginCall& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) {
    return fail(invalid_args_text(call, key, "invalid type: expected a boolean, got " + write_json(**value)));
  }
  return (*value)->get<bool>();
}

Result<double> number_arg(const PluginCall& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  // The order matters: the conversion runs only once the value is known to be a number. Integers
  // are accepted too, while infinity and NaN are not.
  if (!(*value)->is_number() || !std::isfinite((*value)->get<double>())) {
    return fail(invalid_args_text(call, key, "invalid type: expected a number, got " + write_json(**value)));
  }
  return (*value)->get<double>();
}

Result<std::int32_t> i32_arg(const PluginCall& call, std::string_view key) {
  return integer_in_range<std::int32_t>(call, key);
}

Result<std::uint32_t> u32_arg(const PluginCall& call, std::string_view key) {
  return integer_in_range<std::uint32_t>(call, key);
}

// An empty list passes, so callers that need an item must check for one. One item of another type
// fails the whole list, and the error shows that item.
Result<std::vector<std::string>> string_list_arg(const PluginCall& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  const Json& list = **value;
  if (!list.is_array()) {
    return fail(invalid_args_text(call, key, "invalid type: expected a list of strings, got " + write_json(list)));
  }
  std::vector<std::string> out;
  for (const Json& item : list) {
    if (!item.is_string()) {
      return fail(invalid_args_text(call, key, "invalid type: expected a string, got " + write_json(item)));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace zuvor::shell::plugins
