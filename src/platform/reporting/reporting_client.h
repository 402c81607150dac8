// The crash and error reporting client layer.
//
// A ReportingClient keeps the process-wide scope (tags, the user's id and the
// most recent breadcrumbs) and turns events into reports. Every text handed
// to a client passes through redact_secrets() here, in the base class, before
// any backend sees it: the envelope backend sends what it gets, and test
// doubles record exactly what would have gone out.
//
// One client at a time is the active one of the process (the hub below); the
// application's telemetry functions talk to whichever client is active.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/poison.h"

namespace zuvor::platform::reporting {

using Clock = std::chrono::system_clock;

enum class Level : std::uint8_t { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

// "debug", "info", "warning", "error", "fatal".
std::string_view level_text(Level level);

// Tag names with their values, in the order they were first set.
using Tags = std::vector<std::pair<std::string, std::string>>;

struct Breadcrumb {
  Clock::time_point timestamp;
  std::string category;
  Level level = Level::info;
  std::string message;
};

// The exception part of a crash report.
struct ExceptionInfo {
  std::string type;       // "std::runtime_error", "SIGSEGV"
  std::string value;      // the exception's text
  std::string mechanism;  // how it was caught: "terminate", "signalhandler"
  bool handled = false;
};

struct Event {
  Level level = Level::error;
  std::string message;
  // Tags of this event only, on top of the scope's (same name: this wins).
  Tags tags;
  // Extra data, an object whose keys keep their order.
  Json extra = Json::object();
  std::optional<ExceptionInfo> exception;
  // When it happened; empty means now.
  std::optional<Clock::time_point> timestamp;
};

// The scope as one event sees it.
struct ScopeSnapshot {
  Tags tags;
  std::optional<std::string> user_id;
  std::vector<Breadcrumb> breadcrumbs;  // oldest first
};

// Tags, user and breadcrumbs, shared by all threads. The breadcrumb trail
// keeps only the most recent `max_breadcrumbs`.
class Scope {
 public:
  explicit Scope(std::size_t max_breadcrumbs) : max_breadcrumbs_(max_breadcrumbs) {}

  void set_tag(std::string key, std::string value);
  void set_user(std::optional<std::string> user_id);
  void add_breadcrumb(Breadcrumb crumb);
  ScopeSnapshot snapshot();

 private:
  struct State {
    Tags tags;
    std::optional<std::string> user_id;
    std::deque<Breadcrumb> breadcrumbs;
  };
  std::size_t max_breadcrumbs_;
  PoisonMutex<State> state_;
};

class ReportingClient {
 public:
  virtual ~ReportingClient() = default;

  // Sets a tag on the process-wide scope, replacing one of the same name.
  void set_tag(std::string_view key, std::string_view value);
  // Empty or missing removes the user.
  void set_user(std::optional<std::string> user_id);
  void add_breadcrumb(Breadcrumb crumb);
  // Queues the event with the scope as it is now; never blocks on sending.
  void capture_event(Event event);

  // Waits until everything queued so far has been sent (or given up), at
  // most `timeout`. True when the queue ran empty in time.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
  // Sends what is still queued within `timeout`, then stops for good: later
  // events are dropped. Calling it again does nothing.
  virtual void close(std::chrono::milliseconds timeout) = 0;

 protected:
  // The backend's side, with every text already redacted.
  virtual void store_tag(std::string key, std::string value) = 0;
  virtual void store_user(std::optional<std::string> user_id) = 0;
  virtual void store_breadcrumb(Breadcrumb crumb) = 0;
  virtual void send_event(Event event) = 0;
};

// The active client of the process, or null when reporting is off.
std::shared_ptr<ReportingClient> active_client();

// Makes `client` the active one (null turns reporting off); returns the one
// it replaced.
std::shared_ptr<ReportingClient> bind_client(std::shared_ptr<ReportingClient> client);

// Turns reporting off only when `client` is still the active one.
void unbind_client(const ReportingClient* client);

// Makes a client the active one for its own lifetime and puts the previous
// one back afterwards.
class ScopedClientBinding {
 public:
  explicit ScopedClientBinding(std::shared_ptr<ReportingClient> client);
  ~ScopedClientBinding();
  ScopedClientBinding(const ScopedClientBinding&) = delete;
  ScopedClientBinding& operator=(const ScopedClientBinding&) = delete;

 private:
  const ReportingClient* bound_;
  std::shared_ptr<ReportingClient> previous_;
};

}  // namespace zuvor::platform::reporting
