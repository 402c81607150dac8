/*
 * Checks for an update with several attempts, asks the user about an offered version, and then
 * installs it or records a snooze. host.check and host.install run on workers that answer through
 * a OneValue channel, so each wait for an answer ends at a time limit or a stop request. A worker
 * that is given up on is asked to stop and is still joined before the gate returns, which keeps
 * the borrowed host valid for it. Problems with checking or installing are reported to the host,
 * and the gate returns so that the current version can go on.
 */
#include "updates/update_gate.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/file_io.h"
#include "support/json.h"
#include "support/owned_thread.h"
#include "support/stop_wait.h"

namespace zuvor::updates {
namespace {

using telemetry::Level;

// One answer from one worker. A worker that ends without answering closes
// it, which the gate reads as a timeout without waiting the whole time.
template <class T>
class OneValue {
 public:
  void send(T value) {
    std::lock_guard lock(mutex_);
    // The first answer wins, and one that comes after the close is dropped.
    if (!value_ && !closed_) value_ = std::move(value);
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Nothing when the wait ends, the worker closes or `stop` is requested.
  std::optional<T> receive(std::chrono::milliseconds wait, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // An answer that is already there is returned even when stop was requested, so callers test
    // stop before they use the result.
    changed_.wait_for(lock, stop, wait, [&] { return value_.has_value() || closed_; });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> value_;
  bool closed_ = false;
};

// Starts `work` on a worker that sends its answer to a fresh channel.
template <class T, class Work>
std::pair<std::shared_ptr<OneValue<T>>, OwnedThread<>> start_worker(Work work) {
  auto channel = std::make_shared<OneValue<T>>();
  OwnedThread<> thread([channel, work = std::move(work)](std::stop_token stop) {
    // Closes the channel when the worker's body is left, after send as well. That does no harm to
    // an answer, as receive still finds the stored value.
    struct Close {
      OneValue<T>& channel;
      ~Close() { channel.close(); }
    } close{*channel};
    channel->send(work(stop));
  });
  return {std::move(channel), std::move(thread)};
}

std::int64_t now_s(const GateTimings& timings) {
  if (timings.now_unix_s) return timings.now_unix_s();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock before the epoch gives 0, because snoozed and snooze convert the result to an unsigned
  // number.
  return seconds < 0 ? 0 : seconds;
}

void pause(const GateTimings& timings, std::chrono::milliseconds wait, const std::stop_token& stop) {
  // A supplied sleep is not told about stop, so run_update_gate tests stop again after each pause.
  if (timings.sleep) return timings.sleep(wait);
  (void)wait_unless_stopped(wait, stop);
}

std::string seconds_text(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

bool snoozed(GateHost& host, const GateTimings& timings, const std::string& offered) {
  auto path = host.snooze_path();
  if (!path) return false;
  auto state = read_snooze(*path);
  // A snooze holds only for the version it was made for, so a different offer is asked about at
  // once. An entry without an end time does not count as a snooze.
  if (!state || state->version != offered || !state->until_unix) return false;
  // The end itself is no longer snoozed: with until_unix at 1000, the time 999 is quiet and 1000
  // asks again.
  return *state->until_unix > static_cast<std::uint64_t>(now_s(timings));
}

void snooze(GateHost& host, const GateTimings& timings, const std::string& offered) {
  auto path = host.snooze_path();
  if (!path) return;
  // A directory that cannot be created is not reported. If the state does not get written either,
  // the only effect is that the question returns at the next run.
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  SnoozeState state{offered, static_cast<std::uint64_t>(now_s(timings) + timings.snooze_s)};
  (void)write_snooze(*path, state);
}

void install(GateHost& host, const GateTimings& timings, OfferedUpdate update, const std::stop_token& stop) {
  auto [channel, worker] = start_worker<Status>(
      [&host, update = std::move(update)](std::stop_token stop) { return host.install(update, stop); });
  // An empty answer means the time ran out, the worker closed without answering, or stop was
  // requested. Stop is tested first so that an exit is not reported as a timeout.
  auto answer = channel->receive(timings.install_wait, stop);
  if (stop.stop_requested()) {
    // The program is exiting: the install is cancelled, never finished
    // behind its back.
    worker.request_stop();
    return;
  }
  if (!answer) {
    // Cancelled, so that it cannot replace the program later, while the
    // user works; joined when `worker` goes.
    worker.request_stop();
    host.failure("update_gate_install_timeout",
                 "update download did not finish within " + seconds_text(timings.install_wait) +
                     "s; starting on the current version",
                 Level::warning);
    return;
  }
  if (!*answer) {
    host.failure("update_gate_install_failed", answer->error(), Level::error);
    host.show_error("Update error",
                    "Update failed: " + answer->error() + "\n\nZuvor will start with the current version.");
    return;
  }
  // A successful relaunch ends the work here. If it fails, the failure is reported and restart is
  // the second way to get to the installed version.
  if (auto relaunched = host.relaunch(); relaunched)
    return;
  else
    host.failure("update_gate_relaunch_failed", relaunched.error(), Level::error);
  host.restart();
}

}  // namespace

std::optional<SnoozeState> read_snooze(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto document = parse_json(*text);
  if (!document) return std::nullopt;
  SnoozeState state;
  const Json* until = nullptr;
  // Two layouts are accepted: an array such as ["1.2.0", 1700], which must have exactly two
  // elements, and the object that write_snooze produces.
  if (document->is_array()) {
    if (document->size() != 2 || !(*document)[0].is_string()) return std::nullopt;
    state.version = (*document)[0].get<std::string>();
    until = &(*document)[1];
  } else if (document->is_object()) {
    auto version = document->find("version");
    if (version == document->end() || !version->is_string()) return std::nullopt;
    state.version = version->get<std::string>();
    if (auto found = document->find("until_unix"); found != document->end()) until = &*found;
  } else {
    return std::nullopt;
  }
  // A missing or null end time leaves until_unix empty, whereas a value that as_u64 does not
  // accept rejects the whole state.
  if (until != nullptr && !until->is_null()) {
    auto value = as_u64(*until);
    if (!value) return std::nullopt;
    state.until_unix = *value;
  }
  return state;
}

Status write_snooze(const std::filesystem::path& path, const SnoozeState& state) {
  Json document{{"version", state.version}};
  // The key is written even without an end time, as null, which read_snooze turns back into an
  // empty until_unix.
  document["until_unix"] = state.until_unix ? Json(*state.until_unix) : Json(nullptr);
  return write_file_atomically(path, write_json(document));
}

void run_update_gate(GateHost& host, const GateTimings& timings, std::stop_token stop) {
  std::string last_failure;
  std::optional<OfferedUpdate> offered;
  // Workers given up on; each was cancelled and is joined when the gate ends.
  std::vector<OwnedThread<>> abandoned;
  for (int attempt = 1; attempt <= timings.attempts && !offered; ++attempt) {
    auto [channel, worker] =
        start_worker<CheckAnswer>([&host](std::stop_token stop) { return host.check(std::move(stop)); });
    auto answer = channel->receive(timings.check_wait, stop);
    if (stop.stop_requested()) {
      worker.request_stop();
      return;
    }
    std::string message = "attempt=" + std::to_string(attempt) + ": ";
    // The one outcome that ends the gate without a report or a question.
    if (answer && std::holds_alternative<NoUpdate>(*answer)) return;
    if (answer && std::holds_alternative<OfferedUpdate>(*answer)) {
      offered = std::get<OfferedUpdate>(std::move(*answer));
      break;
    }
    if (answer) {
      message += std::get<std::string>(*answer);
      host.breadcrumb("update_gate_check_failed", Level::warning, message);
    } else {
      worker.request_stop();
      message += "timed out after " + seconds_text(timings.check_wait) + "s";
      host.breadcrumb("update_gate_check_timeout", Level::warning, message);
    }
    // Workers whose check failed are kept as well as those that timed out. Letting one go at the
    // end of the iteration would join it there and could hold up the next attempt.
    abandoned.push_back(std::move(worker));
    last_failure = message;
    // The pause doubles each time: with a base of 1 s and three attempts it is 1 s, then 2 s, and
    // none after the last.
    if (attempt < timings.attempts) pause(timings, timings.pause_base * (1 << (attempt - 1)), stop);
    if (stop.stop_requested()) return;
  }
  if (!offered) {
    host.failure("update_gate_check_exhausted",
                 "update check failed all " + std::to_string(timings.attempts) + " attempts; last: " + last_failure,
                 Level::warning);
    return;
  }
  // The versions are compared as plain text. Without this test the user would be offered the
  // version that is already running.
  if (offered->version == offered->current_version) {
    host.breadcrumb("update_gate_stale_result", Level::warning,
                    "updater returned the running version as an available update");
    return;
  }
  if (snoozed(host, timings, offered->version)) return;
  const std::string question = "Zuvor " + offered->version + " is available, you're on " + offered->current_version +
                               ".\n\nWe'll ask again in 24 hours if you snooze.";
  const UpdateChoice choice = host.ask("Update Zuvor", question);
  // A stop during the question voids the answer: nothing is snoozed and nothing is installed.
  if (stop.stop_requested()) return;
  // Whatever is not an explicit update_now counts as a snooze.
  if (choice != UpdateChoice::update_now) {
    snooze(host, timings, offered->version);
    return;
  }
  install(host, timings, std::move(*offered), stop);
}

}  // namespace zuvor::updates
