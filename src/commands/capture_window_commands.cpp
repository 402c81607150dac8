// The commands of the capture windows: the capture defaults, the selection
// overlays, the capture launcher, the window picker, the debugger and the
// developer tools. The window work runs on the main thread, which owns the
// windows; the caller's task waits for it.
#include "capture/listing.h"
#include "capture_windows/host.h"
#include "capture_windows/launcher.h"
#include "capture_windows/overlays.h"
#include "capture_windows/zuvo_defaults.h"
#include "commands/call.h"
#include "commands/window_work.h"
#include "tray/catalogue.h"
#include "tray/host.h"

namespace zuvor::commands::handlers {
namespace {

namespace cw = capture_windows;

// The recording engine's displays, for the overlays that name one.
Result<std::vector<cw::EngineMonitor>> engine_monitors() {
  auto listed = capture::enumerate_monitors();
  if (!listed) return fail(capture::capture_error_display(listed.error()));
  std::vector<cw::EngineMonitor> out;
  for (const capture::MonitorInfo& m : *listed) out.push_back({m.id, m.x, m.y, m.width, m.height});
  return out;
}

Result<cw::ZuvoDefaults> decode_defaults(const Json& value) {
  return cw::decode_zuvo_defaults(value, cw::DecodeRoad::page_value);
}

}  // namespace

void get_zuvo_defaults(Call& call) {
  auto state = call.state<cw::CaptureDefaultsState>("state");
  if (!state) return call.error(state.error());
  call.json(cw::to_json((*state)->get()));
}

void set_zuvo_defaults(Call& call) {
  auto state = call.state<cw::CaptureDefaultsState>("state");
  if (!state) return call.error(state.error());
  auto defaults = call.args().required("defaults", decode_defaults);
  if (!defaults) return call.error(defaults.error());
  call.reply((*state)->set(*defaults));
}

void begin_region_selection(Call& call) {
  const Args args = call.args();
  auto display_id = args.optional("displayId", decode_u32);
  if (!display_id) return call.error(display_id.error());
  auto confirm = args.required("confirmBeforeSelect", decode_bool);
  if (!confirm) return call.error(confirm.error());
  answer_window_work(call, [&](cw::WindowShell& shell) {
    return cw::begin_region_selection(shell, engine_monitors, *display_id, *confirm);
  });
}

void begin_monitor_selection(Call& call) {
  auto purpose = call.args().required("purpose", decode_string);
  if (!purpose) return call.error(purpose.error());
  answer_window_work(
      call, [&](cw::WindowShell& shell) { return cw::begin_monitor_selection(shell, engine_monitors, *purpose); });
}

void close_region_selection(Call& call) {
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_windows_with_prefix(shell, cw::kRegionOverlayPrefix);
    return {};
  });
}

void close_monitor_selection(Call& call) {
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_windows_with_prefix(shell, cw::kMonitorOverlayPrefix);
    return {};
  });
}

void show_capture_launcher(Call& call) { answer_window_work(call, cw::show_capture_launcher); }

void close_capture_launcher(Call& call) { answer_window_work(call, cw::close_capture_launcher); }

void trigger_capture_from_launcher(Call& call) {
  auto leaf_id = call.args().required("leafId", decode_string);
  if (!leaf_id) return call.error(leaf_id.error());
  auto host = call.state<cw::CaptureWindowsHost>("app");
  if (!host) return call.error(host.error());
  tray::Host* tray = call.app().state<tray::Host>();
  call.reply((*host)->with_windows([&](cw::WindowShell& shell) -> Status {
    if (auto closed = cw::close_capture_launcher(shell); !closed) return closed;
    // On the main thread the dispatch runs at once; it reports nothing back.
    if (tray != nullptr) tray::dispatch_capture_preset(*tray, *leaf_id);
    return {};
  }));
}

void show_window_picker(Call& call) {
  const Args args = call.args();
  auto request_id = args.required("requestId", decode_string);
  if (!request_id) return call.error(request_id.error());
  auto purpose = args.optional("purpose", decode_string);
  if (!purpose) return call.error(purpose.error());
  answer_window_work(call,
                     [&](cw::WindowShell& shell) { return cw::show_window_picker(shell, *request_id, *purpose); });
}

void close_window_picker(Call& call) {
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_window_picker(shell);
    return {};
  });
}

void show_debugger_window(Call& call) { answer_window_work(call, cw::show_debugger_window); }

void open_webview_devtools(Call& call) {
  const std::string label = call.window_label();
  answer_window_work(call, [&](cw::WindowShell& shell) { return cw::open_webview_devtools(shell, label); });
}

}  // namespace zuvor::commands::handlers
