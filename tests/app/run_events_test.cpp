// The run-event handler over an application of the test's own: which exit
// requests pass and how a refusal is reported, a parked main window on an
// exit that passes and on one that is refused, and what Ready starts (the
// smoke receipt and its quit, the validation mode, the update gate).
#include "app/run_events.h"

#include <gtest/gtest.h>

#include "app/main_visibility.h"
#include "app/quit_flow.h"
#include "fake_app.h"
#include "fake_engine.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::app {
namespace {

using telemetry::Level;
using testing::FakeApp;
using testing::FakeEngine;
using zuvor::testing::ReportKind;
using zuvor::testing::ScopedEnv;
using zuvor::testing::TelemetryRecorder;
using zuvor::testing::TempDir;

// Stands in for the update gate and only counts the calls to spawn, so a test can tell whether
// ready reached the gate without an update check being run.
class RecordingGate final : public UpdateGate {
 public:
  int spawned = 0;
  void spawn(shell::App&) override { ++spawned; }
};

// One application per test, with a real QuitFlow over the fake engine, so the handler's decision
// follows the engine's video, audio and saves fields that a test sets. The two ScopedEnv members
// unset the variables ready looks at; otherwise a value in the environment of the test run would
// send ready down another path. Tests that need a value put a ScopedEnv of their own on top.
struct RunEventsFixture : ::testing::Test {
  TelemetryRecorder telemetry;
  FakeEngine engine;
  FakeApp app;
  std::shared_ptr<RecordingGate> gate = std::make_shared<RecordingGate>();
  ScopedEnv no_receipt{kSmokeReceiptVariable, std::nullopt};
  ScopedEnv no_validation{"ZUVOR_CAPTURE_VALIDATION_MODE", std::nullopt};

  RunEventsFixture() {
    app.manage(std::make_shared<QuitFlow>(engine.engine()));
    // Handed over under the interface type, while the fixture keeps the concrete pointer to the
    // same object; that is how gate->spawned shows calls made through the application.
    app.manage(std::shared_ptr<UpdateGate>(gate));
  }

  // Whether the exit request went ahead.
  bool exit_passes(std::optional<int> code) {
    // The event only points at this request, and the handler's refusal is read back from its
    // prevented field, so the request has to outlive the call.
    shell::ExitRequest request{code};
    shell::RunEvent event{shell::RunEventKind::exit_requested, &request};
    on_run_event(app, event);
    return !request.prevented;
  }

  void ready() {
    shell::RunEvent event{shell::RunEventKind::ready, nullptr};
    on_run_event(app, event);
  }

  // The main window parked during a recording, from (300, 200).
  testing::FakeWindow& park_main() {
    // The position is set before parking because it is the one an exit that passes must restore:
    // (300, 200) goes in, the window moves to kParkingPosition, and (300, 200) is expected back.
    testing::FakeWindow& main = app.main();
    main.visible = true;
    main.position = {300, 200};
    EXPECT_TRUE(set_main_hidden_state(app, {MainHiddenMode::hidden_for_recording, std::nullopt}));
    // The expected result is a success that holds false, not a failure.
    EXPECT_EQ(prepare_main_window_for_recording(app), Result<bool>(false));
    EXPECT_EQ(main.position, kParkingPosition);
    return main;
  }
};

// Either recorder or a save still in flight is enough to refuse, and the value of the code makes
// no difference: 7 and -3 are refused like 0, while 1 passes when nothing runs.
TEST_F(RunEventsFixture, AnExitWithACodeIsRefusedWhileARecordingRunsOrIsBeingSaved) {
  struct Row {
    const char* name;
    bool video;
    bool audio;
    std::uint64_t saves;
    int code;
    bool passes;
  };
  for (const Row& row :
       {Row{"nothing running", false, false, 0, 0, true}, Row{"a screen recording", true, false, 0, 0, false},
        Row{"an audio-only recording", false, true, 0, 7, false}, Row{"a save in flight", false, false, 2, 0, false},
        Row{"a negative code", true, false, 0, -3, false},
        Row{"another code, nothing running", false, false, 0, 1, true}}) {
    // Each row sets all three engine fields and starts with cleared telemetry, so neither a
    // recording nor a report carries over from the row before.
    SCOPED_TRACE(row.name);
    telemetry.clear();
    engine.video = row.video;
    engine.audio = row.audio;
    engine.saves = row.saves;
    EXPECT_EQ(exit_passes(row.code), row.passes);
    auto reports = telemetry.failures("programmatic_exit_blocked_recording");
    if (row.passes) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      // The refused code appears in the report, so the audio-only row expects "(code=7)" and the
      // negative one "(code=-3)".
      EXPECT_EQ(reports[0].message,
                "blocked programmatic exit (code=" + std::to_string(row.code) + ") during an active recording");
      EXPECT_EQ(reports[0].level, Level::error);
    }
  }
  // Checked once for the whole table: a request that has a code does not reach the tray's quit
  // guard, whether it passes or is refused.
  EXPECT_TRUE(app.log.lines("tray:").empty());
}

// Without a code the tray's guard decides. By default the fake guard takes the quit over, so the
// request is prevented and one line is logged. Neither outcome is reported as a blocked
// programmatic exit.
TEST_F(RunEventsFixture, AnExitWithoutACodeGoesToTheQuitGuard) {
  EXPECT_FALSE(exit_passes(std::nullopt));
  EXPECT_EQ(app.log.lines("tray:"), std::vector<std::string>{"tray: quit guard"});
  // A guard that does not take the quit over lets it pass.
  app.tray->guard_takes_over = false;
  EXPECT_TRUE(exit_passes(std::nullopt));
  EXPECT_EQ(telemetry.failure_count("programmatic_exit_blocked_recording"), 0u);
}

// Restoring the window before the decision is known would bring it back in the middle of a
// recording, so both kinds of refusal must leave position, click-through and parked state alone.
TEST_F(RunEventsFixture, ARefusedExitLeavesTheParkedMainWindowParked) {
  testing::FakeWindow& main = park_main();
  engine.video = true;
  // The user's quit, which the guard takes over, and the program's exit,
  // which the recording blocks.
  EXPECT_FALSE(exit_passes(std::nullopt));
  EXPECT_FALSE(exit_passes(0));
  EXPECT_EQ(main.position, kParkingPosition);
  EXPECT_TRUE(main.click_through);
  EXPECT_TRUE(is_main_parked(app));
}

// Both ways an exit can pass, with a code and through a guard that lets go, must restore the
// window. The first exit moves it back but leaves the state saying parked, which lets the second
// half use the same window again.
TEST_F(RunEventsFixture, AnExitThatPassesPutsTheParkedMainWindowBackFirst) {
  testing::FakeWindow& main = park_main();
  EXPECT_TRUE(exit_passes(0));
  EXPECT_EQ(main.position, (shell::PhysicalPosition{300, 200}));
  EXPECT_FALSE(main.click_through);
  // Nobody is told: the program is ending.
  EXPECT_TRUE(is_main_parked(app));
  app.log.clear();
  app.tray->guard_takes_over = false;
  // Only the position is put back by hand; the parked state and the remembered (300, 200) are
  // still there from park_main, so the next exit has something to restore.
  main.position = kParkingPosition;
  EXPECT_TRUE(exit_passes(std::nullopt));
  EXPECT_EQ(main.position, (shell::PhysicalPosition{300, 200}));
  EXPECT_TRUE(app.log.lines("event:").empty());
}

// The bytes FF FE are not valid UTF-8, so that row counts as not set and the gate still starts
// once. No row may ask for an exit.
TEST_F(RunEventsFixture, ReadyStartsTheUpdateGateUnlessTheValidationModeIsSet) {
  struct Row {
    const char* name;
    std::optional<std::string> validation;
    int spawned;
  };
  for (const Row& row : {Row{"nothing set", std::nullopt, 1}, Row{"validation mode", "camera", 0},
                         Row{"validation mode, empty", "", 0}, Row{"validation mode that is no text", "\xff\xfe", 1}}) {
    SCOPED_TRACE(row.name);
    ScopedEnv validation{"ZUVOR_CAPTURE_VALIDATION_MODE", row.validation};
    gate->spawned = 0;
    ready();
    EXPECT_EQ(gate->spawned, row.spawned);
    EXPECT_TRUE(app.exits().empty());
  }
}

// The receipt takes precedence over the validation mode and the update gate. The quit goes through
// the tray's menu, and the fake tray only logs it, which is why no exit is recorded.
TEST_F(RunEventsFixture, TheSmokeReceiptIsWrittenThenTheTraysQuitRuns) {
  TempDir dir;
  const auto path = dir.path() / "receipt.json";
  // The validation mode changes nothing here.
  ScopedEnv validation{"ZUVOR_CAPTURE_VALIDATION_MODE", "camera"};
  ScopedEnv receipt{kSmokeReceiptVariable, path.string()};
  ready();
  EXPECT_EQ(zuvor::testing::read_file(path), std::optional<std::string>(R"({"passed":true,"version":"0.0.1"})"));
  EXPECT_EQ(app.log.lines("tray:"), std::vector<std::string>{"tray: menu quit"});
  EXPECT_TRUE(app.exits().empty());
  EXPECT_EQ(gate->spawned, 0);
}

// The failure still produces a file, with passed false and the error text, so a reader of the
// receipt learns the reason. The exit is asked for directly with code 1 instead of through the
// tray's quit.
TEST_F(RunEventsFixture, AReceiptThatCannotBeBuiltIsWrittenAsAFailureAndExitsWithOne) {
  TempDir dir;
  const auto path = dir.path() / "receipt.json";
  ScopedEnv receipt{kSmokeReceiptVariable, path.string()};
  // The tray's stand-in, as the program has it now.
  app.manage(std::shared_ptr<Tray>(std::make_shared<TrayStandIn>()));
  ready();
  EXPECT_EQ(zuvor::testing::read_file(path),
            std::optional<std::string>(R"({"error":"global hotkey state was not initialized","passed":false})"));
  EXPECT_EQ(telemetry.message_count("global hotkey state was not initialized"), 1u);
  EXPECT_EQ(app.exits(), std::vector<int>{1});
  EXPECT_EQ(gate->spawned, 0);
}

// When the write fails, the system's error text goes to telemetry and the exit code is the only
// other sign of failure; the tray's quit must not run, as it would on success.
TEST_F(RunEventsFixture, AReceiptThatCannotBeWrittenExitsWithOne) {
  ScopedEnv receipt{kSmokeReceiptVariable, ""};
  ready();
  EXPECT_EQ(telemetry.message_count("write startup smoke receipt: No such file or directory"), 1u);
  EXPECT_EQ(app.exits(), std::vector<int>{1});
  EXPECT_TRUE(app.log.lines("tray:").empty());
}

}  // namespace
}  // namespace zuvor::app
