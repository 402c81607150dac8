// One call of a command as its handler sees it: the request, the responder,
// the dispatcher's services (the application handle among them), and the
// helpers that answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "platform/shell/invoke.h"
#include "support/json.h"
#include "support/owned_thread.h"
#include "support/result.h"

namespace zuvor::commands {

struct Call {
  const CommandInfo& info;
  shell::InvokeRequest request;
  shell::InvokeResponder responder;
  Dispatcher& dispatcher;

  std::string_view name() const { return info.name; }
  Args args() const { return Args(info.name, request.body); }
  const Events& events() const { return dispatcher.events(); }

  // The running application: windows by label, managed state, events.
  AppHandle& app() const { return dispatcher.app(); }
  // The label of the window whose page made the call (the calling window).
  const std::string& window_label() const { return request.window_label; }
  // The managed state a command takes under `key` (never read from the
  // payload), or the state-not-managed text.
  template <class T>
  Result<T*> state(std::string_view key) const {
    if (T* found = app().state<T>()) return found;
    return fail(state_not_managed_error(info.name, key));
  }

  void error(std::string text) { responder.error(std::move(text)); }
  void json(Json value) { responder.json(std::move(value)); }
  void null() { responder.json(Json(nullptr)); }

  void reply(const Status& status) {
    if (status) {
      null();
    } else {
      error(status.error());
    }
  }
  void reply(Result<Json> result) {
    if (result) {
      json(std::move(*result));
    } else {
      error(std::move(result.error()));
    }
  }
  // A file's content as a raw answer, read from the file as the page takes
  // it in.
  void reply_file(Result<OpenedFile> result) {
    if (result) {
      responder.file(std::move(*result));
    } else {
      error(std::move(result.error()));
    }
  }
};

// Runs the call's body and makes sure it answers: a body that is not
// available yet answers "<name>: not available yet"; a body that throws is a
// panic of that command, logged and reported, and answers "<name>: " and the
// exception's text unless it had answered already.
void run_command(Call& call);

// Hands `work` to the blocking pool and answers there with what it gives.
// The calling task returns at once and holds no thread meanwhile. Should the
// work throw, it is logged and reported as the command's panic and the answer
// is `prefix` followed by the exception's text.
void answer_from_blocking(Call& call, std::string_view prefix, std::function<shell::InvokeAnswer()> work);

// For a command that already runs as a blocking task (CommandKind::
// async_blocking): runs `work` here and answers with what it gives, with the
// same handling of a throw as answer_from_blocking.
void answer_from_blocking_task(Call& call, std::string_view prefix, const std::function<shell::InvokeAnswer()>& work);

inline shell::InvokeAnswer answer_of(const Status& status) {
  if (status) return shell::InvokeAnswer::of_json(Json(nullptr));
  return shell::InvokeAnswer::of_error(status.error());
}
inline shell::InvokeAnswer answer_of(Result<Json> result) {
  if (result) return shell::InvokeAnswer::of_json(std::move(*result));
  return shell::InvokeAnswer::of_error(std::move(result.error()));
}

// The families' handlers.
namespace handlers {
// Recording control.
void start_video_recording(Call& call);
void stop_video_recording(Call& call);
void pause_video_recording(Call& call);
void resume_video_recording(Call& call);
void is_video_recording(Call& call);
void is_video_paused(Call& call);
void is_recording_active(Call& call);
void set_recording_share_id(Call& call);
void recording_capabilities(Call& call);
void start_audio_only_recording(Call& call);
void stop_audio_only_recording(Call& call);
void pause_audio_only_recording(Call& call);
void resume_audio_only_recording(Call& call);
void is_audio_only_recording(Call& call);
void is_audio_only_paused(Call& call);
void get_recording_recovery(Call& call);
void get_unrecoverable_recording_notice(Call& call);
void drain_recording_video_segments(Call& call);
void extract_video_segments_from_recording(Call& call);
// Listing and screenshots.
void list_monitors(Call& call);
void list_windows(Call& call);
void list_recording_audio_inputs(Call& call);
void capture_screenshot(Call& call);
void capture_window(Call& call);
void capture_region(Call& call);
void capture_window_thumbnail(Call& call);
// Recording files.
void file_metadata(Call& call);
void fs_read_bytes(Call& call);
void read_audio_only_file_bytes(Call& call);
void delete_audio_only_file(Call& call);
void discard_recording_file(Call& call);
void compress_recording_if_large(Call& call);
void repair_recording_audio_if_quiet(Call& call);
void extract_audio_from_recording(Call& call);
void extract_audio_chunks_from_recording(Call& call);
void extract_keyframes(Call& call);
void extract_keyframes_at_times(Call& call);
void generate_video_poster(Call& call);
// Hotkeys and tray.
void get_hotkeys(Call& call);
void set_hotkeys(Call& call);
void refresh_hotkeys(Call& call);
void list_presets(Call& call);
void set_auth_state(Call& call);
void set_recording_state(Call& call);
void tray_record_zuvo(Call& call);
void tray_forget_zuvo(Call& call);
void tray_set_uploading(Call& call);
void tray_set_window_visible(Call& call);
// Main window.
void set_main_window_visible(Call& call);
void prepare_main_window_for_recording(Call& call);
void is_main_window_visible_for_recording(Call& call);
// Capture windows and capture defaults.
void get_zuvo_defaults(Call& call);
void set_zuvo_defaults(Call& call);
void begin_region_selection(Call& call);
void begin_monitor_selection(Call& call);
void close_region_selection(Call& call);
void close_monitor_selection(Call& call);
void show_capture_launcher(Call& call);
void close_capture_launcher(Call& call);
void trigger_capture_from_launcher(Call& call);
void show_window_picker(Call& call);
void close_window_picker(Call& call);
void show_debugger_window(Call& call);
void open_webview_devtools(Call& call);
void set_window_shape(Call& call);
// Recorder controls, camera overlay and post-capture panel.
void show_recorder_controls(Call& call);
void hide_recorder_controls(Call& call);
void show_camera_overlay(Call& call);
void hide_camera_overlay(Call& call);
void is_camera_overlay_visible(Call& call);
void show_post_capture_hud(Call& call);
void update_post_capture_hud(Call& call);
void close_post_capture_hud(Call& call);
void get_post_capture_hud_payload(Call& call);
void open_zuvo_in_main(Call& call);
void discard_zuvo_from_hud(Call& call);
// Application state.
void set_sentry_user(Call& call);
void csp_selftest_report(Call& call);
void relaunch_via_open(Call& call);
void exit_after_recording_save(Call& call);
// Backend requests.
void http_backend_request(Call& call);
void http_backend_request_raw(Call& call);
void enqueue_transcript_chunk_bg(Call& call);
// Storage uploads and upload temp files.
void upload_file_to_storage(Call& call);
void upload_to_storage(Call& call);
void cancel_upload(Call& call);
void write_upload_temp_file(Call& call);
void delete_upload_temp_file(Call& call);
// Storage uploads and file transfer.
void save_zuvo_download(Call& call);
void save_account_export(Call& call);
void save_file_to_downloads(Call& call);
// Account tokens.
void load_refresh_token(Call& call);
void save_refresh_token(Call& call);
void clear_refresh_token(Call& call);
void cleanup_legacy_device_token(Call& call);
// File pickers.
void pick_image_file(Call& call);
void pick_import_file(Call& call);
void pick_replacement_file(Call& call);
// Permissions and platform.
void check_permissions(Call& call);
void request_permission(Call& call);
void open_privacy_settings(Call& call);
void focus_window_app(Call& call);
}  // namespace handlers

}  // namespace zuvor::commands
