// A telemetry recorder for tests.
//
// While it lives it is the process's active reporting client, so everything
// the code under test reports through zuvor::telemetry (from any thread)
// lands here instead of on the network: breadcrumbs, failure events, plain
// messages and crash events. Texts are recorded as they would have been
// sent, that is after redaction.
//
//   zuvor::testing::TelemetryRecorder telemetry;
//   run_the_code();
//   EXPECT_TRUE(telemetry.reported_once("windows_audio_dropped"));
//   EXPECT_TRUE(telemetry.has_breadcrumb("update_gate_check_timeout", Level::warning));
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reporting/reporting_client.h"
#include "support/json.h"
#include "telemetry/telemetry.h"

namespace zuvor::testing {

enum class ReportKind { breadcrumb, failure, message, crash };

struct RecordedReport {
  ReportKind kind = ReportKind::message;
  // The `failure` tag of a failure event, the category of a breadcrumb; empty
  // for plain messages and crashes.
  std::string tag;
  telemetry::Level level = telemetry::Level::info;
  std::string message;
  Json extra = Json::object();  // events only
  // Events only: every tag the event carried (the scope's and its own) and
  // the user it carried.
  platform::reporting::Tags tags;
  std::optional<std::string> user_id;
  std::size_t breadcrumbs_attached = 0;

  // The value of one of `tags`, or empty.
  std::optional<std::string> tag_value(std::string_view name) const;
};

class TelemetryRecorder {
 public:
  TelemetryRecorder();
  ~TelemetryRecorder();
  TelemetryRecorder(const TelemetryRecorder&) = delete;
  TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

  // Everything so far, in the order it arrived.
  std::vector<RecordedReport> reports() const;
  std::vector<RecordedReport> reports(ReportKind kind) const;

  // Failure events with this tag.
  std::vector<RecordedReport> failures(std::string_view tag) const;
  std::size_t failure_count(std::string_view tag) const;
  // Exactly one failure event with this tag.
  bool reported_once(std::string_view tag) const;

  // Breadcrumbs of this category, at this level when one is given.
  std::size_t breadcrumb_count(std::string_view category, std::optional<telemetry::Level> level = std::nullopt) const;
  bool has_breadcrumb(std::string_view category, telemetry::Level level) const;

  // Plain message events with exactly this text.
  std::size_t message_count(std::string_view message) const;

  // Waits until `done` holds for the reports so far (for code that reports
  // from its own threads).
  bool wait_until(const std::function<bool(const std::vector<RecordedReport>&)>& done,
                  std::chrono::milliseconds timeout) const;
  bool wait_for_failure(std::string_view tag, std::chrono::milliseconds timeout) const;

  void clear();

  class Client;

 private:
  std::shared_ptr<Client> client_;
  platform::reporting::ScopedClientBinding binding_;
};

}  // namespace zuvor::testing
