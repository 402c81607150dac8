// The autostart set over the program's XDG autostart entry.
#include <filesystem>
#include <system_error>

#include "platform/shell/plugins/autostart.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {

void autostart_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const AppSettings& settings = state->host.settings();
  if (call.command == "is_enabled") {
    auto enabled = autostart_enabled(settings.identifier);
    if (!enabled) return call.fail_with(enabled.error());
    return call.json(*enabled);
  }
  if (call.command == "enable") {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return call.fail_with("the program's own path: " + error.message());
    AutostartEntry entry{settings.identifier, settings.name.empty() ? settings.identifier : settings.name, program};
    return call.reply(with_step(enable_autostart(entry), call.full_name()));
  }
  if (call.command == "disable") return call.reply(with_step(disable_autostart(settings.identifier), call.full_name()));
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
