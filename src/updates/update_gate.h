// The start-up update gate: before the main window comes up, asks the feed
// up to three times for a newer signed release, honours a 24-hour snooze of
// the same version, asks the user, and installs on "Update Now", waiting a
// bounded time for each step. Nothing it meets stops the program from
// starting on the version it runs.
//
// Each check and the install run on a worker thread of the gate's own that
// answers once through a one-value channel; a worker the gate stops waiting
// for is cancelled (its request ends at once) and joined before the gate
// returns, so a late install never replaces the program after the gate has
// moved on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "support/result.h"
#include "telemetry/telemetry.h"
#include "updates/update_service.h"

namespace zuvor::updates {

struct NoUpdate {};
using CheckAnswer = std::variant<OfferedUpdate, NoUpdate, std::string>;  // the text: a failure

enum class UpdateChoice { update_now, later };

// What the gate drives. check and install run on worker threads and must end
// soon after `cancel` is requested; the rest run on the gate's thread.
class GateHost {
 public:
  virtual ~GateHost() = default;
  virtual CheckAnswer check(std::stop_token cancel) = 0;
  virtual Status install(const OfferedUpdate& update, std::stop_token cancel) = 0;
  // The blocking "Update Zuvor" question; `later` also when it was closed.
  virtual UpdateChoice ask(const std::string& title, const std::string& message) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  virtual void breadcrumb(std::string_view category, telemetry::Level level, std::string_view message) = 0;
  virtual void failure(std::string_view tag, std::string_view message, telemetry::Level level) = 0;
  virtual Status relaunch() = 0;
  // Starts the program again; the process ends.
  virtual void restart() = 0;
  // Where update_snooze.json lives; none when the configuration folder is
  // not known.
  virtual std::optional<std::filesystem::path> snooze_path() = 0;
};

struct GateTimings {
  int attempts = 3;
  std::chrono::milliseconds check_wait{3000};
  // Pause after failed attempt n: pause_base * 2^(n-1).
  std::chrono::milliseconds pause_base{250};
  std::chrono::milliseconds install_wait{180000};
  std::int64_t snooze_s = 86400;
  std::function<void(std::chrono::milliseconds)> sleep;  // none: the thread sleeps
  std::function<std::int64_t()> now_unix_s;              // none: the system clock
};

struct SnoozeState {
  std::string version;
  std::optional<std::uint64_t> until_unix;
};

// The snooze file's content; nothing for any file that is missing or does
// not read as one (a key given twice included).
std::optional<SnoozeState> read_snooze(const std::filesystem::path& path);
// {"version":"...","until_unix":N}, written atomically.
Status write_snooze(const std::filesystem::path& path, const SnoozeState& state);

// The gate; every outcome is handled inside. May end the process (restart).
// `stop` ends the gate at once (the program is exiting): a check or an
// install still running is cancelled, nothing more is asked or done.
void run_update_gate(GateHost& host, const GateTimings& timings = {}, std::stop_token stop = {});

}  // namespace zuvor::updates
