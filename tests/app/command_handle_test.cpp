// The command layer's handle over an application of the test's own: the
// main-window commands reach the visibility rules, and an exit the page
// asks for that would be refused is answered as refused.
#include <gtest/gtest.h>

#include "app/command_hook.h"
#include "app/main_visibility.h"
#include "app/quit_flow.h"
#include "commands/dispatch_helpers.h"
#include "commands/dispatcher.h"
#include "fake_app.h"
#include "fake_engine.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::app {
namespace {

using commands::testing::call;
using commands::testing::text_of;

struct CommandHandleFixture : ::testing::Test {
  zuvor::testing::TelemetryRecorder telemetry;
  testing::FakeEngine engine;
  testing::FakeApp app;
  ShellAppHandle handle;

  CommandHandleFixture() {
    app.manage(std::make_shared<QuitFlow>(engine.engine()));
    handle.bind(app);
  }
};

TEST_F(CommandHandleFixture, MainWindowCommandsChangeTheMainWindow) {
  testing::FakeWindow& main = app.main();
  main.visible = true;
  commands::Dispatcher dispatcher(handle);
  EXPECT_EQ(text_of(call(dispatcher, "set_main_window_visible", R"({"visible":false})").answer), "false");
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(text_of(call(dispatcher, "prepare_main_window_for_recording").answer), "false");
  EXPECT_EQ(main.position, kParkingPosition);
  EXPECT_TRUE(main.click_through);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(text_of(call(dispatcher, "is_main_window_visible_for_recording").answer), "false");
  // Twice: parked once.
  EXPECT_EQ(text_of(call(dispatcher, "prepare_main_window_for_recording").answer), "false");
  EXPECT_EQ(app.log.lines("window: set_outer_position").size(), 1u);
  EXPECT_EQ(text_of(call(dispatcher, "set_main_window_visible", R"({"visible":true})").answer), "true");
  EXPECT_EQ(main.position, (shell::PhysicalPosition{100, 80}));
  EXPECT_FALSE(main.focused);
  EXPECT_EQ(app.log.lines("event:"),
            (std::vector<std::string>{R"(event: zuvor:main-window-visibility {"visible":false})",
                                      R"(event: zuvor:main-window-visibility {"visible":false})",
                                      R"(event: zuvor:main-window-visibility {"visible":true})"}));
}

TEST_F(CommandHandleFixture, AnExitAfterTheSaveThatWouldBeRefusedAnswersTheRefusal) {
  commands::Dispatcher dispatcher(handle);
  engine.saves = 1;
  EXPECT_EQ(text_of(call(dispatcher, "exit_after_recording_save").answer),
            "error:blocked programmatic exit (code=0) during an active recording");
  EXPECT_TRUE(app.exits().empty());
  EXPECT_TRUE(telemetry.reported_once("programmatic_exit_blocked_recording"));
  engine.saves = 0;
  engine.audio = true;
  EXPECT_EQ(text_of(call(dispatcher, "exit_after_recording_save").answer),
            "error:blocked programmatic exit (code=0) during an active recording");
  engine.audio = false;
  EXPECT_EQ(text_of(call(dispatcher, "exit_after_recording_save").answer), "null");
  EXPECT_EQ(app.exits(), std::vector<int>{0});
}

}  // namespace
}  // namespace zuvor::app
