// Permissions and desktop requests. Nothing here asks the system anything:
// the platform has no permission prompts for capture, camera or microphone,
// so every state is "unsupported" and the two desktop requests are accepted
// and do nothing.
#include "commands/call.h"
#include "commands/records.h"

namespace zuvor::commands::handlers {

void check_permissions(Call& call) { call.json(to_json(PermissionStates{})); }

void request_permission(Call& call) { call.json(permission_status_text(PermissionStatus::unsupported)); }

void open_privacy_settings(Call& call) {
  auto pane = call.args().required("pane", decode_string);
  if (!pane) return call.error(pane.error());
  call.null();
}

void focus_window_app(Call& call) {
  auto window_id = call.args().required("windowId", decode_u32);
  if (!window_id) return call.error(window_id.error());
  call.null();
}

}  // namespace zuvor::commands::handlers
