#include "app/command_hook.h"

#include <variant>

namespace zuvor::app {

shell::InvokeHandler application_invoke_handler(std::shared_ptr<ForwardingEventSink> events) {
  return [events](shell::InvokeRequest request, shell::InvokeResponder responder) {
    if (request.command == "ping") {
      if (auto* bytes = std::get_if<shell::Bytes>(&request.body)) return responder.bytes(std::move(*bytes));
      return responder.json(std::move(std::get<Json>(request.body)));
    }
    responder.error("Command " + request.command + " not found");
  };
}

}  // namespace zuvor::app
