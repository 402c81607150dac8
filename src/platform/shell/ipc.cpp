/*
 * Takes a page's POST from HTTP form to a handler and an answer back to HTTP form.
 * read_ipc_request comes first and yields either an InvokeRequest or a finished error response;
 * route_ipc_request then passes the request, together with its responder, to one of the hooks or
 * answers it on the spot. answer_response converts what a responder was given. Nothing is stored
 * between calls, so all context travels in the arguments.
 */
#include "platform/shell/ipc.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "platform/shell/navigation.h"
#include "platform/shell/shell.h"
#include "support/json.h"
#include "support/text.h"

namespace zuvor::shell {
namespace {

// Only the header's own name is folded, so `lower_name` must already be lower case. Of repeated
// headers the first wins. The pointer looks into `request` and lives no longer than it.
const std::string* find_header(const IpcHttpRequest& request, std::string_view lower_name) {
  for (const auto& [name, value] : request.headers) {
    if (ascii_lower(name) == lower_name) return &value;
  }
  return nullptr;
}

// `prefix` must be lower case. A prefix test lets parameters through: "Application/Octet-Stream;
// x=1" still matches "application/octet-stream".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

bool is_ipc_path(std::string_view path) { return path.starts_with(kIpcPathPrefix); }

// The label is tested first, and read_ipc_request relies on that when it dereferences it. A
// missing Origin header passes; one that is present must equal kPageOrigin exactly, case included.
std::optional<std::string> refusal_reason(const IpcHttpRequest& request) {
  if (!request.label) return "ipc refused: the request does not come from a window of this application";
  if (!is_own_page(request.page_url)) return "ipc refused: the page is not one of this application's pages";
  if (const std::string* origin = find_header(request, "origin"); origin != nullptr && *origin != kPageOrigin) {
    return "ipc refused: origin " + *origin + " is not this application's";
  }
  return std::nullopt;
}

SchemeResponse text_response(int status, std::string_view text) {
  SchemeResponse response;
  response.status = status;
  response.content_type = "text/plain;charset=utf-8";
  response.body.assign(text.begin(), text.end());
  return response;
}

// The answer is taken by value so that bytes, the open file and the pipe reader are moved into the
// response, not copied. Successful kinds leave the status at SchemeResponse's default.
SchemeResponse answer_response(InvokeAnswer answer) {
  SchemeResponse response;
  switch (answer.kind) {
    case InvokeAnswer::Kind::json: {
      std::string text = write_json(answer.json);
      response.content_type = "application/json";
      response.body.assign(text.begin(), text.end());
      return response;
    }
    case InvokeAnswer::Kind::bytes:
      response.content_type = "application/octet-stream";
      response.headers = std::move(answer.headers);
      response.body = std::move(answer.bytes);
      return response;
    case InvokeAnswer::Kind::file:
      response.content_type = "application/octet-stream";
      response.headers = std::move(answer.headers);
      response.file_body = std::move(answer.file);
      return response;
    case InvokeAnswer::Kind::stream:
      response.content_type = "application/octet-stream";
      response.headers = std::move(answer.headers);
      response.stream_body = std::move(answer.stream);
      response.stream_length = answer.stream_length;
      return response;
    case InvokeAnswer::Kind::error:
      return text_response(400, answer.error);
  }
  // Reached only when `kind` holds a value outside the enum. Without a default label the compiler
  // can warn about a new kind that has no case.
  return text_response(400, "ipc: unknown answer kind");
}

std::variant<InvokeRequest, SchemeResponse> read_ipc_request(const IpcHttpRequest& request) {
  // Refusal comes before every other check, so a foreign page gets 403 whatever its method, path
  // or body.
  if (auto reason = refusal_reason(request)) return text_response(403, *reason);
  if (request.method != "POST") return text_response(405, "ipc: method " + request.method + " is not POST");

  InvokeRequest invoke;
  invoke.window_label = *request.label;
  // The path must begin with kIpcPathPrefix, which is_ipc_path tests. "/ipc/save%20all" leaves
  // "save%20all", decoded to "save all".
  std::string_view raw = std::string_view(request.path).substr(kIpcPathPrefix.size());
  auto command = percent_decode(raw);
  if (!command) return text_response(400, "ipc: command name is not valid percent-encoding");
  if (command->empty()) return text_response(400, "ipc: missing command name");
  invoke.command = std::move(*command);

  const std::string* content_type = find_header(request, "content-type");
  // An empty raw body stays an empty Bytes; only the other branch turns emptiness into {}. Any
  // other content type, or none, is read as JSON.
  if (content_type != nullptr && starts_with_ci(*content_type, "application/octet-stream")) {
    invoke.body = request.body;
  } else if (request.body.empty()) {
    invoke.body = Json::object();
  } else {
    std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    auto parsed = parse_json(text);
    if (!parsed) return text_response(400, step_error("ipc: arguments are not JSON", parsed.error()));
    // Any JSON value is accepted here, an array or a number too, so a handler that needs an object
    // must check for it.
    invoke.body = std::move(*parsed);
  }

  for (const auto& [name, value] : request.headers) {
    std::string key = ascii_lower(name);
    // Names differing only in case share one key, and the last value wins.
    if (key.starts_with("x-zuvor-")) invoke.headers[key] = value;
  }
  return invoke;
}

// The order of the tests decides ownership: a command beginning "plugin:" never reaches
// `hooks.invoke`, even when no plugin handler is set.
void route_ipc_request(const IpcRouterHooks& hooks, InvokeRequest request, InvokeResponder responder) {
  if (request.command == kEventEmitCommand) {
    const Json* args = std::get_if<Json>(&request.body);
    if (args == nullptr || !args->is_object()) return responder.error("__event_emit: expected a JSON object");
    auto event = args->find("event");
    if (event == args->end() || !event->is_string() || event->get<std::string>().empty()) {
      return responder.error("__event_emit: `event` must be a non-empty string");
    }
    // An absent target and a null one both mean every page; an empty string is still passed on as
    // a label.
    std::optional<std::string> target;
    if (auto t = args->find("target"); t != args->end() && !t->is_null()) {
      if (!t->is_string()) return responder.error("__event_emit: `target` must be a window label or null");
      target = t->get<std::string>();
    }
    auto payload = args->find("payload");
    hooks.emit(target, event->get<std::string>(), payload == args->end() ? Json() : *payload);
    return responder.json(nullptr);
  }

  if (request.command.starts_with("plugin:")) {
    // Without a gate every plugin command is refused. The gate runs before the developer tools
    // command too, so that one needs permission like the rest.
    if (hooks.plugin_gate) {
      if (auto refused = hooks.plugin_gate(request.window_label, request.command)) return responder.error(*refused);
    } else {
      return responder.error("Command " + request.command + " not allowed by ACL");
    }
    if (request.command == "plugin:webview|internal_toggle_devtools") {
      hooks.open_devtools(request.window_label);
      return responder.json(nullptr);
    }
    if (!hooks.plugin) return responder.error("Command " + request.command + " not found");
    return hooks.plugin(std::move(request), std::move(responder));
  }

  if (!hooks.invoke) return responder.error("Command " + request.command + " not found");
  hooks.invoke(std::move(request), std::move(responder));
}

}  // namespace zuvor::shell
