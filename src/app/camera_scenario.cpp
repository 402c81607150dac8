/*
 * Runs one scripted camera-overlay recording and has the result analysed. The scenario runs step
 * by step on the calling thread; window work goes through on_main, which posts it to the main
 * thread and waits on a shared FirstValue slot, while the overlay page's camera reports arrive
 * through a slot of the same kind. Passed steps are appended to the caller's checks, and the first
 * failing step ends the run with its text. Between the engine's start and stop, moments are noted
 * in a timeline, from which the frame times for the closing analysis are worked out. The stop
 * token goes into every wait made here, so a stop request ends the wait and comes back as
 * kStoppedError.
 */
#include "app/camera_scenario.h"

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "app/main_visibility.h"
#include "capture/listing.h"
#include "capture_windows/recorder_windows.h"
#include "capture_windows/shell_windows.h"
#include "commands/events.h"
#include "commands/records.h"
#include "support/primary.h"
#include "support/stop_wait.h"
#include "validation/camera_scenario_rules.h"
#include "validation/recording_analysis.h"
#include "video/recorder.h"

namespace zuvor::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using validation::make_passed_check;
using validation::ValidationCheck;

namespace {

// The pauses of the scenario's timetable: long enough for a frame of each
// phase to be recorded well inside it, short enough for a run of seconds.
constexpr std::chrono::milliseconds kAfterStartPause_ms{700};
// With the 700 ms above, the six pauses add up to 7.5 s of recording. Waiting for the overlay's
// camera comes on top, at most kCameraStreamWait_ms for each of the two shows.
constexpr std::chrono::milliseconds kOverlayShownPause_ms{2300};
constexpr std::chrono::milliseconds kOverlayHiddenPause_ms{1200};
constexpr std::chrono::milliseconds kOverlayShownAgainPause_ms{2300};
// No timeline span is noted for this pause or the next; they only give the recording time with the
// main window shown and then hidden.
constexpr std::chrono::milliseconds kMainShownPause_ms{500};
constexpr std::chrono::milliseconds kMainHiddenPause_ms{500};

// The name is fixed, so a second run into the same artifact directory replaces the earlier copy.
constexpr std::string_view kCopiedRecordingName = "camera-toggle-region-with-mic.mov";
constexpr std::string_view kAppDataDirName = "app-data";
constexpr std::string_view kMainLabel = "main";

// The first value handed to it, a closed sender, a stop or a deadline,
// whichever comes first. Senders may outlive the receiver: what they send
// then is dropped with the slot.
template <class T>
class FirstValue {
 public:
  // The first value wins: a later one, or one sent after close(), is dropped without an error. So
  // a "stream-error" that follows a "stream-ready" does not change the outcome.
  void send(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_ || closed_) return;
      value_.emplace(std::move(value));
    }
    // Notified after the lock is released, so that the woken thread does not at once block on
    // mutex_ again.
    woken_.notify_all();
  }
  // Closing does not discard a value already sent: receive() still returns it. SlotSender relies
  // on this, because it closes the slot after every task, also after one that has sent its answer.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    woken_.notify_all();
  }
  // The value; nothing when closed, stopped or past the deadline.
  std::optional<T> receive(const std::stop_token& stop, std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also checked before the first sleep, so a value sent or a slot closed before receive() was
    // called is not missed.
    auto ready = [&] { return value_.has_value() || closed_; };
    if (deadline) {
      woken_.wait_until(lock, stop, *deadline, ready);
    } else {
      woken_.wait(lock, stop, ready);
    }
    // A value that is there is returned even if a stop came at the same time. The optional stays
    // engaged after the move, with a moved-from value inside, so receive() is meant to be called
    // once for each slot.
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::optional<T> value_;  // guarded by mutex_
  bool closed_ = false;     // guarded by mutex_
};

// Closes the slot when the posted task is destroyed, run or not.
template <class T>
class SlotSender {
 public:
  explicit SlotSender(std::shared_ptr<FirstValue<T>> slot) : slot_(std::move(slot)) {}
  // Moving leaves slot_ null in the source, so destroying the moved-from sender does not close the
  // slot while the task still holds the live one. For the same reason send() must not be called on
  // a moved-from sender.
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&&) noexcept = default;
  // With copies, the first one destroyed would close the slot and the answer of another would be
  // dropped.
  SlotSender(const SlotSender&) = delete;
  SlotSender& operator=(const SlotSender&) = delete;
  ~SlotSender() {
    if (slot_) slot_->close();
  }
  void send(T value) { slot_->send(std::move(value)); }

 private:
  std::shared_ptr<FirstValue<T>> slot_;
};

// Runs `work` on the main thread and waits for it, unless the run is
// stopped first: the thread that stops the run may be the main thread
// itself, waiting to join it.
template <class T>
Result<T> on_main(shell::App& app, const std::stop_token& stop, std::function<Result<T>(shell::App&)> work) {
  // Tested before anything else, so after a stop request no new work is posted or run, not even on
  // the main thread itself.
  if (stop.stop_requested()) return fail(std::string(kStoppedError));
  // On the main thread the work is run in place: a posted task could not start while this thread
  // sat waiting for it.
  if (app.main_thread().is_current()) return work(app);
  // Shared, because a stop can end the wait while the task is still queued; the task then sends
  // into a slot it keeps alive itself. `work` can therefore run after this function has returned,
  // so it must capture by value or refer only to what outlives the task, as `app` must.
  auto slot = std::make_shared<FirstValue<Result<T>>>();
  SlotSender<Result<T>> sender(slot);
  Status posted = app.main_thread().post(
      [&app, work = std::move(work), sender = std::move(sender)]() mutable { sender.send(work(app)); });
  if (!posted) return fail("run_on_main_thread", posted.error());
  auto answer = slot->receive(stop, std::nullopt);
  // The answer is looked at before the stop, so work that did finish is reported with its own
  // result. With no answer and no stop, the slot was closed by a task destroyed without running.
  if (answer) return std::move(*answer);
  if (stop.stop_requested()) return fail(std::string(kStoppedError));
  return fail("main thread dropped sender", "receiving on a closed channel");
}

// Adapts work that has no value to on_main, which needs one to carry: success travels as true and
// is dropped here, and an error keeps its text.
Status on_main_status(shell::App& app, const std::stop_token& stop, std::function<Status(shell::App&)> work) {
  auto done = on_main<bool>(app, stop, [work = std::move(work)](shell::App& a) -> Result<bool> {
    if (auto status = work(a); !status) return fail(status.error());
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

// Turns an interrupted wait into an error, so that a stop leaves the scenario by the same path as
// a failed step.
Status pause(std::chrono::milliseconds period, const std::stop_token& stop) {
  if (!wait_unless_stopped(period, stop)) return fail(std::string(kStoppedError));
  return {};
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

Json visible_details(bool visible) { return Json{{"visible", visible}}; }

Json monitor_json(const capture::MonitorInfo& monitor) {
  Json json = Json::object();
  json["id"] = monitor.id;
  json["name"] = monitor.name;
  json["x"] = monitor.x;
  json["y"] = monitor.y;
  json["width"] = monitor.width;
  json["height"] = monitor.height;
  json["scale_factor"] = monitor.scale_factor;
  json["is_primary"] = monitor.is_primary;
  return json;
}

// The ShellWindows adapter is made inside the task, so it is used on the main thread and lives
// only for this one call.
Status show_overlay(shell::App& app, const std::stop_token& stop) {
  return on_main_status(app, stop, [](shell::App& a) {
    capture_windows::ShellWindows windows(a);
    return capture_windows::show_camera_overlay_window(windows);
  });
}

Status hide_overlay(shell::App& app, const std::stop_token& stop) {
  return on_main_status(app, stop, [](shell::App& a) {
    capture_windows::ShellWindows windows(a);
    return capture_windows::hide_camera_overlay_window(windows);
  });
}

std::string permission_text(commands::PermissionStatus status) {
  return std::string(commands::permission_status_wire_text(status));
}

// Seconds since the recording started.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

Status set_main_visibility_and_confirm(shell::App& app, bool visible, const std::stop_token& stop) {
  // Look-up, change and read-back are one main-thread task, not three. The read-back matters
  // because a call that reports success need not have changed what is visible.
  auto seen = on_main<bool>(app, stop, [visible](shell::App& a) -> Result<bool> {
    if (a.window(kMainLabel) == nullptr) return fail("main window not available");
    if (auto changed = set_main_window_visible(a, visible); !changed) return fail(changed.error());
    return is_main_window_visible(a);
  });
  if (!seen) return fail(seen.error());
  if (*seen != visible) return fail("main visible=" + bool_text(*seen) + ", expected " + bool_text(visible));
  return {};
}

Status focus_main_window_for_validation(shell::App& app, const std::stop_token& stop) {
  return on_main_status(app, stop, [](shell::App& a) -> Status {
    // Looked up inside the task and not kept, so the pointer is not used outside the main thread.
    shell::Window* main = a.window(kMainLabel);
    if (main == nullptr) return fail("main window not available");
    return main->set_focus();
  });
}

Result<LogicalOverlaySize> probe_camera_overlay_window(shell::App& app, const std::stop_token& stop) {
  return on_main<LogicalOverlaySize>(app, stop, [](shell::App& a) -> Result<LogicalOverlaySize> {
    shell::Window* overlay = a.window(capture_windows::kCameraOverlayLabel);
    if (overlay == nullptr) return fail("camera-overlay window not available");
    auto monitor = overlay->primary_monitor();
    if (!monitor) return fail(monitor.error());
    // The scale is that of the primary monitor; with no such monitor, or a scale of zero or less,
    // it is 1.0, which also keeps the division below valid. A width of 400 at scale 2 gives 200.
    const double scale = *monitor && (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
    // The bubble has no frame: its outer size is its inner size.
    auto size = overlay->inner_size();
    if (!size) return fail(size.error());
    return LogicalOverlaySize{size->width / scale, size->height / scale};
  });
}

Result<Json> await_camera_overlay_stream(shell::App& app, const std::function<Status()>& show,
                                         std::chrono::milliseconds limit, const std::stop_token& stop) {
  // Shared with both listeners, and new for each call, so a report left over from the first show
  // cannot be taken for the answer to the second.
  auto outcome = std::make_shared<FirstValue<Result<Json>>>();
  shell::AppEventListeners& listeners = app.page_event_listeners();
  // In place before the show, so that a report the page sends while the
  // window is still being shown is not lost.
  const std::uint64_t ready = listeners.listen(std::string(commands::kCameraStreamReadyEvent),
                                               [outcome](const Json& payload) { outcome->send(payload); });
  const std::uint64_t error =
      listeners.listen(std::string(commands::kCameraStreamErrorEvent),
                       [outcome](const Json& payload) { outcome->send(fail(validation::stream_error_text(payload))); });
  // Removes both listeners on every return below, the failed show and the stop included.
  struct Unlisten {
    shell::AppEventListeners& listeners;
    std::uint64_t ready, error;
    ~Unlisten() {
      listeners.unlisten(ready);
      listeners.unlisten(error);
    }
  } unlisten{listeners, ready, error};

  if (auto shown = show(); !shown) return fail(shown.error());
  // The limit is counted from the end of show(), so time spent waiting for the main thread to show
  // the window does not use up the camera's share.
  auto received = outcome->receive(stop, Clock::now() + limit);
  if (received) return std::move(*received);
  if (stop.stop_requested()) return fail(std::string(kStoppedError));
  return fail("camera overlay did not report a ready stream within 6s");
}

ScenarioEngine process_scenario_engine() {
  ScenarioEngine engine;
  engine.monitors = [] { return capture::enumerate_monitors(); };
  engine.start = [](const fs::path& dir, const video::VideoScope& scope, const video::RecordingAudioOptions& audio) {
    return video::start_windows_recording(dir, scope, audio);
  };
  engine.stop = [] { return video::stop_windows_recording(); };
  return engine;
}

Status run_camera_overlay_scenario(shell::App& app, const fs::path& artifact_dir, std::vector<ValidationCheck>& checks,
                                   const std::stop_token& stop, const ScenarioEngine& engine) {
  // 1
  std::error_code ec;
  fs::create_directories(artifact_dir, ec);
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is not an error.
  if (ec) return fail("create artifact dir", ec.message());
  // 2
  if (auto shown = set_main_visibility_and_confirm(app, true, stop); !shown) return shown;
  if (auto focused = focus_main_window_for_validation(app, stop); !focused) return focused;
  checks.push_back(make_passed_check(
      "focus_zuvor_app_for_screen_recording_prompt",
      Json{{"reason", "macOS only shows the Screen Recording TCC prompt reliably for a visible foreground app."},
           {"visible", true}}));
  // 3: nothing to ask on this desktop; the answer comes at once.
  checks.push_back(make_passed_check(
      "screen_recording_permission",
      Json{{"note",
            "If this was just granted, macOS may require quitting and rerunning the validator before ScreenCaptureKit "
            "sees the grant."},
           {"status", permission_text(commands::PermissionStatus::unsupported)}}));
  // 4
  auto monitors = engine.monitors();
  if (!monitors) return fail("list monitors", capture::capture_error_display(monitors.error()));
  const auto primary_index =
      primary_monitor_index(*monitors, [](const capture::MonitorInfo& m) { return m.is_primary; });
  // Index 0 is a valid answer, so the test is whether there is an index, not what it is.
  if (!primary_index) return fail("no primary monitor returned");
  // Points into `monitors`, which must stay alive and unchanged while the pointer is used.
  const capture::MonitorInfo* primary = &(*monitors)[*primary_index];
  const validation::SelectedRegion region =
      validation::centred_region(primary->x, primary->y, primary->width, primary->height);
  checks.push_back(make_passed_check("select_region", Json{{"monitor", monitor_json(*primary)},
                                                           {"selected_region", validation::region_json(region)}}));
  // 5
  const fs::path data_dir = artifact_dir / kAppDataDirName;
  // Handed to engine.start as the recording's directory, so the original file lies under the
  // artifact directory, beside the copy made in step 27.
  fs::create_directories(data_dir, ec);
  if (ec) return fail("create app data dir", ec.message());
  const video::VideoScope scope = video::RegionScope{region.x, region.y, region.w, region.h};
  // 6: the main window was shown and focused in step 2.
  checks.push_back(make_passed_check(
      "focus_zuvor_app_for_camera_prompt",
      Json{{"reason", "macOS only shows the camera TCC prompt reliably for a visible foreground app."},
           {"visible", true}}));
  // 7
  checks.push_back(make_passed_check(
      "camera_permission",
      Json{{"note",
            "If status is not_determined, the WebView camera overlay request is allowed to trigger the macOS "
            "prompt."},
           {"status", permission_text(commands::PermissionStatus::unsupported)}}));
  // 8: the switch as a user flips it; the last position counts.
  const std::array<bool, 3> mic_sequence{true, false, true};
  // The sequence ends in true, so the recording is started with the microphone on.
  const bool with_microphone = mic_sequence.back();
  checks.push_back(make_passed_check(
      "mic_toggle_before_start", Json{{"recording_started_with_audio", with_microphone},
                                      {"sequence", Json::array({mic_sequence[0], mic_sequence[1], mic_sequence[2]})}}));
  // 9, 10
  if (auto shown = set_main_visibility_and_confirm(app, true, stop); !shown) return shown;
  checks.push_back(make_passed_check("show_zuvor_app_before_recording", visible_details(true)));
  // The recording starts with the main window hidden; steps 22 and 24 show it and hide it again
  // while recording.
  if (auto hidden = set_main_visibility_and_confirm(app, false, stop); !hidden) return hidden;
  checks.push_back(make_passed_check("hide_zuvor_app_before_recording", visible_details(false)));
  // 11
  video::RecordingAudioOptions audio;
  audio.microphone = with_microphone;
  audio.computer = false;
  audio.mic_device_id = std::nullopt;
  audio.segment_only = false;
  // A failure up to this point returns directly, as nothing is recording yet. From here until step
  // 26 every failure has to go through abandon().
  if (auto started = engine.start(data_dir, scope, audio); !started) {
    return fail("start region recording", started.error());
  }
  // Read once the engine has reported its start; all timeline seconds count from here.
  const Clock::time_point recording_start = Clock::now();
  checks.push_back(make_passed_check("start_region_recording", Json{{"with_audio", with_microphone}}));

  // Steps 12 to 25 run while the recording does: a failing one ends the
  // recording and puts the windows back before the error goes up, so that
  // the program can exit and nothing is left recording.
  auto abandon = [&](std::string error) -> Status {
    // A failing stop is only logged, so the caller still gets the error of the step that failed
    // first. engine.stop takes no stop token and so also runs when the run was stopped, whereas
    // the window calls after it go through on_main, which then returns at once.
    if (auto stopped = engine.stop(); !stopped) {
      std::cerr << "[validation] stop after a failed step: " << stopped.error() << "\n";
    }
    (void)hide_overlay(app, stop);
    (void)set_main_visibility_and_confirm(app, true, stop);
    return fail(std::move(error));
  };
  auto show = [&] { return show_overlay(app, stop); };
  validation::ScenarioTimeline timeline;

  // 12, 13
  if (auto paused = pause(kAfterStartPause_ms, stop); !paused) return abandon(paused.error());
  // The end is read before the overlay is asked for, so the span holds no frame with it. Spans
  // leave out the changes between phases: if each camera start takes 0.5 s and window calls no
  // time, they are 0 to 0.7, 1.2 to 3.5, 3.5 to 4.7 and 5.2 to 7.5.
  timeline.before_overlay = {0, seconds_since(recording_start)};
  auto first = await_camera_overlay_stream(app, show, kCameraStreamWait_ms, stop);
  if (!first) return abandon(first.error());
  // Read after the page's report rather than after the show, so the span begins with the camera
  // already running.
  timeline.overlay_shown.start_s = seconds_since(recording_start);
  // 14
  checks.push_back(make_passed_check("camera_permission_after_stream",
                                     Json{{"status", permission_text(commands::PermissionStates{}.camera)}}));
  // 15, 16
  auto overlay_size = probe_camera_overlay_window(app, stop);
  // Measured while the overlay is on screen and kept for the analysis after the recording.
  if (!overlay_size) return abandon(overlay_size.error());
  checks.push_back(make_passed_check("enable_camera_overlay_while_recording", *first));
  // 17, 18
  if (auto paused = pause(kOverlayShownPause_ms, stop); !paused) return abandon(paused.error());
  // Ends before the hide is requested, and the hidden span starts only after the hide has
  // returned, so neither covers the moment of change.
  timeline.overlay_shown.end_s = seconds_since(recording_start);
  if (auto hidden = hide_overlay(app, stop); !hidden) return abandon(hidden.error());
  timeline.overlay_hidden.start_s = seconds_since(recording_start);
  checks.push_back(make_passed_check("disable_camera_overlay_while_recording", visible_details(false)));
  // 19, 20
  if (auto paused = pause(kOverlayHiddenPause_ms, stop); !paused) return abandon(paused.error());
  timeline.overlay_hidden.end_s = seconds_since(recording_start);
  auto second = await_camera_overlay_stream(app, show, kCameraStreamWait_ms, stop);
  if (!second) return abandon(second.error());
  timeline.overlay_shown_again.start_s = seconds_since(recording_start);
  checks.push_back(make_passed_check("re_enable_camera_overlay_while_recording", *second));
  // 21, 22
  if (auto paused = pause(kOverlayShownAgainPause_ms, stop); !paused) return abandon(paused.error());
  timeline.overlay_shown_again.end_s = seconds_since(recording_start);
  if (auto shown = set_main_visibility_and_confirm(app, true, stop); !shown) return abandon(shown.error());
  checks.push_back(make_passed_check("show_zuvor_app_while_recording", visible_details(true)));
  // 23, 24, 25
  if (auto paused = pause(kMainShownPause_ms, stop); !paused) return abandon(paused.error());
  if (auto hidden = set_main_visibility_and_confirm(app, false, stop); !hidden) return abandon(hidden.error());
  checks.push_back(make_passed_check("hide_zuvor_app_while_recording", visible_details(false)));
  if (auto paused = pause(kMainHiddenPause_ms, stop); !paused) return abandon(paused.error());

  // 26
  auto stopped = engine.stop();
  // The stop has been tried already, so this does not go through abandon(), which would call
  // engine.stop a second time.
  if (!stopped) return fail("stop recording", stopped.error());
  // 27
  const fs::path copy = artifact_dir / kCopiedRecordingName;
  // The analysis reads this copy; the source file stays where the engine wrote it, and both paths
  // go into the check below.
  fs::copy_file(stopped->path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("copy recording artifact", ec.message());
  // 28: a window that will not move does not spoil the recording.
  (void)hide_overlay(app, stop);
  (void)set_main_visibility_and_confirm(app, true, stop);
  // 29
  checks.push_back(make_passed_check("stop_region_recording",
                                     Json{{"artifact_path", validation::path_text(copy)},
                                          {"duration_ms", stopped->duration_ms},
                                          {"size_bytes", stopped->size_bytes},
                                          {"source_path", stopped->path}},
                                     copy));
  // 30
  validation::AnalysisInput analysis;
  analysis.recording = copy;
  analysis.region = region;
  analysis.overlay_width = overlay_size->width;
  analysis.overlay_height = overlay_size->height;
  // Needs all four spans filled, which holds here because any step that failed to fill one has
  // already returned.
  analysis.frame_times = validation::frame_times(timeline);
  // Appends its own checks after those of the steps, and its status becomes the scenario's.
  return validation::run_recording_checks(analysis, checks);
}

}  // namespace zuvor::app
