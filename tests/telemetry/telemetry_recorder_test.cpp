/*
 * Checks that the recorder catches reports from several threads, and that nested recorders take
 * over as the active client and then give the role back. The first test joins its threads before
 * it queries; the second waits for a report from a thread that is still running.
 */
#include "telemetry/telemetry_recorder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/reporting/reporting_client.h"
#include "telemetry/telemetry.h"

namespace zuvor::testing {
namespace {

using telemetry::Level;

TEST(TelemetryRecorderTest, RecordsWhatTheCodeReportsFromAnyThread) {
  TelemetryRecorder recorder;
  {
    // The threads join when the vector leaves this block, so all four breadcrumbs are in the trail
    // before the diagnostics failure below, which therefore has 4 attached.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        telemetry::add_breadcrumb("capture_stall", Level::warning, "frame late " + std::to_string(t));
        telemetry::capture_failure("stage_" + std::to_string(t), "failed", Level::error);
      });
    }
  }
  telemetry::set_sentry_user("user-9");
  telemetry::capture_diagnostics_failure("windows_audio_dropped", {{"chunks", 3}}, "dropped: cookie: a=b",
                                         Level::warning);
  telemetry::capture_message("plain", Level::info);

  EXPECT_EQ(recorder.breadcrumb_count("capture_stall"), 4u);
  // Level{2} is the same value as Level::warning.
  EXPECT_TRUE(recorder.has_breadcrumb("capture_stall", Level{2}));
  EXPECT_FALSE(recorder.has_breadcrumb("capture_stall", Level::error));
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(recorder.reported_once("stage_" + std::to_string(t)));

  auto dropped = recorder.failures("windows_audio_dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].level, Level::warning);
  // Only the cookie's value is replaced; the text before it stays.
  EXPECT_EQ(dropped[0].message, "dropped: cookie: [redacted]");
  EXPECT_EQ(dropped[0].extra, Json::parse(R"({"chunks":3})"));
  EXPECT_EQ(dropped[0].user_id, "user-9");
  EXPECT_EQ(dropped[0].breadcrumbs_attached, 4u);

  EXPECT_EQ(recorder.message_count("plain"), 1u);
  EXPECT_FALSE(recorder.reports(ReportKind::message)[0].tag_value("failure"));
}

TEST(TelemetryRecorderTest, WaitsForReportsAndPutsThePreviousClientBack) {
  EXPECT_EQ(platform::reporting::active_client(), nullptr);
  {
    TelemetryRecorder outer;
    {
      TelemetryRecorder inner;
      // The thread is declared after `inner` and so joins before `inner` ends. Its report can't
      // slip through to `outer`, which is why the count there is 0.
      std::jthread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        telemetry::capture_failure("late_stage", "late", Level::error);
      });
      EXPECT_TRUE(inner.wait_for_failure("late_stage", std::chrono::milliseconds(5000)));
    }
    telemetry::capture_failure("after_inner", "x", Level::error);
    EXPECT_TRUE(outer.reported_once("after_inner"));
    EXPECT_EQ(outer.failure_count("late_stage"), 0u);
  }
  EXPECT_EQ(platform::reporting::active_client(), nullptr);
  telemetry::capture_failure("nobody_listens", "x", Level::error);  // does nothing, does not crash
}

}  // namespace
}  // namespace zuvor::testing
