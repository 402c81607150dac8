// Telemetry and crash reporting of the native side.
//
// The rest of the program only ever passes a tag, a level and a text:
// breadcrumbs (a trail entry that travels with the next report), failure
// events (a report of their own, tagged `failure` with the failing stage),
// plain messages, and the signed-in user's id. All of it may be called from
// any thread; none of it fails towards the caller, and without an active
// reporting client it does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reporting/reporting_client.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::telemetry {

// 0 debug, 1 info, 2 warning, 3 error, 4 fatal: the reporting layer's own.
using Level = platform::reporting::Level;

// "debug", "info", "warning", "error", "fatal".
using platform::reporting::level_text;

using ExtraData = std::vector<std::pair<std::string, Json>>;

void add_breadcrumb(std::string_view category, Level level, std::string_view message) noexcept;
// One event tagged `failure` = tag; the tag is on that event only.
void capture_failure(std::string_view tag, std::string_view message, Level level) noexcept;
// capture_failure, then the message as a failed result's error.
std::unexpected<std::string> report_failure(std::string_view tag, std::string message, Level level = Level::error);
// The same, with the entries of `extra` as the event's extra data, set in list
// order (a later entry with the same key replaces an earlier one).
void capture_diagnostics_failure(std::string_view tag, const ExtraData& extra, std::string_view message,
                                 Level level) noexcept;
// A plain message event, without the `failure` tag.
void capture_message(std::string_view message, Level level) noexcept;

// Null or empty removes the user; otherwise later reports carry this id.
void set_sentry_user(const std::optional<std::string>& user_id) noexcept;

// Keeps crash reporting on while it lives; on destruction turns the client
// off as the active one and sends what is still queued, waiting at most 2
// seconds. A default-made guard is inactive.
class CrashReportingGuard {
 public:
  CrashReportingGuard() = default;
  // Takes over a client that is already bound as the active one.
  explicit CrashReportingGuard(std::shared_ptr<platform::reporting::ReportingClient> client);
  CrashReportingGuard(CrashReportingGuard&&) noexcept;
  CrashReportingGuard& operator=(CrashReportingGuard&&) noexcept;
  ~CrashReportingGuard();

  bool active() const { return client_ != nullptr; }

 private:
  std::shared_ptr<platform::reporting::ReportingClient> client_;
};

// Called first at start-up: binds the reporting client, installs the panic
// hook and sets the process-wide tags `process` and `os`. The endpoint is the
// build's DSN, or the environment variable ZUVOR_SENTRY_DSN when that is set;
// when it is empty (or invalid, which is logged) the guard is inactive and no
// report is ever sent, though the panic log is still written. A crash note
// left by a fatal signal in the last run is sent now.
CrashReportingGuard init_crash_reporting();

}  // namespace zuvor::telemetry
