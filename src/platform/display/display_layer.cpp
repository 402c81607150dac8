#include "platform/display/display_layer.h"

#include "support/primary.h"

namespace zuvor::platform::display {

Result<std::optional<MonitorHandle>> primary_or_first_monitor(MonitorLayer& layer) {
  auto handles = layer.monitors();
  if (!handles) return fail(handles.error());
  // A display whose flag cannot be read is not the marked one.
  auto index = primary_monitor_index(*handles, [&](MonitorHandle h) { return layer.is_primary(h).value_or(false); });
  if (!index) return std::optional<MonitorHandle>{};
  return std::optional{(*handles)[*index]};
}

}  // namespace zuvor::platform::display
