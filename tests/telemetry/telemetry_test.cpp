/*
 * Runs the telemetry functions against a local receiver and inspects the JSON events that reach
 * it. Most tests take the same path: init_crash_reporting() returns a guard, the test reports
 * something, and stop_and_collect() ends the guard before the events are compared. The last two
 * tests differ: one times the end of the guard while the receiver stalls, the other checks that no
 * request arrives without a valid DSN. The fixture sets the environment before a test starts
 * reporting, so init_crash_reporting() must not be called earlier.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <vector>
#include "support/identity.h"

#include "platform/reporting/ingest_receiver.h"
#include "support/test_env.h"

namespace zuvor::telemetry {
namespace {

using std::chrono::milliseconds;
using testing::AnswerMode;
using testing::IngestReceiver;
using testing::ScopedEnv;
using testing::TempDir;

// Crash reporting started against a loopback receiver, in a private home.
class TelemetryTest : public ::testing::Test {
 protected:
  TelemetryTest()
      : home_("HOME", dir_.path().string()),
        data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
        dsn_("ZUVOR_SENTRY_DSN", receiver_.dsn()) {}

  // Ends reporting (sending what is queued) and returns what arrived.
  std::vector<Json> stop_and_collect(CrashReportingGuard& guard) {
    { CrashReportingGuard done = std::move(guard); }
    // The guard moved into the inner block is already destroyed here. Collecting while it was
    // still alive could miss events that were waiting in the queue. The caller's guard is left
    // moved-from.
    return testing::received_events(receiver_);
  }

  // The order of these members matters. The directory and the receiver are built first because the
  // environment entries take their path and DSN from them, and they are destroyed last.
  TempDir dir_;
  IngestReceiver receiver_;
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv dsn_;
};

TEST_F(TelemetryTest, ScopeTagsOnEveryReportAndTheFailureTagOnlyOnItsOwn) {
  CrashReportingGuard guard = init_crash_reporting();
  ASSERT_TRUE(guard.active());
  add_breadcrumb("quit_save_slow", Level::warning, "save took 4 s");
  capture_failure("quit_save_slow", "save took 4 s", Level::error);
  capture_message("update installed", Level::info);
  capture_failure("download.lock_recovered", "stale lock removed", Level::warning);
  auto events = stop_and_collect(guard);

  // Four calls give three events: a breadcrumb is not an event of its own but travels inside the
  // events that follow it.
  ASSERT_EQ(events.size(), 3u);
  // The plain message sits between two failures. If the first failure's tag stayed in the shared
  // scope, the second event would carry "quit_save_slow" too.
  const Json expected_tags[] = {
      Json{{"process", ZUVOR_EXPECTED_PROCESS_TAG}, {"os", "linux"}, {"failure", "quit_save_slow"}},
      Json{{"process", ZUVOR_EXPECTED_PROCESS_TAG}, {"os", "linux"}},
      Json{{"process", ZUVOR_EXPECTED_PROCESS_TAG}, {"os", "linux"}, {"failure", "download.lock_recovered"}},
  };
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["tags"], expected_tags[i]) << i;
  EXPECT_EQ(events[0]["message"]["formatted"], "save took 4 s");
  EXPECT_EQ(events[0]["level"], "error");
  EXPECT_EQ(events[0]["release"], std::string(identity::kRelease));
  EXPECT_EQ(events[0]["breadcrumbs"]["values"][0]["category"], "quit_save_slow");
  EXPECT_EQ(events[0]["breadcrumbs"]["values"][0]["level"], "warning");
}

TEST_F(TelemetryTest, LevelsTravelAsTheirTexts) {
  // The numbers are written out so that the test also pins the numeric value of each level, not
  // just its text.
  const std::pair<std::uint8_t, const char*> levels[] = {
      {0, "debug"}, {1, "info"}, {2, "warning"}, {3, "error"}, {4, "fatal"},
  };
  CrashReportingGuard guard = init_crash_reporting();
  for (const auto& [value, text] : levels) {
    EXPECT_EQ(level_text(Level{value}), text);
    add_breadcrumb("level_check", Level{value}, text);
    capture_message(text, Level{value});
  }
  auto events = stop_and_collect(guard);

  ASSERT_EQ(events.size(), std::size(levels));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const char* text = levels[i].second;
    EXPECT_EQ(events[i]["level"], text);
    // Breadcrumbs from earlier rounds are still in the trail, so the one added just before this
    // message is the last entry.
    const Json& crumb = events[i]["breadcrumbs"]["values"].back();
    EXPECT_EQ(crumb["message"], text);
    EXPECT_EQ(crumb["level"], text);
  }
}

TEST_F(TelemetryTest, FailureTagsDoNotCrossThreads) {
  constexpr int kThreads = 6;
  constexpr int kEach = 6;  // all of it fits the client's queue at once
  CrashReportingGuard guard = init_crash_reporting();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // The tag doubles as the message text, so each event can be checked by itself. The order
        // in which events of different threads arrive is not fixed.
        std::string tag = "stage_" + std::to_string(t);
        for (int i = 0; i < kEach; ++i) {
          capture_failure(tag, tag, Level::error);
          capture_message("plain from " + tag, Level::info);
        }
      });
    }
  }
  auto events = stop_and_collect(guard);

  // 6 threads with 6 rounds of 2 events each make 72.
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach * 2));
  for (const Json& event : events) {
    std::string message = event["message"]["formatted"];
    if (message.starts_with("plain from ")) {
      EXPECT_FALSE(event["tags"].contains("failure")) << message;
    } else {
      EXPECT_EQ(event["tags"]["failure"], message);
    }
  }
}

TEST_F(TelemetryTest, UserIsSetReplacedAndRemoved) {
  CrashReportingGuard guard = init_crash_reporting();
  const std::pair<std::optional<std::string>, std::optional<std::string>> steps[] = {
      {"user-1", "user-1"}, {"", std::nullopt},  // empty is the same as null
      {"user-2", "user-2"}, {"user-3", "user-3"}, {std::nullopt, std::nullopt},
  };
  // One message follows each change, so event i shows the user in force after step i. The steps
  // remove a user both through an empty string and through null, and replace user-2 directly with
  // user-3.
  for (const auto& [given, _] : steps) {
    set_sentry_user(given);
    capture_message("after user change", Level::info);
  }
  auto events = stop_and_collect(guard);

  ASSERT_EQ(events.size(), std::size(steps));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& expected = steps[i].second;
    if (expected) {
      EXPECT_EQ(events[i]["user"], (Json{{"id", *expected}})) << i;
    } else {
      // Without a user the key is absent altogether, not present with a null value.
      EXPECT_FALSE(events[i].contains("user")) << i;
    }
  }
}

TEST_F(TelemetryTest, DiagnosticsExtraKeepsListOrderAndLaterEntriesWin) {
  CrashReportingGuard guard = init_crash_reporting();
  // "queued_chunks" appears twice on purpose. The later value, 1024, wins but keeps the place of
  // the first entry, so the key still comes before "device". The null under "last_error" must
  // arrive as a key with a null value instead of being dropped.
  ExtraData extra = {
      {"queued_chunks", 512},  {"device", "alsa_input.usb-mic"},
      {"queued_chunks", 1024}, {"flags", Json{{"muted", false}}},
      {"last_error", nullptr},
  };
  capture_diagnostics_failure("windows_audio_dropped", extra, "audio queue full, dropping", Level::warning);
  capture_failure("windows_audio_dropped", "again", Level::warning);
  auto events = stop_and_collect(guard);

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tags"]["failure"], "windows_audio_dropped");
  EXPECT_EQ(events[0]["level"], "warning");
  const Json& sent = events[0]["extra"];
  EXPECT_EQ(sent, Json::parse(R"({"queued_chunks":1024,"device":"alsa_input.usb-mic","flags":{"muted":false},
                                  "last_error":null})"));
  std::vector<std::string> keys;
  for (const auto& [key, _] : sent.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"queued_chunks", "device", "flags", "last_error"}));
  // The extra data belonged to that one event.
  EXPECT_FALSE(events[1].contains("extra"));
}

TEST_F(TelemetryTest, GuardStopsWithinItsBoundWhenTheReceiverStalls) {
  // The first mode answers after 10 s, far beyond the bound; the second doesn't answer at all.
  const std::pair<AnswerMode, milliseconds> stalls[] = {
      {AnswerMode::after_delay, milliseconds(10000)},
      {AnswerMode::never, milliseconds(0)},
  };
  for (const auto& [mode, delay] : stalls) {
    receiver_.answer(mode, delay);
    CrashReportingGuard guard = init_crash_reporting();
    // Three reports show that the bound covers the whole queue. Waiting 2 s for each of them would
    // take 6 s and fail the check.
    for (int i = 0; i < 3; ++i) capture_failure("quit_timeout", "stuck", Level::error);
    // The clock starts after the reports are made, so only the end of the guard is measured.
    auto begin = std::chrono::steady_clock::now();
    { CrashReportingGuard done = std::move(guard); }
    // 2 s of waiting plus room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(3000));
  }
}

TEST_F(TelemetryTest, NothingIsSentWithoutAValidDsn) {
  for (const char* dsn : {"", "not a dsn"}) {
    SCOPED_TRACE(dsn);
    // Overrides the fixture's valid DSN for this round, and has to come before
    // init_crash_reporting().
    ScopedEnv no_dsn("ZUVOR_SENTRY_DSN", dsn);
    CrashReportingGuard guard = init_crash_reporting();
    EXPECT_FALSE(guard.active());
    // Every kind of report is made once with reporting inactive, so each of these calls has to
    // cope without a client.
    add_breadcrumb("x", Level::info, "y");
    capture_failure("x", "y", Level::error);
    capture_diagnostics_failure("x", {{"k", 1}}, "y", Level::error);
    capture_message("y", Level::fatal);
    set_sentry_user("user-1");
    { CrashReportingGuard done = std::move(guard); }
  }
  // Waiting 300 ms for a first request gives a late one the chance to show up. The expected result
  // is a timeout, and this single wait covers both DSN values.
  EXPECT_FALSE(receiver_.wait_for_requests(1, milliseconds(300)));
}

}  // namespace
}  // namespace zuvor::telemetry
