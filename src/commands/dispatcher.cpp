/*
 * Turns a page's request into a running command. invoke() passes the request to
 * dispatch_command(), which finds the name in a constant table, moves request and responder into a
 * Call and has run_command() run the handler, at once or as a pool task, by the entry's kind. A
 * handler can hand its slow part to answer_from_blocking(), which takes the responder out of the
 * Call. An exception from a handler or from such work is reported to telemetry and becomes an
 * error text. The table and its index are compile-time constants, so threads read them without a
 * lock.
 */
#include "commands/dispatcher.h"

#include <array>
#include <cstring>
#include <memory>

#include "commands/call.h"
#include "telemetry/panic_hook.h"

namespace zuvor::commands {
namespace {

using enum CommandKind;
// One-letter columns keep the command table one entry per line.
constexpr AnswerKind J = AnswerKind::json;   // NOLINT(readability-identifier-naming)
// Neither dispatch_command nor run_command reads this column; the handler itself picks the form of
// its answer, so the two must be kept in step by hand.
constexpr AnswerKind B = AnswerKind::bytes;  // NOLINT(readability-identifier-naming)
namespace h = handlers;

// The whole command set. An entry without a handler belongs to a family whose
// bodies have not landed yet; it answers "<name>: not available yet" until
// they do. `recording_capabilities` and `audio_only_recording_capabilities`
// share one handler.
constexpr std::array<CommandInfo, 105> kCommands{{
    // Recording control.
    {"start_video_recording", sync, J, h::start_video_recording},
    {"stop_video_recording", async_no_args, J, h::stop_video_recording},
    {"pause_video_recording", sync, J, h::pause_video_recording},
    {"resume_video_recording", sync, J, h::resume_video_recording},
    {"is_video_recording", sync, J, h::is_video_recording},
    {"is_video_paused", sync, J, h::is_video_paused},
    {"is_recording_active", sync, J, h::is_recording_active},
    {"set_recording_share_id", sync, J, h::set_recording_share_id},
    {"recording_capabilities", sync, J, h::recording_capabilities},
    {"audio_only_recording_capabilities", sync, J, h::recording_capabilities},
    {"start_audio_only_recording", sync, J, h::start_audio_only_recording},
    {"stop_audio_only_recording", sync, J, h::stop_audio_only_recording},
    {"pause_audio_only_recording", sync, J, h::pause_audio_only_recording},
    {"resume_audio_only_recording", sync, J, h::resume_audio_only_recording},
    {"is_audio_only_recording", sync, J, h::is_audio_only_recording},
    {"is_audio_only_paused", sync, J, h::is_audio_only_paused},
    {"get_recording_recovery", async, J, h::get_recording_recovery},
    {"get_unrecoverable_recording_notice", sync, J, h::get_unrecoverable_recording_notice},
    {"drain_recording_video_segments", sync, J, h::drain_recording_video_segments},
    {"extract_video_segments_from_recording", async, J, h::extract_video_segments_from_recording},
    // Listing and screenshots.
    {"list_monitors", sync, J, h::list_monitors},
    {"list_windows", sync, J, h::list_windows},
    {"list_recording_audio_inputs", sync, J, h::list_recording_audio_inputs},
    {"capture_screenshot", async, B, h::capture_screenshot},
    {"capture_window", async, B, h::capture_window},
    {"capture_region", async, B, h::capture_region},
    {"capture_window_thumbnail", sync, B, h::capture_window_thumbnail},
    // Recording files. Large contents travel raw, `fs_read_bytes` included.
    {"file_metadata", sync, J, h::file_metadata},
    {"fs_read_bytes", async, B, h::fs_read_bytes},
    {"read_audio_only_file_bytes", sync, B, h::read_audio_only_file_bytes},
    {"delete_audio_only_file", sync, J, h::delete_audio_only_file},
    {"discard_recording_file", sync, J, h::discard_recording_file},
    {"compress_recording_if_large", sync, J, h::compress_recording_if_large},
    {"repair_recording_audio_if_quiet", sync, J, h::repair_recording_audio_if_quiet},
    {"extract_audio_from_recording", async, J, h::extract_audio_from_recording},
    {"extract_audio_chunks_from_recording", async, J, h::extract_audio_chunks_from_recording},
    {"extract_keyframes", async, J, h::extract_keyframes},
    {"extract_keyframes_at_times", async, J, h::extract_keyframes_at_times},
    {"generate_video_poster", async, J, h::generate_video_poster},
    // Recorder controls and camera overlay.
    {"show_recorder_controls", async, J, h::show_recorder_controls},
    {"hide_recorder_controls", async, J, h::hide_recorder_controls},
    {"show_camera_overlay", async, J, h::show_camera_overlay},
    {"hide_camera_overlay", async, J, h::hide_camera_overlay},
    {"is_camera_overlay_visible", async, J, h::is_camera_overlay_visible},
    // Main window, capture launcher and debugger.
    {"prepare_main_window_for_recording", async, J, h::prepare_main_window_for_recording},
    {"set_main_window_visible", async, J, h::set_main_window_visible},
    {"is_main_window_visible_for_recording", async, J, h::is_main_window_visible_for_recording},
    {"show_capture_launcher", async, J, h::show_capture_launcher},
    {"close_capture_launcher", sync, J, h::close_capture_launcher},
    {"trigger_capture_from_launcher", async, J, h::trigger_capture_from_launcher},
    {"show_debugger_window", async, J, h::show_debugger_window},
    {"open_webview_devtools", sync, J, h::open_webview_devtools},
    {"set_window_shape", sync, J, h::set_window_shape},
    // Selection overlays and window picker.
    {"begin_region_selection", async, J, h::begin_region_selection},
    {"close_region_selection", async, J, h::close_region_selection},
    {"begin_monitor_selection", async, J, h::begin_monitor_selection},
    {"close_monitor_selection", async, J, h::close_monitor_selection},
    {"show_window_picker", async, J, h::show_window_picker},
    {"close_window_picker", sync, J, h::close_window_picker},
    // Post-capture panel.
    {"show_post_capture_hud", async, J, h::show_post_capture_hud},
    {"update_post_capture_hud", sync, J, h::update_post_capture_hud},
    {"close_post_capture_hud", sync, J, h::close_post_capture_hud},
    {"get_post_capture_hud_payload", sync, J, h::get_post_capture_hud_payload},
    {"open_zuvo_in_main", async, J, h::open_zuvo_in_main},
    {"discard_zuvo_from_hud", async, J, h::discard_zuvo_from_hud},
    // Backend requests.
    {"http_backend_request", async_blocking, B, h::http_backend_request},
    {"http_backend_request_raw", async_blocking, B, h::http_backend_request_raw},
    {"enqueue_transcript_chunk_bg", sync, J, h::enqueue_transcript_chunk_bg},
    // Storage uploads and file transfer.
    {"upload_to_storage", sync, J, h::upload_to_storage},
    {"upload_file_to_storage", async, J, h::upload_file_to_storage},
    {"cancel_upload", sync, J, h::cancel_upload},
    {"write_upload_temp_file", sync, J, h::write_upload_temp_file},
    {"delete_upload_temp_file", sync, J, h::delete_upload_temp_file},
    {"save_zuvo_download", async, J, h::save_zuvo_download},
    {"save_account_export", sync, J, h::save_account_export},
    {"save_file_to_downloads", sync, J, h::save_file_to_downloads},
    // Account tokens.
    {"load_refresh_token", sync, J, h::load_refresh_token},
    {"save_refresh_token", sync, J, h::save_refresh_token},
    {"clear_refresh_token", sync, J, h::clear_refresh_token},
    {"cleanup_legacy_device_token", sync, J, h::cleanup_legacy_device_token},
    // Hotkeys and tray.
    {"get_hotkeys", sync, J, h::get_hotkeys},
    {"set_hotkeys", sync, J, h::set_hotkeys},
    {"refresh_hotkeys", sync, J, h::refresh_hotkeys},
    {"list_presets", sync, J, h::list_presets},
    {"set_auth_state", sync, J, h::set_auth_state},
    {"set_recording_state", sync, J, h::set_recording_state},
    {"tray_record_zuvo", sync, J, h::tray_record_zuvo},
    {"tray_forget_zuvo", sync, J, h::tray_forget_zuvo},
    {"tray_set_uploading", sync, J, h::tray_set_uploading},
    {"tray_set_window_visible", sync, J, h::tray_set_window_visible},
    // Application state.
    {"get_zuvo_defaults", sync, J, h::get_zuvo_defaults},
    {"set_zuvo_defaults", sync, J, h::set_zuvo_defaults},
    {"csp_selftest_report", sync, J, h::csp_selftest_report},
    {"set_sentry_user", sync, J, h::set_sentry_user},
    {"exit_after_recording_save", sync, J, h::exit_after_recording_save},
    {"relaunch_via_open", sync, J, h::relaunch_via_open},
    // Permissions and platform.
    {"check_permissions", async_no_args, J, h::check_permissions},
    {"request_camera_permission", async_no_args, J, h::request_permission},
    {"request_microphone_permission", async_no_args, J, h::request_permission},
    {"request_screen_recording_permission", async_no_args, J, h::request_permission},
    {"open_privacy_settings", async, J, h::open_privacy_settings},
    {"focus_window_app", sync, J, h::focus_window_app},
    // File pickers.
    {"pick_image_file", async, J, h::pick_image_file},
    {"pick_import_file", async, J, h::pick_import_file},
    {"pick_replacement_file", async, J, h::pick_replacement_file},
}};

// The longest name has 37 bytes; a longer name selects nothing.
constexpr std::size_t kMaxNameLength = 37;

// The commands grouped by the length of their names, so that a name is
// compared only with the few names of its own length.
struct LengthIndex {
  // Row n holds the kCommands positions of the names with n bytes. A position fits in a uint8_t
  // because the table has 105 entries; a table of more than 256 would need a wider type.
  std::array<std::array<std::uint8_t, 16>, kMaxNameLength + 1> slots{};
  // How many places of each row are filled; the rest of a row stays 0, which is also a real
  // position, so a row must not be read past its count.
  std::array<std::uint8_t, kMaxNameLength + 1> counts{};

  // Walks the table in order, so each row keeps table order and, of two equal names, find_command
  // would return the earlier one.
  constexpr LengthIndex() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
      const std::size_t length = kCommands[i].name.size();
      // The old count picks the free place and the increment records it. For example,
      // "get_hotkeys" (position 80) and "set_hotkeys" (81) both have 11 bytes, so row 11 becomes
      // 80, 81 with count 2.
      slots[length][counts[length]++] = static_cast<std::uint8_t>(i);
    }
  }
};
// Being constexpr, the index is built by the compiler: a 17th name of one length, or a name over
// kMaxNameLength, stops the build instead of writing outside the arrays.
constexpr LengthIndex kIndex;

}  // namespace

// Runs on whichever thread dispatch_command chose. It sends nothing itself when the handler
// returns normally, so each handler must answer or pass the responder on.
void run_command(Call& call) {
  try {
    if (call.info.handler == nullptr) {
      call.error(std::string(call.name()) + ": not available yet");
      return;
    }
    call.info.handler(call);
  } catch (...) {
    // The command crashed; the page still gets an answer, with the command's
    // name before the text.
    telemetry::report_caught_panic("command " + std::string(call.name()));
    // current_exception_text() takes no argument, so it has to be called while the exception is
    // still being handled, inside this block.
    std::string text = std::string(call.name()) + ": " + current_exception_text();
    // A handler can throw after it has answered; the page then keeps that first answer and only
    // telemetry learns of the exception.
    if (!call.responder.answered()) call.error(std::move(text));
  }
}

namespace {
// The name goes to telemetry and the prefix to the page, so the two can differ: save_zuvo_download
// passes "save_zuvo_download worker failed: ". An error that the work returns as its answer goes
// through without the prefix; only an exception gets it.
shell::InvokeAnswer answer_of_work(std::string_view name, std::string_view prefix,
                                   const std::function<shell::InvokeAnswer()>& work) {
  try {
    return work();
  } catch (...) {
    telemetry::report_caught_panic("command " + std::string(name));
    return shell::InvokeAnswer::of_error(std::string(prefix) + current_exception_text());
  }
}
}  // namespace

// Returns as soon as the work is queued. The responder has then left the Call, so the handler must
// not answer through the Call afterwards, and the work must own or share what it uses, since the
// Call may be gone before it runs.
void answer_from_blocking(Call& call, std::string_view prefix, std::function<shell::InvokeAnswer()> work) {
  // Copies of the task share this one responder, and the lambda, which is not mutable, can still
  // reach it as a non-const object.
  auto responder = std::make_shared<shell::InvokeResponder>(std::move(call.responder));
  // Name and prefix are copied into strings because the views may point at memory that ends with
  // the Call or the caller.
  call.dispatcher.runtime().spawn_blocking(
      [responder, name = std::string(call.name()), prefix = std::string(prefix), work = std::move(work)] {
        responder->answer(answer_of_work(name, prefix, work));
      });
}

// Runs the work on the calling thread and answers before returning, which is why a reference to
// the work is enough. It suits a handler that is already on the blocking pool, as those of
// async_blocking commands are.
void answer_from_blocking_task(Call& call, std::string_view prefix, const std::function<shell::InvokeAnswer()>& work) {
  call.responder.answer(answer_of_work(call.name(), prefix, work));
}

// The span views the static table, so it stays valid for the whole program.
std::span<const CommandInfo> command_table() { return kCommands; }

// The result points into the static table, so it can be kept without regard to the lifetime of
// `name`. The match is case-sensitive.
const CommandInfo* find_command(std::string_view name) {
  // Must come before the index is read: its rows end at kMaxNameLength.
  if (name.size() > kMaxNameLength) return nullptr;
  const std::size_t length = name.size();
  // An empty name, or a length that no command has, finds a count of 0 and falls through to null.
  for (std::size_t k = 0; k < kIndex.counts[length]; ++k) {
    const CommandInfo& info = kCommands[kIndex.slots[length][k]];
    // Both names have `length` bytes because the row was chosen by length, so memcmp stays within
    // each and equality means the whole name matches.
    if (std::memcmp(info.name.data(), name.data(), length) == 0) return &info;
  }
  return nullptr;
}

// Names come in table order and view the table's own text, so they outlive the vector. The list is
// empty once each entry has a handler.
std::vector<std::string_view> commands_not_available_yet() {
  std::vector<std::string_view> names;
  for (const auto& info : kCommands) {
    if (info.handler == nullptr) names.push_back(info.name);
  }
  return names;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(AppHandle& app, RuntimeOptions options) : app_(app), events_(app.events()), runtime_(options) {}

// Members are set up in the order the class declares them, not the order written here. windowless_
// is declared before app_, so the handle exists when app_ is bound to it; swapping the
// declarations would dereference a null pointer.
Dispatcher::Dispatcher(shell::EventSink& events, RuntimeOptions options)
    : windowless_(std::make_unique<WindowlessAppHandle>(events)),
      app_(*windowless_),
      events_(events),
      runtime_(options) {}

// The runtime (last member) then waits for its tasks, which end soon since
// their requests are cancelled.
Dispatcher::~Dispatcher() { stopping_.request_stop(); }

// Tasks on several threads may ask for the sender first at the same moment: call_once lets one
// build it while the others wait. If building throws, the flag stays unset and the next call tries
// again.
transfer::TranscriptChunkSender& Dispatcher::transcript_chunks() {
  std::call_once(chunks_once_, [this] {
    // The callback keeps `this` and uses events_, which is declared before chunks_ and so is
    // destroyed after it. The emit status is dropped because no caller is waiting for it.
    chunks_ = std::make_unique<transfer::TranscriptChunkSender>(
        transfer::backend_forwarder(),
        [this](const Json& payload) { static_cast<void>(events_.emit(kTranscriptChunkResultEvent, payload)); });
  });
  return *chunks_;
}

// The kind decides the thread. An unknown name returns before anything is moved, which lets
// invoke() still use both arguments.
bool Dispatcher::dispatch_command(shell::InvokeRequest& request, shell::InvokeResponder& responder) {
  const CommandInfo* info = find_command(request.command);
  if (info == nullptr) return false;
  if (info->kind == CommandKind::sync) {
    // The Call lives on the stack and ends with this block, so a sync handler that goes on in the
    // background must take what it needs out of it first.
    Call call{*info, std::move(request), std::move(responder), *this};
    run_command(call);
    return true;
  }
  // A task outlives this function, so the Call moves to the heap and the task's lambda shares
  // ownership of it.
  auto call = std::make_shared<Call>(Call{*info, std::move(request), std::move(responder), *this});
  if (info->kind == CommandKind::async_no_args) {
    // Whatever the page sent is dropped unread.
    call->request.body = Json::object();
    // No task has been started with the Call yet, so it can be changed here without a lock; after
    // the spawn below it belongs to the task.
    call->request.headers.clear();
  }
  // sync has already returned, so the else branch serves both async and async_no_args.
  if (info->kind == CommandKind::async_blocking) {
    runtime_.spawn_blocking([call] { run_command(*call); });
  } else {
    runtime_.spawn([call] { run_command(*call); });
  }
  // Means that the command was accepted, not that it succeeded: its failure reaches the page
  // through the responder.
  return true;
}

// Using the responder and the name after the call is valid only because false promises that
// neither was moved from.
void Dispatcher::invoke(shell::InvokeRequest request, shell::InvokeResponder responder) {
  if (!dispatch_command(request, responder)) responder.error(command_not_found_text(request.command));
}

// The hook holds a plain `this` and does not keep the dispatcher alive, unlike the one from
// owning_handler.
shell::InvokeHandler Dispatcher::handler() {
  return [this](shell::InvokeRequest request, shell::InvokeResponder responder) {
    invoke(std::move(request), std::move(responder));
  };
}

namespace {
// Copies of the handler share one dispatcher. Whichever thread drops the last copy runs the
// destructor and waits there for the tasks.
shell::InvokeHandler owning_handler(std::shared_ptr<Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](shell::InvokeRequest request, shell::InvokeResponder responder) {
    dispatcher->invoke(std::move(request), std::move(responder));
  };
}
}  // namespace

shell::InvokeHandler make_invoke_handler(AppHandle& app, RuntimeOptions options) {
  return owning_handler(std::make_shared<Dispatcher>(app, options));
}

// The dispatcher creates and owns its windowless handle here, so the sink is the one object the
// caller must keep alive.
shell::InvokeHandler make_invoke_handler(shell::EventSink& events, RuntimeOptions options) {
  return owning_handler(std::make_shared<Dispatcher>(events, options));
}

}  // namespace zuvor::commands
