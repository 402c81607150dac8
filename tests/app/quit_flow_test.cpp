// The quit flow over an engine of the test's own: the quit question's
// answers, the quit-anyway sequence with each outcome and its report, its
// time limit, the exit it allows, a second quit while one runs, the exit
// that stops it, and the tray's stand-in guard that takes this road.
#include "app/quit_flow.h"

#include <gtest/gtest.h>

#include "app/main_visibility.h"
#include "app/neighbours.h"
#include "app/run_events.h"
#include "fake_app.h"
#include "fake_engine.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::app {
namespace {

using telemetry::Level;
using testing::FakeApp;
using testing::FakeEngine;
using zuvor::testing::ReportKind;
using zuvor::testing::TelemetryRecorder;

// Far beyond what any step here takes; a wait that long means it never came.
constexpr std::chrono::milliseconds kNeverWithin_ms{20000};

struct QuitFixture : ::testing::Test {
  TelemetryRecorder telemetry;
  FakeEngine engine;
  FakeApp app;

  // A limit no test waits out unless it means to.
  QuitFlow& use_quit_flow(QuitTimings timings = {std::chrono::milliseconds(30000), std::chrono::milliseconds(1)}) {
    app.manage(std::make_shared<QuitFlow>(engine.engine(), timings));
    return quit_flow_of(app);
  }

  // Runs an exit request through the run-event handler as the shell does;
  // answers whether it went ahead.
  bool exit_passes(std::optional<int> code) {
    shell::ExitRequest request{code};
    shell::RunEvent event{shell::RunEventKind::exit_requested, &request};
    on_run_event(app, event);
    return !request.prevented;
  }
};

TEST_F(QuitFixture, QuitAnywayStopsTheScreenRecordingWaitsForTheSavesThenExits) {
  QuitFlow& quit = use_quit_flow();
  engine.video = true;
  engine.stop_waits = true;
  quit.spawn_quit_anyway(app);
  ASSERT_TRUE(engine.wait_for_stops(1));
  // The stop's save goes on after the stop itself.
  engine.saves = 1;
  engine.release();
  // Not before the saves are done: it keeps looking, and has not asked.
  ASSERT_TRUE(engine.wait_for_save_reads(3));
  EXPECT_EQ(app.exits(), std::vector<int>{});
  EXPECT_FALSE(quit.exit_allowed());
  engine.saves = 0;
  EXPECT_EQ(app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
  EXPECT_TRUE(quit.exit_allowed());
  EXPECT_EQ(engine.stops(), std::vector<std::string>{"video"});
  auto reports = telemetry.failures("quit_anyway_finalize");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "recording finalized before forced quit");
  EXPECT_EQ(reports[0].level, Level::info);
  // The exit it asked for goes through.
  EXPECT_TRUE(exit_passes(0));
}

TEST_F(QuitFixture, EachOutcomeIsReportedAsItCame) {
  struct Row {
    const char* name;
    bool video;
    bool audio;
    Status stop;
    std::vector<std::string> stops;
    ReportKind kind;
    std::string tag;
    Level level;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"an audio-only recording",
       false,
       true,
       {},
       {"audio"},
       ReportKind::failure,
       "quit_anyway_finalize",
       Level::info,
       "recording finalized before forced quit"},
      {"a stop that fails",
       true,
       false,
       fail("no frames captured"),
       {"video"},
       ReportKind::failure,
       "quit_anyway_finalize",
       Level::warning,
       "recording finalize failed before forced quit: no frames captured"},
      {"nothing to stop (only an upload was running)",
       false,
       false,
       {},
       {},
       ReportKind::breadcrumb,
       "quit_waited_for_save",
       Level::info,
       "quit waited for an in-progress recording save"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    telemetry.clear();
    FakeEngine local;
    local.video = row.video;
    local.audio = row.audio;
    local.stop_result = row.stop;
    FakeApp local_app;
    local_app.manage(std::make_shared<QuitFlow>(local.engine()));
    handle_quit_dialog_answer(local_app, true, "Quit Anyway");
    EXPECT_EQ(local_app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
    EXPECT_EQ(local.stops(), row.stops);
    auto reports = telemetry.reports(row.kind);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tag, row.tag);
    EXPECT_EQ(reports[0].level, row.level);
    EXPECT_EQ(reports[0].message, row.message);
  }
}

TEST_F(QuitFixture, ASaveThatOutlastsTheLimitIsReportedAndTheExitPassesAnyway) {
  QuitFlow& quit = use_quit_flow({std::chrono::milliseconds(250), std::chrono::milliseconds(1)});
  engine.saves = 1;  // never ends
  // Refused before the sequence allows it.
  EXPECT_FALSE(exit_passes(0));
  telemetry.clear();
  quit.spawn_quit_anyway(app);
  EXPECT_EQ(app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
  auto reports = telemetry.failures("quit_anyway_finalize_timeout");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "recording finalization did not finish within 0.25s; output may be truncated");
  EXPECT_EQ(reports[0].level, Level::error);
  EXPECT_TRUE(quit.exit_allowed());
  EXPECT_TRUE(exit_passes(0));
  // A recording that is still active blocks it all the same.
  engine.video = true;
  EXPECT_FALSE(exit_passes(0));
}

TEST_F(QuitFixture, AStopAndWaitThatDiesEndsTheWaitAtOnce) {
  // The limit is never reached: the wait ends as the thread dies.
  QuitFlow& quit = use_quit_flow({std::chrono::milliseconds(600000), std::chrono::milliseconds(1)});
  engine.video = true;
  engine.stop_throws = true;
  quit.spawn_quit_anyway(app);
  EXPECT_EQ(app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
  EXPECT_TRUE(telemetry.reported_once("quit_anyway_finalize_timeout"));
  EXPECT_EQ(telemetry.failure_count("quit_anyway_finalize"), 0u);
}

TEST_F(QuitFixture, ASecondQuitAnywayWhileOneRunsStartsNothing) {
  QuitFlow& quit = use_quit_flow();
  engine.video = true;
  engine.stop_waits = true;
  // Every stop that runs finds the recording still there, so a second
  // sequence would stop it a second time.
  engine.stop_keeps_recording = true;
  quit.spawn_quit_anyway(app);
  ASSERT_TRUE(engine.wait_for_stops(1));
  EXPECT_TRUE(quit.quit_anyway_running());
  handle_quit_dialog_answer(app, true, "Quit Anyway");
  quit.spawn_quit_anyway(app);
  engine.release();
  EXPECT_EQ(app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
  // Gone, the quit flow has joined every thread it started.
  app.manage(std::shared_ptr<QuitFlow>());
  EXPECT_EQ(engine.stops(), std::vector<std::string>{"video"});
  EXPECT_EQ(telemetry.failure_count("quit_anyway_finalize"), 1u);
}

TEST_F(QuitFixture, TheExitUnderWayStopsASequenceStillWaiting) {
  QuitFlow& quit = use_quit_flow();
  engine.saves = 1;
  quit.spawn_quit_anyway(app);
  ASSERT_TRUE(quit.quit_anyway_running());
  // Another road ends the program first.
  shell::RunEvent exit{shell::RunEventKind::exit, nullptr};
  on_run_event(app, exit);
  EXPECT_FALSE(quit.quit_anyway_running());
  EXPECT_EQ(app.exits(), std::vector<int>{});
  EXPECT_EQ(telemetry.reports().size(), 0u);
}

TEST_F(QuitFixture, StopAndSaveAsksThePagesOnlyWhenARecordingWasActive) {
  use_quit_flow();
  struct Row {
    bool recording_active;
    const char* answer;
    bool event;
  };
  for (const Row& row :
       {Row{true, "Stop and Save", true}, Row{false, "Stop and Save", false}, Row{true, "Cancel", false},
        Row{true, "", false}, Row{true, "stop and save", false}, Row{true, "Quit Anyway ", false}}) {
    app.log.clear();
    handle_quit_dialog_answer(app, row.recording_active, row.answer);
    const std::vector<std::string> expected =
        row.event ? std::vector<std::string>{"event: zuvor:quit-stop-and-save null"} : std::vector<std::string>{};
    EXPECT_EQ(app.log.lines("event:"), expected) << row.answer;
    EXPECT_FALSE(quit_flow_of(app).quit_anyway_running()) << row.answer;
  }
  EXPECT_EQ(app.exits(), std::vector<int>{});
  EXPECT_TRUE(engine.stops().empty());
}

TEST_F(QuitFixture, TheTrayStandInQuitsAtOnceOrTakesTheQuitAnywayRoad) {
  struct Row {
    const char* name;
    bool video;
    bool audio;
    std::uint64_t saves;
    std::vector<std::string> stops;
  };
  for (const Row& row :
       {Row{"nothing running", false, false, 0, {}}, Row{"a screen recording", true, false, 0, {"video"}},
        Row{"an audio-only recording", false, true, 0, {"audio"}}, Row{"only a save in flight", false, false, 1, {}}}) {
    SCOPED_TRACE(row.name);
    telemetry.clear();
    FakeEngine local;
    local.video = row.video;
    local.audio = row.audio;
    local.saves = row.saves;
    FakeApp local_app;
    local_app.manage(std::make_shared<QuitFlow>(
        local.engine(), QuitTimings{std::chrono::milliseconds(30000), std::chrono::milliseconds(1)}));
    TrayStandIn tray;
    EXPECT_EQ(tray.is_recording(local_app), row.video || row.audio);
    if (row.saves != 0) {
      // The save ends a moment after the quit.
      tray.handle_menu_event(local_app, "quit");
      local.saves = 0;
    } else {
      EXPECT_TRUE(tray.quit_guard(local_app));
    }
    EXPECT_EQ(local_app.wait_for_exits(1, kNeverWithin_ms), std::vector<int>{0});
    EXPECT_EQ(local.stops(), row.stops);
    const bool took_quit_anyway = row.video || row.audio || row.saves != 0;
    EXPECT_EQ(quit_flow_of(local_app).exit_allowed(), took_quit_anyway);
  }
  FakeApp other;
  TrayStandIn tray;
  EXPECT_EQ(tray.build_startup_smoke_receipt(other), Result<Json>(fail("global hotkey state was not initialized")));
}

TEST_F(QuitFixture, TheUpdateGateStandInBringsUpTheMainWindowWithTheFocus) {
  testing::FakeWindow& main = app.main();
  main.visible = false;
  UpdateGateStandIn gate;
  gate.spawn(app);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(get_main_hidden_state(app)->mode, MainHiddenMode::visible);
}

}  // namespace
}  // namespace zuvor::app
