/*
 * Runs one screen recording at a time, from start through pause to a finished file. A start fills
 * a mutex-guarded slot with a session: the capture, its frame handler, an optional audio thread
 * and a pump thread that share the handler and the audio queue. A stop moves the session out of
 * the slot under the lock and does the slow finishing outside it, while a counter keeps new starts
 * refused. A breadcrumb file is written once capture runs and removed when a stop succeeds, so
 * that an interrupted recording can be found again. The pause flag lives outside the session and
 * is changed under the slot lock.
 */
#include "video/recorder.h"

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <system_error>

#include "audio_mix/recording_audio.h"
#include "platform/audio/audio_host.h"
#include "platform/capture_session/capture_session.h"
#include "platform/display/x11_display.h"
#include "support/file_io.h"
#include "support/owned_thread.h"
#include "support/poison.h"
#include "telemetry/telemetry.h"
#include "video/active_recording.h"
#include "video/frame_handler.h"
#include "video/pending_breadcrumbs.h"
#include "video/remux.h"

namespace zuvor::video {

namespace fs = std::filesystem;
using platform::capture::CaptureSession;
using platform::capture::LockedHandler;

namespace {

// Below this a recording holds hardly more than its headers.
constexpr std::uint64_t kTinyOutput_bytes = 8192;

using telemetry::report_failure;

// A null queue means that no audio thread was kept; stop and format are then empty too.
struct AudioCaptureGuard {
  std::shared_ptr<audio_mix::RecordingAudioQueue> queue;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<RecordingAudioFormat> format;
  OwnedThread<void> thread;

  // Raises the flag before the join, which would otherwise wait for a thread nobody told to end. A
  // second call does nothing, and after stop_capture_session has joined the thread it just lets go
  // of the queue.
  void release() {
    if (queue && thread.joinable()) {
      stop->store(true);
      (void)thread.join();
    }
    queue.reset();
  }
};

// The pump gets two stop signals: the shared flag and the thread's stop token. The flag is set
// first, so a pump woken by the token already finds it raised.
struct PumpGuard {
  std::shared_ptr<std::atomic<bool>> stop;
  OwnedThread<void> thread;
  void release() {
    stop->store(true);
    thread.request_stop();
    if (thread.joinable()) (void)thread.join();
  }
};

// What a stop needs to finish one recording. It is movable, because a start builds it locally and
// moves it into the slot, and a stop moves it out again.
struct RecordingSession {
  fs::path output_path;
  fs::path breadcrumb_path;
  std::unique_ptr<CaptureSession> capture;
  // Shared with the pump thread, so the handler outlives whichever of the two lets go first.
  std::shared_ptr<LockedHandler> handler;
  // Taken once the capture is running, so it is later than the start time in the file name and the
  // breadcrumb.
  std::chrono::system_clock::time_point started_at;
  AudioCaptureGuard audio;
  std::optional<PumpGuard> pump;
};

// The static is built on first use. Locking yields a result that can fail, and the optional inside
// is empty when nothing records.
PoisonMutex<std::optional<RecordingSession>>& session_slot() {
  static PoisonMutex<std::optional<RecordingSession>> slot;
  return slot;
}

// Takes one off saves_in_flight on every way out of a stop.
struct SaveInFlight {
  SaveInFlight() { saves_in_flight.fetch_add(1); }
  ~SaveInFlight() { saves_in_flight.fetch_sub(1); }
  // A copy would take two off the count for the one that was added.
  SaveInFlight(const SaveInFlight&) = delete;
  SaveInFlight& operator=(const SaveInFlight&) = delete;
};

// A breadcrumb still under the fixed name belongs to an earlier recording
// that crashed or whose stop failed, which recovery has not offered yet. It
// goes into the pending folder, where recovery still finds it, and the name
// is free for this recording.
Status keep_earlier_breadcrumb(const fs::path& dir) {
  // The callback gives the start time stored in the old breadcrumb, or nothing when its bytes do
  // not decode.
  return keep_breadcrumb_pending(dir, kRecordingStateFile, [](std::string_view bytes) -> std::optional<u128> {
    auto state = decode_persisted_state(bytes);
    if (!state) return std::nullopt;
    return state->started_at_ms;
  });
}

// The window scope is tested first, so a window target is reported as a window even if it has a
// crop. A 640x480 crop at 100,50 reads "region 640x480 at monitor px 100,50"; the other two cases
// give the target's full size.
Status capture_start_failure(const VideoScope& scope, const ResolvedCaptureTarget& target, const std::string& detail) {
  const std::string size = std::to_string(target.width) + "x" + std::to_string(target.height);
  if (const auto* window = std::get_if<WindowScope>(&scope))
    return report_failure("windows_start_capture_window",
                          "start capture (hwnd=" + std::to_string(window->window_id) + ", " + size + "): " + detail);
  if (target.crop)
    return report_failure("windows_start_capture_region",
                          "start capture (region " + std::to_string(target.crop->width) + "x" +
                              std::to_string(target.crop->height) + " at monitor px " + std::to_string(target.crop->x) +
                              "," + std::to_string(target.crop->y) + "): " + detail);
  return report_failure("windows_start_capture_fullscreen", "start capture (" + size + "): " + detail);
}

// The caller holds the slot lock. The slot is filled as the last step, so every early return
// leaves it empty, and each failure has to undo what was started before it.
Status start_locked(std::optional<RecordingSession>& slot, const fs::path& dir, const VideoScope& scope,
                    const RecordingAudioOptions& options) {
  if (slot) return fail(std::string(kAlreadyRecordingError));
  // During a save the slot is already empty, so the check above would let a start through. The
  // finishing stop would then remove the new recording's breadcrumb and clear its output path and
  // pause flag.
  if (saves_in_flight.load() != 0) return fail(std::string(kSaveInFlightError));
  audio_mix::mixer_drop_reported.store(false);
  audio_mix::queue_drop_reported.store(false);
  const fs::path breadcrumb = dir / kRecordingStateFile;
  // This has to come before the new breadcrumb is written, which uses the same name and would
  // replace the old one.
  if (auto kept = keep_earlier_breadcrumb(dir); !kept)
    return report_failure("windows_start_keep_breadcrumb", "keep interrupted recording: " + kept.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that already exists leaves ec clear, so only a real failure ends the start here.
  if (ec) return report_failure("windows_start_mkdir_appdata", "create app data dir: " + ec.message());
  fs::create_directories(dir / kRecordingsFolder, ec);
  if (ec) return report_failure("windows_start_mkdir_recordings", "create recordings dir: " + ec.message());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast to an unsigned type, where a negative time would turn into a huge
  // number.
  if (since_epoch.count() < 0) return report_failure("windows_start_clock", "system clock is before the Unix epoch");
  const u128 started_ms = static_cast<u128>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  // The same number goes into the breadcrumb: a start at 1700000000000 ms gives
  // zuvor-1700000000000.mp4.
  const fs::path output = dir / kRecordingsFolder / ("zuvor-" + to_decimal(started_ms) + ".mp4");

  AudioCaptureGuard audio;
  if (options.has_audio()) {
    auto queue = std::make_shared<audio_mix::RecordingAudioQueue>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<audio_mix::AudioFormatReport> promise;
    auto report_future = promise.get_future();
    audio_mix::RecordingAudioThreadInputs inputs{
        options.microphone, options.computer, options.mic_device_id, queue, stop, std::move(promise)};
    // The lambda is mutable because it moves the inputs, with the promise in them, on into the
    // thread function.
    OwnedThread<void> thread([inputs = std::move(inputs)]() mutable {
      audio_mix::recording_audio_thread(platform::audio::default_host(), std::move(inputs));
    });
    std::optional<audio_mix::AudioFormatReport> got;
    std::string closed_text;
    try {
      // Blocks until the thread reports a format, no audio or an error text. If the thread drops
      // its promise unset, get() throws future_error, which becomes an error text below.
      got = report_future.get();
    } catch (const std::future_error&) {
      closed_text = "the audio thread ended before it reported";
    }
    // The guard is filled only for a real format. With no audio it stays empty and the recording
    // goes on as video alone.
    if (got && std::holds_alternative<RecordingAudioFormat>(*got)) {
      audio.queue = queue;
      audio.stop = stop;
      audio.format = std::get<RecordingAudioFormat>(*got);
      audio.thread = std::move(thread);
    } else if (got && std::holds_alternative<audio_mix::NoAudio>(*got)) {
      (void)thread.join();
    } else {
      stop->store(true);
      (void)thread.join();
      // The other two kinds of report are ruled out by now, so a report that did arrive holds the
      // error text.
      const std::string text = got ? std::get<std::string>(*got) : "audio start failed: " + closed_text;
      return report_failure("windows_start_audio", "audio capture: " + text);
    }
  }

  // From here on the audio thread may be running, so each failure releases it before returning.
  // The display is needed just to resolve the target and is closed before the capture starts.
  auto display = platform::display::X11Display::open();
  if (!display) {
    audio.release();
    return report_failure("windows_start_display", "open display: " + display.error());
  }
  TargetDesktop desktop{**display, **display};
  auto target = resolve_capture_target(desktop, scope);
  display->reset();
  if (!target) {
    audio.release();
    return fail(target.error());
  }

  // Set before the capture opens, so a failed open has to clear it again.
  set_active_recording_output(output);
  // Without audio the queue is null and the format empty.
  CaptureHandlerSettings handler_settings{output,        audio.queue,    audio.format,
                                          target->width, target->height, target->crop};
  platform::capture::SessionSettings session_settings;
  session_settings.item = target->item;
  // The factory holds its own copy of the settings. An error from creating the handler is passed
  // back through it for the session to report.
  auto capture = CaptureSession::start(
      session_settings, [handler_settings]() -> Result<std::unique_ptr<platform::capture::FrameHandler>> {
        auto handler = CaptureHandler::create(handler_settings);
        if (!handler) return fail(handler.error());
        return std::unique_ptr<platform::capture::FrameHandler>(std::move(*handler));
      });
  if (!capture) {
    audio.release();
    clear_active_recording_output();
    return capture_start_failure(scope, *target, capture.error());
  }

  telemetry::add_breadcrumb("windows_recording_started", telemetry::Level::info,
                            "WGC session opened: scope=" + std::string(scope_kind(scope)) + " " +
                                std::to_string(target->width) + "x" + std::to_string(target->height) +
                                " audio=" + (options.has_audio() ? "true" : "false"));
  // Written after the capture has opened, so a start that fails earlier leaves no breadcrumb for a
  // recording that never ran. The share id is empty until set_recording_share_id fills it.
  PersistedState state{path_text(output), started_ms, options.has_audio(), std::nullopt};
  (void)write_file_atomically(breadcrumb, encode_persisted_state(state));
  // A stop that fails leaves this flag as it was, so a new recording must clear it or could begin
  // paused.
  video_paused.store(false);

  RecordingSession session;
  session.output_path = output;
  session.breadcrumb_path = breadcrumb;
  // Fetched before the capture is moved away on the next line, after which the pointer is null.
  session.handler = (*capture)->handler();
  session.capture = std::move(*capture);
  // The pump runs with or without audio: it also keeps a still screen's
  // video going until the stop.
  {
    PumpGuard pump{std::make_shared<std::atomic<bool>>(false), {}};
    // The thread captures shared pointers and not the session, whose address changes when it is
    // moved into the slot.
    pump.thread = OwnedThread<void>([stop = pump.stop, handler = session.handler, queue = audio.queue](
                                        std::stop_token wake) { recording_pump_thread(stop, handler, queue, wake); });
    session.pump.emplace(std::move(pump));
  }
  // Moved only after the pump has copied audio.queue; done earlier, the pump would get a null
  // queue.
  session.audio = std::move(audio);
  session.started_at = std::chrono::system_clock::now();
  slot.emplace(std::move(session));
  return {};
}

// Expects the pump to have been released already. Audio ends first, then the handler closes the
// file, then the capture stops. A failed close does not skip the capture stop.
Status stop_capture_session(RecordingSession& session) {
  if (session.audio.queue) {
    session.audio.stop->store(true);
    if (session.audio.thread.joinable()) (void)session.audio.thread.join();
  }
  std::optional<std::string> finalize_error;
  {
    // The capture is still open here, so closing needs the handler's lock. The lock is dropped
    // before the capture stop, so a frame waiting for it is not held up through that stop.
    auto guard = session.handler->lock();
    if (auto closed = session.handler->get().on_closed(); !closed) {
      finalize_error = "finalize fragmented MP4: " + closed.error();
      telemetry::capture_failure("windows_stop_finalize", *finalize_error, telemetry::Level::error);
    }
  }
  std::optional<std::string> stop_error;
  if (auto stopped = session.capture->stop(); !stopped) {
    stop_error = "stop capture: " + stopped.error();
    telemetry::capture_failure("windows_stop_capture", *stop_error, telemetry::Level::error);
  }
  // When both steps failed, the caller gets the finalize error; the stop error has already gone to
  // telemetry.
  if (finalize_error) return fail(*finalize_error);
  if (stop_error) return fail(*stop_error);
  return {};
}

}  // namespace

// The lock is held for the whole start, including the wait for the audio report, so a stop or a
// pause called meanwhile waits for the outcome.
Status start_windows_recording(const fs::path& app_data_dir, const VideoScope& scope,
                               const RecordingAudioOptions& options) {
  auto slot = session_slot().lock();
  if (!slot) return report_failure("windows_start_lock", slot.error());
  return start_locked(**slot, app_data_dir, scope, options);
}

Status start_video_recording(const VideoScope& scope, bool with_audio,
                             const std::optional<RecordingAudioOptions>& audio_options) {
  auto dir = ensure_app_data_dir();
  if (!dir) return fail(dir.error());
  // with_audio counts only when audio_options is empty; otherwise the given options replace it
  // entirely.
  RecordingAudioOptions options = audio_options.value_or(RecordingAudioOptions{with_audio, false, std::nullopt, false});
  return start_windows_recording(*dir, scope, options);
}

// A failure before the breadcrumb is removed leaves it and the file on disk for recovery. Only a
// take without a single video sample deletes both.
Result<StoppedRecording> stop_windows_recording() {
  std::optional<RecordingSession> taken;
  // Declared outside the locked block so that the count stays raised through the finish and the
  // remux.
  std::optional<SaveInFlight> saving;
  {
    auto slot = session_slot().lock();
    if (!slot) return report_failure("windows_stop_lock", slot.error());
    if (!**slot) return fail(std::string(kNotRecordingError));
    // Moving from an optional leaves it holding a moved-from session, so the reset after it is
    // what marks the slot as free.
    taken = std::move(**slot);
    (*slot)->reset();
    // Raised while the lock is still held, so no start can find both an empty slot and a count of
    // zero.
    saving.emplace();
  }
  RecordingSession& session = *taken;
  const auto stop_began = std::chrono::steady_clock::now();
  // The pump ends before the file is closed, so it cannot work on a handler that has been
  // finalized.
  if (session.pump) session.pump->release();
  if (auto stopped = stop_capture_session(session); !stopped) {
    session.audio.release();
    clear_active_recording_output();
    return fail(stopped.error());
  }
  std::uint64_t written = 0;
  std::optional<std::chrono::milliseconds> written_duration;
  {
    auto guard = session.handler->lock();
    // Read after the close, so the count and the duration describe the finished file.
    written = capture_handler(*session.handler).video_samples_written();
    written_duration = capture_handler(*session.handler).written_duration();
  }
  std::error_code ec;
  if (written == 0) {
    // Nothing playable was written (no frame reached the file, so no audio
    // either): the file and its breadcrumb go, and the stop says so.
    fs::remove(session.output_path, ec);
    fs::remove(session.breadcrumb_path, ec);
    clear_active_recording_output();
    video_paused.store(false);
    session.audio.release();
    return fail(std::string(kNoFramesCapturedError));
  }
  const auto remux_began = std::chrono::steady_clock::now();
  // A failed remux does not fail the stop: the fragmented file is kept, and its size is what gets
  // reported.
  if (auto remuxed = remux_to_progressive_mp4(session.output_path); !remuxed)
    telemetry::capture_failure("windows_stop_remux", "keeping fragmented MP4, remux failed: " + remuxed.error(),
                               telemetry::Level::warning);
  const auto stop_ended = std::chrono::steady_clock::now();
  const auto size = fs::file_size(session.output_path, ec);
  if (ec) {
    const std::string error = "stat output file: " + ec.message();
    telemetry::capture_failure("windows_stop_stat_output", error + " (path=" + path_text(session.output_path) + ")",
                               telemetry::Level::error);
    session.audio.release();
    clear_active_recording_output();
    return fail(error);
  }
  // The length is how long the file plays. The wall clock from the start
  // would add the wait for the first frame and the stop itself (the finish
  // and the remux, seconds for a long take on a busy machine); it stands in
  // only when no video time is known.
  const auto elapsed = std::chrono::system_clock::now() - session.started_at;
  // Without a video time, a clock set back during the take could make elapsed negative: started at
  // 10:00:05 and stopped at 10:00:00 gives 0, not a wrapped unsigned value.
  const std::uint64_t duration_ms = written_duration ? static_cast<std::uint64_t>(written_duration->count())
                                    : elapsed.count() < 0
                                        ? 0
                                        : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Reported, yet the stop still succeeds: 8191 bytes is reported, 8192 is not.
  if (size < kTinyOutput_bytes)
    telemetry::capture_failure("windows_stop_tiny_output",
                               "Recording stopped OK but output is " + std::to_string(size) + " bytes after " +
                                   std::to_string(duration_ms) + "ms (path=" + path_text(session.output_path) + ")",
                               telemetry::Level::error);
  // Removed only once the file is finished and measured, so a crash before this point still leaves
  // recovery its breadcrumb.
  fs::remove(session.breadcrumb_path, ec);
  clear_active_recording_output();
  video_paused.store(false);
  session.audio.release();
  {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::cerr << "[capture] recording stopped: file finished in "
              << duration_cast<milliseconds>(remux_began - stop_began).count() << " ms, remux "
              << duration_cast<milliseconds>(stop_ended - remux_began).count() << " ms, " << size << " bytes, "
              << duration_ms << " ms\n";
  }
  return StoppedRecording{path_text(session.output_path), size, duration_ms, {}, std::nullopt};
}

Result<StoppedRecording> stop_video_recording() { return stop_windows_recording(); }

namespace {
// Holding the slot lock ties the flag to a live session. Pausing twice succeeds and changes
// nothing.
Status set_paused(bool paused) {
  auto slot = session_slot().lock();
  if (!slot) return fail(slot.error());
  if (!**slot) return fail(std::string(kNotRecordingError));
  video_paused.store(paused);
  return {};
}
}  // namespace

Status pause_video_recording() { return set_paused(true); }
Status resume_video_recording() { return set_paused(false); }

// False as soon as a stop has emptied the slot, even while the file is still being saved, and
// false when the lock reports an error.
bool is_video_recording() {
  auto slot = session_slot().lock();
  return slot && (*slot)->has_value();
}

// Reads the flag without the slot lock, so it does not wait for a start in progress.
bool is_video_paused() { return video_paused.load(); }

// Rewrites the breadcrumb with the new id and keeps its other fields. The slot lock is held from
// read to write; without it a stop could delete the breadcrumb in between, and the write would
// bring it back for a finished recording.
Status set_recording_share_id(const std::string& share_id) {
  auto slot = session_slot().lock();
  if (!slot) return fail(slot.error());
  if (!**slot) return fail(std::string(kNoActiveRecordingError));
  // This reference points into the slot and holds only while the lock does.
  const fs::path& path = (**slot)->breadcrumb_path;
  auto bytes = read_file(path);
  if (!bytes) return fail("read recording state", bytes.error());
  auto state = decode_persisted_state(*bytes);
  if (!state) return fail("parse recording state", state.error());
  state->share_id = share_id;
  std::string encoded;
  try {
    // Encoding can throw, and the catch turns that into the same kind of error as the other steps,
    // with the breadcrumb on disk untouched.
    encoded = encode_persisted_state(*state);
  } catch (const std::exception& e) {
    return fail("serialize recording state", e.what());
  }
  // A crash while the share id is stored leaves the old breadcrumb or the
  // new one, never a torn one that recovery would discard.
  if (auto written = write_file_atomically(path, encoded); !written)
    return fail("write recording state", written.error());
  return {};
}

}  // namespace zuvor::video
