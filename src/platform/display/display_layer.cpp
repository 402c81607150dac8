#include "platform/display/display_layer.h"

namespace zuvor::platform::display {

Result<std::optional<MonitorHandle>> primary_or_first_monitor(MonitorLayer& layer) {
  auto handles = layer.monitors();
  if (!handles) return fail(handles.error());
  if (handles->empty()) return std::optional<MonitorHandle>{};
  for (MonitorHandle h : *handles) {
    // A display whose flag cannot be read is not the primary one.
    if (layer.is_primary(h).value_or(false)) return std::optional{h};
  }
  return std::optional{handles->front()};
}

}  // namespace zuvor::platform::display
