// The autostart set over the program's start at login. The application
// registers its Autostart as managed state, the one the tray uses too, so
// that either hears of the other's changes; without one (a shell of its
// own) the set keeps an Autostart of the settings' identifier and name.
#include "platform/desktop/autostart.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

platform::desktop::Autostart& autostart_of(State& state) {
  if (auto* shared = state.host.app().state<platform::desktop::Autostart>()) return *shared;
  if (!state.autostart) {
    const AppSettings& settings = state.host.settings();
    state.autostart = std::make_unique<platform::desktop::Autostart>(
        settings.identifier, settings.name.empty() ? settings.identifier : settings.name);
  }
  return *state.autostart;
}

}  // namespace

void autostart_set(const std::shared_ptr<State>& state, PluginCall& call) {
  platform::desktop::Autostart& autostart = autostart_of(*state);
  if (call.command == "is_enabled") {
    auto enabled = autostart.is_enabled();
    if (!enabled) return call.fail_with(enabled.error());
    return call.json(*enabled);
  }
  if (call.command == "enable") return call.reply(with_step(autostart.enable(), call.full_name()));
  if (call.command == "disable") return call.reply(with_step(autostart.disable(), call.full_name()));
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
