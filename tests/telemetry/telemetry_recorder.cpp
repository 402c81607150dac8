/*
 * Keeps telemetry in memory so that tests can query it. Breadcrumbs and events enter through the
 * Client's overrides, become RecordedReport entries in one list guarded by a mutex, and wake
 * waiting threads. The query methods filter a copy of that list, by kind first and then by tag,
 * category or text, so reports that arrive later don't change a result already returned. Tags,
 * user and breadcrumb trail are kept apart from the list, in a scope that is merged into each
 * event as it arrives.
 */
#include "telemetry/telemetry_recorder.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zuvor::testing {

namespace rep = platform::reporting;

class TelemetryRecorder::Client final : public rep::ReportingClient {
 public:
  // The same trail length as the real client.
  static constexpr std::size_t kMaxBreadcrumbs = 100;

  Client() : scope_(kMaxBreadcrumbs) {}

  // Nothing is queued here: a report is in the list before the reporting call returns, so there is
  // nothing to wait for.
  bool flush(std::chrono::milliseconds) override { return true; }
  void close(std::chrono::milliseconds) override {}

  std::vector<RecordedReport> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  bool wait_until(const std::function<bool(const std::vector<RecordedReport>&)>& done,
                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, so it must not call reports() or clear() on the same
    // recorder, which would lock the mutex again. It is tested before the first sleep, so reports
    // that came earlier count, and once more on timeout.
    return changed_.wait_for(lock, timeout, [&] { return done(reports_); });
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the list is emptied. Tags, user and breadcrumbs in scope_ stay, and later events still
    // carry them.
    reports_.clear();
  }

 protected:
  void store_tag(std::string key, std::string value) override { scope_.set_tag(std::move(key), std::move(value)); }
  void store_user(std::optional<std::string> user_id) override { scope_.set_user(std::move(user_id)); }

  void store_breadcrumb(rep::Breadcrumb crumb) override {
    RecordedReport report;
    report.kind = ReportKind::breadcrumb;
    report.tag = crumb.category;
    report.level = crumb.level;
    report.message = crumb.message;
    // The crumb is moved from last, because the report copies its fields first.
    scope_.add_breadcrumb(std::move(crumb));
    record(std::move(report));
  }

  void send_event(rep::Event event) override {
    rep::ScopeSnapshot scope = scope_.snapshot();
    RecordedReport report;
    report.level = event.level;
    report.message = event.message;
    report.extra = event.extra;
    report.tags = scope.tags;
    for (auto& [key, value] : event.tags) {
      // An event's own tag replaces a scope tag of the same name in place. Appending it instead
      // would leave two entries, and tag_value() would return the scope's, as it stops at the
      // first match.
      auto same =
          std::find_if(report.tags.begin(), report.tags.end(), [&](const auto& tag) { return tag.first == key; });
      if (same != report.tags.end()) {
        same->second = value;
      } else {
        report.tags.emplace_back(key, value);
      }
    }
    report.user_id = scope.user_id;
    report.breadcrumbs_attached = scope.breadcrumbs.size();
    std::optional<std::string> failure = report.tag_value("failure");
    // The exception is tested first, so an event with both an exception and a failure tag counts
    // as a crash, keeps an empty `tag` and is not found by failures().
    if (event.exception) {
      report.kind = ReportKind::crash;
    } else if (failure) {
      report.kind = ReportKind::failure;
      report.tag = *failure;
    } else {
      report.kind = ReportKind::message;
    }
    record(std::move(report));
  }

 private:
  void record(RecordedReport report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
    }
    // Waiters are woken after the lock is released, so they can take the mutex at once.
    changed_.notify_all();
  }

  rep::Scope scope_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedReport> reports_;  // guarded by mutex_
};

std::optional<std::string> RecordedReport::tag_value(std::string_view name) const {
  for (const auto& [key, value] : tags) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// client_ is declared before binding_ and so exists when the binding is built from it. On
// destruction the binding goes first, while the recorder still holds the client.
TelemetryRecorder::TelemetryRecorder() : client_(std::make_shared<Client>()), binding_(client_) {}

TelemetryRecorder::~TelemetryRecorder() = default;

std::vector<RecordedReport> TelemetryRecorder::reports() const { return client_->reports(); }

std::vector<RecordedReport> TelemetryRecorder::reports(ReportKind kind) const {
  std::vector<RecordedReport> all = reports();
  std::erase_if(all, [&](const RecordedReport& report) { return report.kind != kind; });
  return all;
}

std::vector<RecordedReport> TelemetryRecorder::failures(std::string_view tag) const {
  std::vector<RecordedReport> all = reports(ReportKind::failure);
  std::erase_if(all, [&](const RecordedReport& report) { return report.tag != tag; });
  return all;
}

std::size_t TelemetryRecorder::failure_count(std::string_view tag) const { return failures(tag).size(); }

bool TelemetryRecorder::reported_once(std::string_view tag) const { return failure_count(tag) == 1; }

std::size_t TelemetryRecorder::breadcrumb_count(std::string_view category,
                                                std::optional<telemetry::Level> level) const {
  std::vector<RecordedReport> crumbs = reports(ReportKind::breadcrumb);
  return static_cast<std::size_t>(std::count_if(crumbs.begin(), crumbs.end(), [&](const RecordedReport& report) {
    // Without a level, breadcrumbs of every level count.
    return report.tag == category && (!level || report.level == *level);
  }));
}

bool TelemetryRecorder::has_breadcrumb(std::string_view category, telemetry::Level level) const {
  return breadcrumb_count(category, level) > 0;
}

std::size_t TelemetryRecorder::message_count(std::string_view message) const {
  std::vector<RecordedReport> messages = reports(ReportKind::message);
  return static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(), [&](const RecordedReport& report) { return report.message == message; }));
}

bool TelemetryRecorder::wait_until(const std::function<bool(const std::vector<RecordedReport>&)>& done,
                                   std::chrono::milliseconds timeout) const {
  return client_->wait_until(done, timeout);
}

bool TelemetryRecorder::wait_for_failure(std::string_view tag, std::chrono::milliseconds timeout) const {
  // One matching report is enough, including one recorded before the call. A true result doesn't
  // mean that reported_once() holds.
  return wait_until(
      [&](const std::vector<RecordedReport>& all) {
        return std::any_of(all.begin(), all.end(), [&](const RecordedReport& report) {
          return report.kind == ReportKind::failure && report.tag == tag;
        });
      },
      timeout);
}

void TelemetryRecorder::clear() { client_->clear(); }

}  // namespace zuvor::testing
