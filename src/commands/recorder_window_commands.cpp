// The commands of the windows that float beside a recording: the recorder
// controls, the camera bubble and the post-capture panel with its relays to
// the main window. The window work runs on the main thread, which owns the
// windows; the caller's task waits for it.
#include "capture/screen_still.h"
#include "capture_windows/host.h"
#include "capture_windows/post_capture.h"
#include "capture_windows/recorder_windows.h"
#include "commands/call.h"
#include "commands/records.h"
#include "commands/window_work.h"

namespace zuvor::commands::handlers {
namespace {

namespace cw = capture_windows;

// Looks up the window host stored under "app". The result holds a pointer to the host or the
// lookup's error text, so a caller must test it before it dereferences twice.
Result<cw::CaptureWindowsHost*> windows_host(Call& call) { return call.state<cw::CaptureWindowsHost>("app"); }

// One decoder for both the show and the update command, so the two accept and refuse the same
// payloads.
Result<cw::PostCaptureHudPayload> decode_payload(const Json& value) {
  return cw::decode_post_capture_hud_payload(value);
}

}  // namespace

// Both arguments are decoded before any window work is asked for, so a refused call changes no
// window. The lambda holds `hide_main` and `mode` by reference, which is sound because this
// handler waits for the window work; work that outlived the handler would read dead locals.
void show_recorder_controls(Call& call) {
  const Args args = call.args();
  auto hide_main = args.required("hideMain", decode_bool);
  if (!hide_main) return call.error(hide_main.error());
  auto mode = args.optional("mode", decode_string);
  if (!mode) return call.error(mode.error());
  answer_window_work(
      call, [&](cw::WindowShell& shell) { return cw::show_recorder_controls_window(shell, *hide_main, *mode); });
}

void hide_recorder_controls(Call& call) {
  // Required of the page, though the main window comes back either way.
  auto restore_main = call.args().required("restoreMain", decode_bool);
  // Must come before the still is dropped: a call refused here leaves both the still and the
  // windows as they were.
  if (!restore_main) return call.error(restore_main.error());
  // The region overlays close with the bar, and their still with them.
  capture::drop_selection_still();
  answer_window_work(call, cw::hide_recorder_controls_window);
}

void show_camera_overlay(Call& call) {
  // Checked, then unused: the bubble is the same for every scope.
  auto scope = call.args().optional("scope", decode_video_scope_argument);
  if (!scope) return call.error(scope.error());
  answer_window_work(call, cw::show_camera_overlay_window);
}

void hide_camera_overlay(Call& call) { answer_window_work(call, cw::hide_camera_overlay_window); }

// Asks for the window work through the host itself, because the answer is a boolean and the work
// hands back just a Status. The value leaves through the captured `visible`, and three failures
// end in an error instead: no host, window work that could not be done, and a failed visibility
// query.
void is_camera_overlay_visible(Call& call) {
  auto host = windows_host(call);
  if (!host) return call.error(host.error());
  bool visible = false;
  auto done = (*host)->with_windows([&](cw::WindowShell& shell) -> Status {
    auto answer = cw::is_camera_overlay_window_visible(shell);
    if (!answer) return fail(answer.error());
    visible = *answer;
    return {};
  });
  // `visible` still holds its initial false when the work failed, so the status is tested first;
  // otherwise a failure would reach the page as "not visible".
  if (!done) return call.error(done.error());
  call.json(Json(visible));
}

// The slot passed along is the one update_post_capture_hud also gets and
// get_post_capture_hud_payload reads, so the three commands share one stored payload.
void show_post_capture_hud(Call& call) {
  auto payload = call.args().required("payload", decode_payload);
  if (!payload) return call.error(payload.error());
  answer_window_work(
      call, [&](cw::WindowShell& shell) { return cw::show_post_capture_hud(shell, cw::hud_payload_slot(), *payload); });
}

void update_post_capture_hud(Call& call) {
  auto payload = call.args().required("payload", decode_payload);
  if (!payload) return call.error(payload.error());
  // The update reports no outcome of its own, so the lambda returns an empty Status, which counts
  // as success once the update has run.
  answer_window_work(call, [&](cw::WindowShell& shell) -> Status {
    cw::update_post_capture_hud(shell, cw::hud_payload_slot(), *payload);
    return {};
  });
}

void close_post_capture_hud(Call& call) { answer_window_work(call, cw::close_post_capture_hud); }

void get_post_capture_hud_payload(Call& call) {
  // Reads the shared slot directly, without window work, so no window host is needed. An empty
  // slot is a normal state and answers null, not an error.
  auto stored = cw::hud_payload_slot().get();
  call.json(stored ? cw::to_json(*stored) : Json(nullptr));
}

// Just `shareId` must be given. The other three stay optionals all the way down, so an absent one
// reaches the window code as empty and not as an empty string, while one that does not decode
// refuses the whole call.
void open_zuvo_in_main(Call& call) {
  const Args args = call.args();
  auto share_id = args.required("shareId", decode_string);
  if (!share_id) return call.error(share_id.error());
  auto action = args.optional("action", decode_string);
  if (!action) return call.error(action.error());
  auto request_id = args.optional("requestId", decode_string);
  if (!request_id) return call.error(request_id.error());
  auto preview_url = args.optional("previewUrl", decode_string);
  if (!preview_url) return call.error(preview_url.error());
  answer_window_work(call, [&](cw::WindowShell& shell) {
    return cw::open_zuvo_in_main(shell, *share_id, *action, *request_id, *preview_url);
  });
}

// Unlike open_zuvo_in_main, this relay insists on a `requestId`; `viewerUrl` may be absent and is
// then passed on empty. Arguments are checked in the order `shareId`, `viewerUrl`, `requestId`,
// and the first failure is the answer.
void discard_zuvo_from_hud(Call& call) {
  const Args args = call.args();
  auto share_id = args.required("shareId", decode_string);
  if (!share_id) return call.error(share_id.error());
  auto viewer_url = args.optional("viewerUrl", decode_string);
  if (!viewer_url) return call.error(viewer_url.error());
  auto request_id = args.required("requestId", decode_string);
  if (!request_id) return call.error(request_id.error());
  answer_window_work(call, [&](cw::WindowShell& shell) {
    return cw::discard_zuvo_from_hud(shell, *share_id, *viewer_url, *request_id);
  });
}

}  // namespace zuvor::commands::handlers
