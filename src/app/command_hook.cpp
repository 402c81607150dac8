#include "app/command_hook.h"

#include "commands/dispatcher.h"

namespace zuvor::app {

shell::InvokeHandler application_invoke_handler(std::shared_ptr<ForwardingEventSink> events) {
  // The dispatcher keeps a reference to the sink; the handler keeps the sink
  // alive for as long as the dispatcher may emit.
  auto dispatch = commands::make_invoke_handler(*events);
  return [events, dispatch = std::move(dispatch)](shell::InvokeRequest request, shell::InvokeResponder responder) {
    dispatch(std::move(request), std::move(responder));
  };
}

}  // namespace zuvor::app
