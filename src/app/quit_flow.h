// Quitting without losing a recording: the answers to the quit question,
// the quit-anyway sequence that stops a recording and waits for the saves
// before the exit, and the rule by which an exit the program asks for is
// refused while a recording runs or is being saved.
//
// The quit-anyway sequence runs on two threads owned by QuitFlow: one stops
// the recording and waits for the saves in flight, the other waits for it
// at most `finalize_limit`, reports the outcome, allows the exit and asks
// for it. Once the exit is under way the waiting thread is stopped and
// joined; the stop-and-wait thread is joined when the application is
// destroyed, so a save still running then is finished, not cut.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"
#include "support/owned_thread.h"
#include "support/result.h"

namespace zuvor::app {

// What of the recording engine the quit and the exit rule read and call.
// The program's are the engine's own (live_recording_engine); tests give
// their own.
struct RecordingEngine {
  std::function<bool()> is_video_recording;
  std::function<bool()> is_audio_only_recording;
  std::function<std::uint64_t()> saves_in_flight;
  // The stops keep only their error: the saved file's details are the
  // page's business.
  std::function<Status()> stop_video_recording;
  std::function<Status()> stop_audio_only_recording;
};

RecordingEngine live_recording_engine();

struct QuitTimings {
  // How long the quit waits for the stop and the saves before it exits
  // anyway: a long take's save takes seconds, and a save that hangs must
  // not keep the program from ever quitting (recovery offers what it left).
  std::chrono::milliseconds finalize_limit{60000};
  // How often the wait looks at the saves in flight: the count gives no
  // signal when it changes, and a tenth of a second is not felt at a quit.
  std::chrono::milliseconds save_poll{100};
};

// The answers of the quit question, compared byte for byte.
inline constexpr std::string_view kQuitAnywayAnswer = "Quit Anyway";
inline constexpr std::string_view kStopAndSaveAnswer = "Stop and Save";
inline constexpr std::string_view kQuitStopAndSaveEvent = "zuvor:quit-stop-and-save";

// Managed state, one per application.
class QuitFlow {
 public:
  explicit QuitFlow(RecordingEngine engine = live_recording_engine(), QuitTimings timings = {});
  ~QuitFlow();
  QuitFlow(const QuitFlow&) = delete;
  QuitFlow& operator=(const QuitFlow&) = delete;

  const RecordingEngine& engine() const { return engine_; }
  // Whether a screen or audio-only recording is active.
  bool recording() const;

  // Set only by the quit-anyway sequence, right before it asks for the
  // exit; never cleared. It lets that exit pass while saves are in flight.
  bool exit_allowed() const { return exit_allowed_.load(); }

  // Starts the quit-anyway sequence and returns at once. While one runs, a
  // second start does nothing: both would end in the same exit, and the
  // second would only find nothing to stop.
  void spawn_quit_anyway(shell::App& app);
  bool quit_anyway_running() const { return running_.load(); }

  // The exit is under way (main thread): a sequence still waiting stops
  // without asking for another exit, and its thread is joined.
  void shutdown();

 private:
  struct Outcome {
    bool stopped = false;  // a recording was active and its stop was tried
    Status result;
  };
  class Channel;

  void quit_anyway(shell::App& app, std::stop_token stop);
  static void stop_and_wait_for_saves(const RecordingEngine& engine, const QuitTimings& timings,
                                      std::shared_ptr<Channel> channel, std::stop_token stop);

  RecordingEngine engine_;
  QuitTimings timings_;
  std::atomic<bool> exit_allowed_{false};
  std::atomic<bool> running_{false};
  std::mutex threads_mutex_;
  OwnedThread<> quit_thread_;                // guarded by threads_mutex_
  std::vector<OwnedThread<>> save_waiters_;  // guarded by threads_mutex_
};

// The application's quit flow; a missing one is a programming error and
// panics naming the type.
QuitFlow& quit_flow_of(shell::App& app);

// The user's answer to the quit question. "Quit Anyway" starts the
// quit-anyway sequence; "Stop and Save" asks the pages to stop and save the
// recording (they then call exit_after_recording_save) when one was active
// when the question was asked; anything else leaves the program running.
void handle_quit_dialog_answer(shell::App& app, bool recording_active, std::string_view answer);

// Why an exit with this code must be refused now (a recording is active, or
// a save is in flight and the quit-anyway sequence has not allowed it): the
// refusal's message, or nothing when the exit may pass.
std::optional<std::string> programmatic_exit_refusal(shell::App& app, int code);

}  // namespace zuvor::app
