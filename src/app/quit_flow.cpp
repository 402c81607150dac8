#include "app/quit_flow.h"

#include <condition_variable>
#include <iostream>
#include <system_error>

#include "audio_only/recorder.h"
#include "support/json.h"
#include "support/panic.h"
#include "support/stop_wait.h"
#include "telemetry/telemetry.h"
#include "video/recorder.h"
#include "video/records.h"

namespace zuvor::app {
namespace {

// "60" for a whole number of seconds, "0.25" otherwise.
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// Waits `period` unless `stop` is requested first.
void pause_for(std::chrono::milliseconds period, std::stop_token stop) { (void)wait_unless_stopped(period, stop); }

}  // namespace

// The one message of the sequence, from the stop-and-wait thread to the
// thread that waits for it.
class QuitFlow::Channel {
 public:
  void send(Outcome outcome) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_ || closed_) return;
      value_.emplace(std::move(outcome));
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The outcome; nothing when the sender ended without one, when the time
  // ran out or when `stop` was requested.
  std::optional<Outcome> receive(std::chrono::milliseconds limit, std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, stop, limit, [&] { return value_.has_value() || closed_; });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::optional<Outcome> value_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
};

RecordingEngine live_recording_engine() {
  RecordingEngine engine;
  engine.is_video_recording = [] { return video::is_video_recording(); };
  engine.is_audio_only_recording = [] { return audio_only::is_audio_only_recording(); };
  engine.saves_in_flight = [] { return video::saves_in_flight.load(); };
  engine.stop_video_recording = []() -> Status {
    auto stopped = video::stop_windows_recording();
    if (!stopped) return fail(stopped.error());
    return {};
  };
  engine.stop_audio_only_recording = []() -> Status {
    auto stopped = audio_only::stop_audio_only_recording();
    if (!stopped) return fail(stopped.error());
    return {};
  };
  return engine;
}

QuitFlow::QuitFlow(RecordingEngine engine, QuitTimings timings) : engine_(std::move(engine)), timings_(timings) {}

QuitFlow::~QuitFlow() {
  shutdown();
  std::vector<OwnedThread<>> waiters;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    waiters.swap(save_waiters_);
  }
  // Each stops waiting for the saves; a stop still running is let finish.
  for (auto& waiter : waiters) (void)waiter.join();
}

bool QuitFlow::recording() const { return engine_.is_video_recording() || engine_.is_audio_only_recording(); }

void QuitFlow::spawn_quit_anyway(shell::App& app) {
  if (running_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(threads_mutex_);
  try {
    // The thread before, if any, has ended: only its last step was left.
    quit_thread_ = OwnedThread<>([this, &app](std::stop_token stop) { quit_anyway(app, std::move(stop)); });
  } catch (const std::system_error& e) {
    running_.store(false);
    std::cerr << "[quit] quit-anyway thread could not start: " << e.what() << "\n";
  }
}

void QuitFlow::shutdown() {
  OwnedThread<> quit;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    quit = std::move(quit_thread_);
    for (auto& waiter : save_waiters_) waiter.request_stop();
  }
  quit.request_stop();
  (void)quit.join();
}

void QuitFlow::quit_anyway(shell::App& app, std::stop_token stop) {
  auto channel = std::make_shared<Channel>();
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    try {
      save_waiters_.emplace_back([this, channel](std::stop_token waiter_stop) {
        stop_and_wait_for_saves(engine_, timings_, channel, waiter_stop);
      });
    } catch (const std::system_error& e) {
      // Like a stop-and-wait thread that ended without its outcome.
      std::cerr << "[quit] stop-and-wait thread could not start: " << e.what() << "\n";
      channel->close();
    }
  }
  std::optional<Outcome> outcome = channel->receive(timings_.finalize_limit, stop);
  if (stop.stop_requested()) {
    running_.store(false);
    return;
  }
  if (!outcome) {
    telemetry::capture_failure("quit_anyway_finalize_timeout",
                               "recording finalization did not finish within " + seconds_text(timings_.finalize_limit) +
                                   "s; output may be truncated",
                               telemetry::Level::error);
  } else if (!outcome->stopped) {
    telemetry::add_breadcrumb("quit_waited_for_save", telemetry::Level::info,
                              "quit waited for an in-progress recording save");
  } else if (outcome->result) {
    telemetry::capture_failure("quit_anyway_finalize", "recording finalized before forced quit",
                               telemetry::Level::info);
  } else {
    telemetry::capture_failure("quit_anyway_finalize",
                               "recording finalize failed before forced quit: " + outcome->result.error(),
                               telemetry::Level::warning);
  }
  exit_allowed_.store(true);
  app.request_exit(0);
  running_.store(false);
}

void QuitFlow::stop_and_wait_for_saves(const RecordingEngine& engine, const QuitTimings& timings,
                                       std::shared_ptr<Channel> channel, std::stop_token stop) {
  // However this ends, the waiting thread hears of it at once.
  struct CloseWhenDone {
    std::shared_ptr<Channel> channel;
    ~CloseWhenDone() { channel->close(); }
  } close_when_done{channel};
  Outcome outcome;
  if (engine.is_video_recording()) {
    outcome.stopped = true;
    outcome.result = engine.stop_video_recording();
  } else if (engine.is_audio_only_recording()) {
    outcome.stopped = true;
    outcome.result = engine.stop_audio_only_recording();
  }
  while (engine.saves_in_flight() != 0 && !stop.stop_requested()) pause_for(timings.save_poll, stop);
  channel->send(std::move(outcome));
}

QuitFlow& quit_flow_of(shell::App& app) {
  auto* quit = app.state<QuitFlow>();
  if (quit == nullptr) panic("QuitFlow is not managed");
  return *quit;
}

void handle_quit_dialog_answer(shell::App& app, bool recording_active, std::string_view answer) {
  if (answer == kQuitAnywayAnswer) {
    quit_flow_of(app).spawn_quit_anyway(app);
    return;
  }
  // With only an upload running there is nothing for the pages to stop.
  if (answer == kStopAndSaveAnswer && recording_active) {
    // The shell's sink takes every event; the pages stop, save and then ask
    // for the exit themselves.
    app.events().emit(kQuitStopAndSaveEvent, Json(nullptr));
  }
}

std::optional<std::string> programmatic_exit_refusal(shell::App& app, int code) {
  QuitFlow& quit = quit_flow_of(app);
  const RecordingEngine& engine = quit.engine();
  const bool refused = engine.is_video_recording() || engine.is_audio_only_recording() ||
                       (engine.saves_in_flight() != 0 && !quit.exit_allowed());
  if (!refused) return std::nullopt;
  return "blocked programmatic exit (code=" + std::to_string(code) + ") during an active recording";
}

}  // namespace zuvor::app
