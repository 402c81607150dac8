// The commands that drive the screen and audio-only recorders.
#include <chrono>
#include <variant>

#include "audio_only/recorder.h"
#include "capture/screen_still.h"
#include "capture_windows/host.h"
#include "capture_windows/recorder_windows.h"
#include "commands/call.h"
#include "commands/records.h"
#include "video/recorder.h"
#include "video/recovery.h"

namespace zuvor::commands::handlers {
namespace {

// How long a region recording's start waits for the region overlays to
// leave the screen: the X server takes a window off in a few milliseconds,
// and a window that never goes must not keep the recording from starting.
constexpr std::chrono::milliseconds kRegionOverlaysGone_ms{500};

// The region's overlays (outline and handles) leave the screen before the
// first frame, and the recorder controls move out of the region.
void clear_recorded_region(Call& call, const video::RegionScope& region) {
  // Comes before the host lookup, so the still is dropped even when there is no host and the
  // function returns early.
  capture::drop_selection_still();
  auto host = call.state<capture_windows::CaptureWindowsHost>("app");
  // Without a host there are no windows to clear. The function returns without answering the call,
  // because the caller goes on to start the recording and gives the answer itself.
  if (!host) return;
  // A plain widening to double with no scaling: a region of x 100, y 50, w 640, h 480 becomes
  // {100.0, 50.0, 640.0, 480.0}.
  const capture_windows::LogicalRect rect{double(region.x), double(region.y), double(region.w), double(region.h)};
  (void)(*host)->with_windows([&](capture_windows::WindowShell& shell) -> Status {
    // Given the time limit so that an overlay that stays on screen delays the start but does not
    // block it. The Status of the whole step is discarded for the same reason: tidying the screen
    // must not decide whether recording begins.
    capture_windows::clear_region_for_recording(shell, rect, kRegionOverlaysGone_ms);
    return {};
  });
}

}  // namespace

// Decodes its three arguments before it touches a window or the recorder, so a refused call has no
// side effects. `audioOptions` may be absent and then goes to the recorder as an empty optional.
void start_video_recording(Call& call) {
  const Args args = call.args();
  auto scope = args.required("scope", decode_video_scope_argument);
  if (!scope) return call.error(scope.error());
  auto with_audio = args.required("withAudio", decode_bool);
  if (!with_audio) return call.error(with_audio.error());
  auto options = args.optional("audioOptions", decode_audio_options_argument);
  if (!options) return call.error(options.error());
  // Fullscreen and window targets skip the clearing, and so does a region start while a recording
  // is already running: that request must not move the controls or take windows away under the
  // running one. The clearing has to come before start_video_recording, or the overlays could be
  // in the first frames.
  if (const auto* region = std::get_if<video::RegionScope>(&*scope);
      region != nullptr && !video::is_video_recording()) {
    clear_recorded_region(call, *region);
  }
  call.reply(video::start_video_recording(*scope, *with_audio, *options));
}

void stop_video_recording(Call& call) {
  // Stopping can block, so it is handed to answer_from_blocking. The lambda captures nothing and
  // returns an InvokeAnswer instead of using `call`, so it does not depend on this handler's
  // locals.
  answer_from_blocking(call, "stop recording task: ", [] {
    auto stopped = video::stop_windows_recording();
    if (!stopped) return shell::InvokeAnswer::of_error(stopped.error());
    return shell::InvokeAnswer::of_json(video::to_json(*stopped));
  });
}

void pause_video_recording(Call& call) { call.reply(video::pause_video_recording()); }

void resume_video_recording(Call& call) { call.reply(video::resume_video_recording()); }

void is_video_recording(Call& call) { call.json(video::is_video_recording()); }

void is_video_paused(Call& call) { call.json(video::video_paused.load()); }

// Wider than is_video_recording: it also covers audio-only recordings and saves that have not
// finished. After a stop with one save in flight, both recorder checks are false but the counter
// is 1, so the answer is still true.
void is_recording_active(Call& call) {
  call.json(video::is_video_recording() || audio_only::is_audio_only_recording() || video::saves_in_flight.load() != 0);
}

void set_recording_share_id(Call& call) {
  auto share_id = call.args().required("shareId", decode_string);
  if (!share_id) return call.error(share_id.error());
  call.reply(video::set_recording_share_id(*share_id));
}

void recording_capabilities(Call& call) { call.json(recording_capabilities_json()); }

// The options are required here, whereas start_video_recording accepts a call without them.
void start_audio_only_recording(Call& call) {
  auto audio = call.args().required("audio", decode_audio_options_argument);
  if (!audio) return call.error(audio.error());
  call.reply(audio_only::start_audio_only_recording(*audio));
}

// The stop runs directly in the handler, not through answer_from_blocking as the video stop does,
// so the handler is occupied until the recorder has stopped.
void stop_audio_only_recording(Call& call) {
  auto stopped = audio_only::stop_audio_only_recording();
  if (!stopped) return call.error(stopped.error());
  call.json(audio_only::to_json(*stopped));
}

void pause_audio_only_recording(Call& call) { call.reply(audio_only::pause_audio_only_recording()); }

void resume_audio_only_recording(Call& call) { call.reply(audio_only::resume_audio_only_recording()); }

void is_audio_only_recording(Call& call) { call.json(audio_only::is_audio_only_recording()); }

void is_audio_only_paused(Call& call) { call.json(audio_only::is_audio_only_paused()); }

// Has three outcomes: an error, null when there was nothing to recover, and the recovered
// recording as JSON. The directory is settled first, so a failure there is answered at once and no
// blocking task is started.
void get_recording_recovery(Call& call) {
  auto dir = video::ensure_app_data_dir();
  if (!dir) return call.error(dir.error());
  // `dir` is copied into the lambda, so the task has its own path and does not refer to the
  // handler's local result.
  answer_from_blocking(call, "recording recovery task: ", [dir = *dir] {
    auto recovered = video::recover_recordings_task(dir);
    if (!recovered) return shell::InvokeAnswer::of_error(recovered.error());
    // The outer result says whether recovery ran, the inner optional whether it found something.
    // An empty inner value is success, hence null, and the double dereference below is valid only
    // after both tests.
    if (!*recovered) return shell::InvokeAnswer::of_json(Json(nullptr));
    return shell::InvokeAnswer::of_json(video::to_json(**recovered));
  });
}

void get_unrecoverable_recording_notice(Call& call) {
  auto dir = video::ensure_app_data_dir();
  if (!dir) return call.error(dir.error());
  auto notice = video::take_unrecoverable_notice(*dir);
  // No notice is the ordinary case and answers null, so a page can tell it apart from a failed
  // directory lookup, which is an error.
  call.json(notice ? video::to_json(*notice) : Json(nullptr));
}

// No live segments are cut on this platform: both segment commands check
// their arguments and answer an empty list.
void drain_recording_video_segments(Call& call) {
  auto duration = call.args().required("segmentDurationMs", decode_u64);
  if (!duration) return call.error(duration.error());
  call.json(Json::array());
}

void extract_video_segments_from_recording(Call& call) {
  const Args args = call.args();
  auto path = args.required("filePath", decode_string);
  if (!path) return call.error(path.error());
  auto segment = args.required("segmentDurationMs", decode_u64);
  if (!segment) return call.error(segment.error());
  auto duration = args.required("durationMs", decode_u64);
  if (!duration) return call.error(duration.error());
  call.json(Json::array());
}

}  // namespace zuvor::commands::handlers
