// One call of a shell plugin command ("plugin:<set>|<command>") as the sets
// see it, and the reading of its arguments.
//
// An argument that is missing or of the wrong kind answers
// "invalid args `key` for command `command`: " and what is wrong, the text
// the pages' library gives for the same mistake; the first bad argument
// stops the command before it does anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::shell::plugins {

struct PluginCall {
  std::string set;      // "window"
  std::string command;  // "set_size"
  InvokeRequest request;
  InvokeResponder responder;

  // The JSON arguments; an empty object when the body is raw bytes.
  const Json& args() const;
  // The raw body, or null for a JSON body.
  const Bytes* bytes() const { return std::get_if<Bytes>(&request.body); }
  // The label of the window whose page called.
  const std::string& caller() const { return request.window_label; }
  // "plugin:window|set_size"
  std::string full_name() const { return "plugin:" + set + "|" + command; }

  void json(Json value) { responder.json(std::move(value)); }
  void null() { responder.json(Json(nullptr)); }
  void error(std::string text) { responder.error(std::move(text)); }
  // "<full name>: <detail>"
  void fail_with(std::string_view detail) { responder.error(step_error(full_name(), detail)); }
  void reply(const Status& status) {
    if (status) return null();
    error(status.error());
  }
  void reply(Result<Json> value) {
    if (value) return json(std::move(*value));
    error(std::move(value.error()));
  }
};

// "<full name>: not supported on this platform"
std::string not_supported_text(const PluginCall& call);

// "invalid args `key` for command `command`: detail"
std::string invalid_args_text(const PluginCall& call, std::string_view key, std::string_view detail);

// The value under `key`: a missing or null value is the missing-key error.
Result<const Json*> required_arg(const PluginCall& call, std::string_view key);
// The value under `key`, or null when it is absent or null.
const Json* optional_arg(const PluginCall& call, std::string_view key);

Result<std::string> string_arg(const PluginCall& call, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const PluginCall& call, std::string_view key);
Result<bool> bool_arg(const PluginCall& call, std::string_view key);
Result<double> number_arg(const PluginCall& call, std::string_view key);
// A JSON integer within 32 bits (no fraction, no exponent).
Result<std::int32_t> i32_arg(const PluginCall& call, std::string_view key);
Result<std::uint32_t> u32_arg(const PluginCall& call, std::string_view key);
Result<std::vector<std::string>> string_list_arg(const PluginCall& call, std::string_view key);

}  // namespace zuvor::shell::plugins
