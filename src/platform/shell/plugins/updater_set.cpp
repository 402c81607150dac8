// The updater set over the application's signed-update service. A page
// names a progress channel of its own in `onEvent` (a number); the
// download's messages reach the calling window's page as the event
// "zuvor:updater:progress" {onEvent, message}.
#include "platform/shell/plugins/state.h"
#include "platform/shell/updater.h"

namespace zuvor::shell::plugins {
namespace {

// The responder outlives the call object: the service answers later.
Updater::Done answer_with(PluginCall& call) {
  auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
  return [responder, name = call.full_name()](Result<Json> result) {
    if (result) return responder->json(std::move(*result));
    responder->error(step_error(name, result.error()));
  };
}

Result<Updater::Progress> progress_channel(const std::shared_ptr<State>& state, const PluginCall& call) {
  auto channel = u32_arg(call, "onEvent");
  if (!channel) return fail(channel.error());
  // Held weakly: a download that ends after the application went tells
  // nobody.
  return [weak = std::weak_ptr<State>(state), label = call.caller(), id = *channel](Json message) {
    if (auto alive = weak.lock()) {
      alive->emit_to(label, kUpdaterProgressEvent, Json{{"onEvent", id}, {"message", std::move(message)}});
    }
  };
}

}  // namespace

void updater_set(const std::shared_ptr<State>& state, PluginCall& call) {
  auto* updater = state->host.app().state<Updater>();
  if (updater == nullptr) return call.error(not_supported_text(call));
  if (call.command == "check") return updater->check(answer_with(call));
  const bool downloads = call.command == "download" || call.command == "download_and_install";
  if (!downloads && call.command != "install") return call.error(not_supported_text(call));
  auto rid = u32_arg(call, "rid");
  if (!rid) return call.error(rid.error());
  if (call.command == "install") return updater->install(*rid, answer_with(call));
  auto progress = progress_channel(state, call);
  if (!progress) return call.error(progress.error());
  if (call.command == "download") return updater->download(*rid, std::move(*progress), answer_with(call));
  updater->download_and_install(*rid, std::move(*progress), answer_with(call));
}

}  // namespace zuvor::shell::plugins
