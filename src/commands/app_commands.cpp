// The main-window commands and the application-state commands whose bodies
// are the application core's (reached through the application handle) or
// the telemetry's.
#include "audio_only/recorder.h"
#include "commands/app_state.h"
#include "commands/call.h"
#include "telemetry/telemetry.h"
#include "video/recorder.h"
#include "video/records.h"

namespace zuvor::commands {

// Fails on both paths; only the text differs. Saves still in flight count as well as running
// recordings, so a recording that has stopped but is still being saved also gets the recording
// error.
Status relaunch_via_open() {
  if (video::is_video_recording() || audio_only::is_audio_only_recording() || video::saves_in_flight.load() != 0) {
    return fail(std::string(kRelaunchRecordingError));
  }
  return fail(std::string(kRelaunchUnsupportedError));
}

namespace {

// Answers with the bare JSON boolean, or with the error's text.
void reply_bool(Call& call, Result<bool> answer) {
  if (!answer) return call.error(std::move(answer.error()));
  call.json(*answer);
}

}  // namespace

namespace handlers {

void set_main_window_visible(Call& call) {
  auto visible = call.args().required("visible", decode_bool);
  // A missing or badly typed argument ends the command before the application is touched.
  if (!visible) return call.error(visible.error());
  reply_bool(call, call.app().set_main_window_visible(*visible));
}

void prepare_main_window_for_recording(Call& call) { reply_bool(call, call.app().prepare_main_window_for_recording()); }

void is_main_window_visible_for_recording(Call& call) {
  reply_bool(call, call.app().is_main_window_visible_for_recording());
}

void set_sentry_user(Call& call) {
  auto user = call.args().optional("userId", decode_string);
  if (!user) return call.error(user.error());
  // A missing "userId" is no error; the decoded optional is passed on as it is.
  telemetry::set_sentry_user(*user);
  call.null();
}

void csp_selftest_report(Call& call) {
  auto json = call.args().required("json", decode_string);
  if (!json) return call.error(json.error());
  call.reply(call.app().csp_selftest_report(*json));
}

// The namespace must be spelled out: inside `handlers` the plain name finds this handler and hides
// the function above.
void relaunch_via_open(Call& call) { call.reply(commands::relaunch_via_open()); }

// Does not look at the saves itself; it requests an exit with code 0 and replies with that
// request's status.
void exit_after_recording_save(Call& call) { call.reply(call.app().request_exit(0)); }

}  // namespace handlers
}  // namespace zuvor::commands
