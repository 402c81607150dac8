// The hotkey and tray commands: the pages read, change and register the
// global hotkeys, list the capture actions, and keep the tray in step with
// what they know.
#include "commands/call.h"
#include "tray/catalogue.h"
#include "tray/host.h"
#include "tray/hotkeys.h"
#include "tray/tray_state.h"

namespace zuvor::commands::handlers {
namespace {

// The hotkey commands' injected arguments: the tray's application handle
// and the hotkey state, the one the call names in its missing-state text.
struct HotkeyCall {
  tray::Host* host;
  tray::HotkeyState* state;
};

Result<HotkeyCall> hotkey_call(Call& call) {
  auto host = call.state<tray::Host>("app");
  if (!host) return fail(host.error());
  auto state = call.state<tray::HotkeyState>("state");
  if (!state) return fail(state.error());
  return HotkeyCall{*host, *state};
}

}  // namespace

void get_hotkeys(Call& call) {
  auto state = call.state<tray::HotkeyState>("state");
  if (!state) return call.error(state.error());
  call.json(tray::to_json(tray::get_hotkeys(**state)));
}

void set_hotkeys(Call& call) {
  auto hotkeys = hotkey_call(call);
  if (!hotkeys) return call.error(hotkeys.error());
  auto bindings = call.args().required("bindings", tray::decode_hotkey_bindings);
  if (!bindings) return call.error(bindings.error());
  auto statuses = tray::set_hotkeys(*hotkeys->host, *hotkeys->state, std::move(*bindings));
  if (!statuses) return call.error(statuses.error());
  call.json(tray::to_json(*statuses));
}

void refresh_hotkeys(Call& call) {
  auto hotkeys = hotkey_call(call);
  if (!hotkeys) return call.error(hotkeys.error());
  call.json(tray::to_json(tray::refresh_hotkeys(*hotkeys->host, *hotkeys->state)));
}

void list_presets(Call& call) { call.json(tray::capture_presets_json()); }

// The tray commands answer null whatever happens; without the tray's
// handle their bodies have nothing to change.
void tray_record_zuvo(Call& call) {
  const Args args = call.args();
  auto url = args.required("viewerUrl", decode_string);
  if (!url) return call.error(url.error());
  auto label = args.optional("label", decode_string);
  if (!label) return call.error(label.error());
  if (auto* host = call.app().state<tray::Host>()) tray::tray_record_zuvo(*host, *url, *label);
  call.null();
}

void tray_forget_zuvo(Call& call) {
  auto url = call.args().required("viewerUrl", decode_string);
  if (!url) return call.error(url.error());
  if (auto* host = call.app().state<tray::Host>()) tray::tray_forget_zuvo(*host, *url);
  call.null();
}

void set_auth_state(Call& call) {
  auto signed_in = call.args().required("signedIn", decode_bool);
  if (!signed_in) return call.error(signed_in.error());
  if (auto* host = call.app().state<tray::Host>()) tray::set_auth_state(*host, *signed_in);
  call.null();
}

void tray_set_uploading(Call& call) {
  auto uploading = call.args().required("uploading", decode_bool);
  if (!uploading) return call.error(uploading.error());
  if (auto* host = call.app().state<tray::Host>()) tray::tray_set_uploading(*host, *uploading);
  call.null();
}

void tray_set_window_visible(Call& call) {
  auto visible = call.args().required("visible", decode_bool);
  if (!visible) return call.error(visible.error());
  if (auto* host = call.app().state<tray::Host>()) tray::tray_set_window_visible(*host, *visible);
  call.null();
}

void set_recording_state(Call& call) {
  const Args args = call.args();
  auto recording = args.required("recording", decode_bool);
  if (!recording) return call.error(recording.error());
  auto kind = args.optional("kind", decode_string);
  if (!kind) return call.error(kind.error());
  if (auto* host = call.app().state<tray::Host>()) tray::set_recording_state(*host, *recording, *kind);
  call.null();
}

}  // namespace zuvor::commands::handlers
