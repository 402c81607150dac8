/*
 * Connects the program to the reporting client for as long as a guard object lives. At start-up a
 * client is made from the DSN, bound as the active one and handed to the guard, whose destruction
 * unbinds and closes it. In between, the reporting functions keep no client of their own: they
 * look up the active one at each call, build an event or breadcrumb and pass it on. The noexcept
 * ones swallow exceptions, since one that escaped would end the process.
 */
#include "telemetry/telemetry.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/reporting/dsn.h"
#include "platform/reporting/envelope_client.h"
#include "support/dirs.h"
#include "support/endpoints.h"
#include "support/identity.h"
#include "telemetry/panic_hook.h"

#ifndef ZUVOR_BUILD_SENTRY_DSN
#define ZUVOR_BUILD_SENTRY_DSN ""
#endif
#ifndef ZUVOR_BUILD_PROCESS_TAG
#define ZUVOR_BUILD_PROCESS_TAG "native"
#endif

namespace zuvor::telemetry {
namespace rep = platform::reporting;
namespace {

constexpr std::string_view kBuiltInDsn = ZUVOR_BUILD_SENTRY_DSN;
constexpr std::string_view kDsnVariable = "ZUVOR_SENTRY_DSN";
// Marks reports of the native process; the same in every report.
constexpr std::string_view kProcessTag = ZUVOR_BUILD_PROCESS_TAG;
// The platform the program really runs on.
constexpr std::string_view kOsTag = "linux";
// Dropping the guard waits this long for queued reports, then gives up.
constexpr std::chrono::milliseconds kShutdownTimeout_ms{2000};
constexpr std::string_view kPendingCrashFile = "pending_crash";
constexpr std::string_view kFailureTag = "failure";

void log_error(std::string_view text) { std::cerr << "[telemetry] " << text << '\n'; }

std::string client_name() { return "zuvor-native/" + std::string(identity::kVersion); }

std::shared_ptr<rep::EnvelopeClient> start_client() {
  // A variable that is set wins even when its text is empty, so setting it to nothing turns
  // reporting off for a run.
  const char* from_environment = std::getenv(std::string(kDsnVariable).c_str());
  std::string dsn_text = from_environment != nullptr ? std::string(from_environment) : std::string(kBuiltInDsn);
  if (dsn_text.empty()) return nullptr;

  auto dsn = rep::parse_dsn(dsn_text);
  if (!dsn) {
    log_error(dsn.error());
    return nullptr;
  }
  // A test build reports to the test's own ingest only.
  if (endpoints::test_build() && !endpoints::loopback_host(dsn->host)) {
    log_error("no crash reports: a test build sends them to 127.0.0.1 only");
    return nullptr;
  }
  rep::ClientOptions options;
  options.dsn = std::move(*dsn);
  options.release = std::string(identity::kRelease);
  options.client_name = client_name();
  options.shutdown_timeout = kShutdownTimeout_ms;
  auto client = rep::start_envelope_client(std::move(options));
  if (!client) {
    log_error(client.error());
    return nullptr;
  }
  return std::move(*client);
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; a path made from it would be relative to the working directory.
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> pending_crash_path() {
  // Without a data folder reporting goes on, but the hook gets no file and a fatal signal leaves
  // no note.
  auto data_dir = resolve_app_data_dir(identity::kIdentifier);
  if (!data_dir) return std::nullopt;
  return *data_dir / kPendingCrashFile;
}

void send_pending_crash(rep::ReportingClient& client, const std::filesystem::path& file) {
  // The note is deleted as it is read, so a crash is reported at most once, and is lost if this
  // report does not get out.
  std::optional<PendingCrash> crash = take_pending_crash(file);
  if (!crash) return;
  std::string message = fatal_signal_message(crash->signal_name);
  rep::Event event;
  event.level = rep::Level::fatal;
  event.message = message;
  event.exception = rep::ExceptionInfo{crash->signal_name, message, "signalhandler", false};
  // The time of the crash itself, not of this later start.
  event.timestamp = rep::Clock::time_point(std::chrono::seconds(crash->unix_seconds));
  client.capture_event(std::move(event));
}

void capture_tagged(std::string_view tag, const ExtraData* extra, std::string_view message, Level level) {
  // The shared pointer keeps the client alive through this call even when another thread drops the
  // guard meanwhile.
  std::shared_ptr<rep::ReportingClient> client = rep::active_client();
  if (!client) return;
  rep::Event event;
  event.level = level;
  event.message = std::string(message);
  // The tag travels with this one event, never through the shared scope, so
  // it cannot reach a report raised later or on another thread.
  event.tags.emplace_back(std::string(kFailureTag), std::string(tag));
  if (extra != nullptr) {
    for (const auto& [key, value] : *extra) event.extra[key] = value;
  }
  client->capture_event(std::move(event));
}

}  // namespace

void add_breadcrumb(std::string_view category, Level level, std::string_view message) noexcept {
  try {
    std::shared_ptr<rep::ReportingClient> client = rep::active_client();
    if (!client) return;
    client->add_breadcrumb(rep::Breadcrumb{rep::Clock::now(), std::string(category), level, std::string(message)});
  } catch (...) {
    // Out of memory: the trail entry is lost, the caller goes on.
  }
}

void capture_failure(std::string_view tag, std::string_view message, Level level) noexcept {
  try {
    capture_tagged(tag, nullptr, message, level);
  } catch (...) {
  }
}

std::unexpected<std::string> report_failure(std::string_view tag, std::string message, Level level) {
  // Captures first, because the next line moves the message away.
  capture_failure(tag, message, level);
  return fail(std::move(message));
}

void capture_diagnostics_failure(std::string_view tag, const ExtraData& extra, std::string_view message,
                                 Level level) noexcept {
  try {
    capture_tagged(tag, &extra, message, level);
  } catch (...) {
  }
}

void capture_message(std::string_view message, Level level) noexcept {
  try {
    std::shared_ptr<rep::ReportingClient> client = rep::active_client();
    if (!client) return;
    rep::Event event;
    event.level = level;
    event.message = std::string(message);
    client->capture_event(std::move(event));
  } catch (...) {
  }
}

void set_sentry_user(const std::optional<std::string>& user_id) noexcept {
  try {
    std::shared_ptr<rep::ReportingClient> client = rep::active_client();
    if (!client) return;
    client->set_user(user_id);
  } catch (...) {
  }
}

CrashReportingGuard::CrashReportingGuard(std::shared_ptr<rep::ReportingClient> client) : client_(std::move(client)) {}

CrashReportingGuard::CrashReportingGuard(CrashReportingGuard&& other) noexcept = default;

CrashReportingGuard& CrashReportingGuard::operator=(CrashReportingGuard&& other) noexcept {
  if (this != &other) {
    // The temporary takes over the client held so far, and its destructor unbinds and closes that
    // one at the end of this block. An assignment can thus wait for queued reports.
    CrashReportingGuard old(std::move(*this));
    client_ = std::move(other.client_);
  }
  return *this;
}

CrashReportingGuard::~CrashReportingGuard() {
  // A guard that was moved from holds null, so the shutdown is left to the one that took the
  // client.
  if (!client_) return;
  // Unbinding comes first, so that later calls no longer find this client while its queue is being
  // drained.
  rep::unbind_client(client_.get());
  client_->close(kShutdownTimeout_ms);
}

CrashReportingGuard init_crash_reporting() {
  std::shared_ptr<rep::EnvelopeClient> client = start_client();
  if (client) rep::bind_client(client);

  std::optional<std::filesystem::path> pending = client ? pending_crash_path() : std::nullopt;
  // Comes after the binding, so that a client is already active when the handlers are installed.
  install_panic_hook(PanicHookPaths{home_dir(), pending});

  if (client) {
    // The tags are set before the note is sent; its event would otherwise be captured ahead of
    // them.
    client->set_tag("process", kProcessTag);
    client->set_tag("os", kOsTag);
    if (pending) send_pending_crash(*client, *pending);
  }
  return CrashReportingGuard(client);
}

}  // namespace zuvor::telemetry
