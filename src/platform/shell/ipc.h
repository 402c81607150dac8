// The IPC channel of our page scheme, without the web view: reading a POST
// to zuvor://localhost/ipc/<command> into an InvokeRequest, refusing pages
// that are not ours, routing the request, and writing an answer as the
// scheme's response. The wire format is described in invoke.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/shell/invoke.h"
#include "platform/shell/scheme.h"

namespace zuvor::shell {

inline constexpr std::string_view kIpcPathPrefix = "/ipc/";
// The command a page emits events to other windows with.
inline constexpr std::string_view kEventEmitCommand = "__event_emit";

// One request of a web view for a path under kIpcPathPrefix.
struct IpcHttpRequest {
  std::string method;
  std::string path;  // as in the URL, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // The address the requesting web view shows now.
  std::string page_url;
  // The label of the requesting window; none when the web view is not one
  // of the application's windows.
  std::optional<std::string> label;
};

bool is_ipc_path(std::string_view path);

// Why a request is refused, or nothing when it comes from one of our pages:
// the web view must be ours, show a page of our scheme, and the request's
// Origin header (when it has one) must be our origin.
std::optional<std::string> refusal_reason(const IpcHttpRequest& request);

// The dispatcher's request, or the finished answer when the request is
// refused (403) or malformed (400).
std::variant<InvokeRequest, SchemeResponse> read_ipc_request(const IpcHttpRequest& request);

SchemeResponse answer_response(InvokeAnswer answer);
SchemeResponse text_response(int status, std::string_view text);

// What the router needs of the shell.
struct IpcRouterHooks {
  // Refusal text for a plugin command of a window, nothing when allowed.
  std::function<std::optional<std::string>(std::string_view label, std::string_view command)> plugin_gate;
  // An event to every page (target none) or to one window's page.
  std::function<void(const std::optional<std::string>& target, std::string_view event, const Json& payload)> emit;
  // Opens the developer tools of a window.
  std::function<void(std::string_view label)> open_devtools;
  // The shell's own plugin commands, once the capability check passed.
  InvokeHandler plugin;
  // The application's own commands.
  InvokeHandler invoke;
};

// Sends one request where it belongs: "__event_emit" to the shell's events,
// "plugin:..." commands through the capability check to the shell's own
// plugin commands ("Command <name> not found" when the shell has none),
// every other command to the application's handler. Every request is
// answered through its responder.
void route_ipc_request(const IpcRouterHooks& hooks, InvokeRequest request, InvokeResponder responder);

}  // namespace zuvor::shell
