// The main-window and application-state commands as the pages call them:
// their arguments, what they hand the application's handle, the answers
// and texts they give back unchanged, the relaunch rule, and the crash
// reports' user.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "dispatch_helpers.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_recorder.h"
#include "video/records.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::text_of;

// A handle that records what the commands asked of it and answers what the
// test says.
class ScriptedAppHandle final : public AppHandle {
 public:
  shell::EventSink& events() override { return sink; }
  bool window_exists(std::string_view) override { return false; }
  // Showing or hiding fails for every label, which agrees with window_exists answering false.
  Status show_window(std::string_view label) override { return fail(no_window_text(label)); }
  Status hide_window(std::string_view label) override { return fail(no_window_text(label)); }

  Result<bool> set_main_window_visible(bool visible) override {
    return record(std::string("set_main_window_visible ") + (visible ? "true" : "false"), answer);
  }
  Result<bool> prepare_main_window_for_recording() override {
    return record("prepare_main_window_for_recording", answer);
  }
  Result<bool> is_main_window_visible_for_recording() override {
    return record("is_main_window_visible_for_recording", answer);
  }
  // The exit code becomes part of the recorded line. The answer comes from exit_answer, so a test
  // can refuse the exit without changing what the window methods give back.
  Status request_exit(int code) override {
    record("request_exit " + std::to_string(code), true);
    return exit_answer;
  }
  Status csp_selftest_report(std::string_view json) override {
    record("csp_selftest_report " + std::string(json), true);
    return {};
  }

  // Returns a copy made under the lock, so the caller can compare it while the handle stays free
  // to record more.
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  testing::RecordingSink sink;
  // Shared by the three main-window methods. It stays in force until a test assigns another value,
  // which may be a boolean or a failure.
  Result<bool> answer = true;
  // A default Status is a success, so an exit is granted unless a test puts a failure here.
  Status exit_answer;

 protected:
  void* state_of(std::type_index) override { return nullptr; }

 private:
  // Notes the request before handing the given result back, so a call that answers with a failure
  // is recorded too. The methods with a Status answer pass true and drop the result.
  Result<bool> record(std::string line, Result<bool> result) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(std::move(line));
    return result;
  }
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The handle is declared before the dispatcher that refers to it, so it is built first and
// destroyed last. Swapping the two would leave the dispatcher with a reference to a dead handle.
// GoogleTest builds a new fixture for each test, so recorded lines and scripted answers don't
// carry over.
struct AppCommandsTest : ::testing::Test {
  ScriptedAppHandle handle;
  Dispatcher dispatcher{handle};
};

TEST_F(AppCommandsTest, MainWindowCommandsAnswerTheHandlesBooleanOrItsTextUnchanged) {
  EXPECT_EQ(text_of(call(dispatcher, "set_main_window_visible", R"({"visible":false})").answer), "true");
  handle.answer = false;
  // The page may send keys the command doesn't know; they are ignored and the false answer comes
  // through as it is.
  EXPECT_EQ(text_of(call(dispatcher, "prepare_main_window_for_recording", R"({"ignored":1})").answer), "false");
  handle.answer = fail("read visibility of main window failed: the window is closed");
  EXPECT_EQ(text_of(call(dispatcher, "is_main_window_visible_for_recording").answer),
            "error:read visibility of main window failed: the window is closed");
  handle.answer = fail("main thread dropped sender: receiving on a closed channel");
  EXPECT_EQ(text_of(call(dispatcher, "set_main_window_visible", R"({"visible":true})").answer),
            "error:main thread dropped sender: receiving on a closed channel");
  // Four calls give four lines in call order, including the two whose answer was an error.
  EXPECT_EQ(handle.asked(),
            (std::vector<std::string>{"set_main_window_visible false", "prepare_main_window_for_recording",
                                      "is_main_window_visible_for_recording", "set_main_window_visible true"}));
}

// Nothing is converted to a boolean: the text "true" and the number 1 are refused as null is. A
// missing key has its own text, unlike a null one.
TEST_F(AppCommandsTest, VisibleMustBeABoolean) {
  struct Row {
    const char* args;
    const char* text;
  };
  for (const Row& row : {Row{"{}", "command set_main_window_visible missing required key visible"},
                         Row{R"({"visible":null})", "invalid type: null, expected a boolean"},
                         Row{R"({"visible":"true"})", "invalid type: string \"true\", expected a boolean"},
                         Row{R"({"visible":1})", "invalid type: integer `1`, expected a boolean"}}) {
    const std::string answer = text_of(call(dispatcher, "set_main_window_visible", row.args).answer);
    EXPECT_TRUE(answer.starts_with("error:invalid args `visible` for command `set_main_window_visible`: ")) << answer;
    EXPECT_NE(answer.find(row.text), std::string::npos) << answer;
  }
  // Decoding fails before the handle is reached, so none of the four rows may leave a recorded
  // line.
  EXPECT_TRUE(handle.asked().empty());
}

// Success is the JSON null and a refusal is the handle's own text behind "error:". The exit code
// is 0 in both calls, and the refused one is recorded as well.
TEST_F(AppCommandsTest, ExitAfterRecordingSaveAnswersNullOrTheRefusal) {
  auto answered = call(dispatcher, "exit_after_recording_save", R"({"anything":true})");
  EXPECT_TRUE(answered.before_return);
  EXPECT_EQ(text_of(answered.answer), "null");
  handle.exit_answer = fail("blocked programmatic exit (code=0) during an active recording");
  EXPECT_EQ(text_of(call(dispatcher, "exit_after_recording_save").answer),
            "error:blocked programmatic exit (code=0) during an active recording");
  EXPECT_EQ(handle.asked(), (std::vector<std::string>{"request_exit 0", "request_exit 0"}));
}

// The argument must be a string, but its content isn't parsed: "not json {" reaches the handle
// character for character. The three bad argument forms are stopped in decoding, so one recorded
// line remains at the end.
TEST_F(AppCommandsTest, TheSelfTestReportIsHandedOnAsItCame) {
  EXPECT_EQ(text_of(call(dispatcher, "csp_selftest_report", R"({"json":"not json {"})").answer), "null");
  for (const char* args : {"{}", R"({"json":null})", R"({"json":{"a":1}})"}) {
    const std::string answer = text_of(call(dispatcher, "csp_selftest_report", args).answer);
    EXPECT_TRUE(answer.starts_with("error:invalid args `json` for command `csp_selftest_report`: ")) << answer;
  }
  EXPECT_EQ(handle.asked(), std::vector<std::string>{"csp_selftest_report not json {"});
}

TEST_F(AppCommandsTest, RelaunchIsRefusedAndSaysWhyWhileASaveIsInFlight) {
  // With no save in flight the refusal is about the platform. The same call below must give the
  // other text, which shows that the save is checked first.
  EXPECT_EQ(text_of(call(dispatcher, "relaunch_via_open").answer), "error:relaunch_via_open is macOS-only");
  // The counter belongs to the video namespace and not to the fixture, so it outlives this test.
  // It is lowered again before the comparison; a count left raised would make later tests in this
  // process see a save that isn't there.
  video::saves_in_flight.fetch_add(1);
  const std::string during_save = text_of(call(dispatcher, "relaunch_via_open").answer);
  video::saves_in_flight.fetch_sub(1);
  EXPECT_EQ(during_save, "error:RECORDING_IN_PROGRESS: refuse relaunch/quit while a recording is active");
}

TEST_F(AppCommandsTest, TheSentryUserIsSetClearedOrRefused) {
  zuvor::testing::TelemetryRecorder telemetry;
  // Reads the user back through a probe message. Earlier reports are cleared first, so reports[0]
  // is the probe's. An empty optional means a report without a user, while "no report" marks that
  // nothing was captured; otherwise a lost report would pass for a cleared user.
  auto user_of_next_report = [&] {
    telemetry.clear();
    telemetry::capture_message("probe", telemetry::Level::info);
    auto reports = telemetry.reports(zuvor::testing::ReportKind::message);
    return reports.empty() ? std::optional<std::string>("no report") : reports[0].user_id;
  };
  EXPECT_EQ(text_of(call(dispatcher, "set_sentry_user", R"({"userId":"user-7"})").answer), "null");
  EXPECT_EQ(user_of_next_report(), std::optional<std::string>("user-7"));
  for (const char* clears : {R"({"userId":""})", R"({"userId":null})", "{}"}) {
    // The user is set again for each form, so every one of them has something to clear; the empty
    // text, null and a missing key must all have the same effect.
    ASSERT_EQ(text_of(call(dispatcher, "set_sentry_user", R"({"userId":"user-7"})").answer), "null");
    EXPECT_EQ(text_of(call(dispatcher, "set_sentry_user", clears).answer), "null") << clears;
    EXPECT_EQ(user_of_next_report(), std::nullopt) << clears;
  }
  const std::string refused = text_of(call(dispatcher, "set_sentry_user", R"({"userId":7})").answer);
  EXPECT_TRUE(refused.starts_with("error:invalid args `userId` for command `set_sentry_user`: ")) << refused;
}

// The dispatcher gets a plain event sink here instead of an application handle. Each command must
// then answer with an error of its own.
TEST(AppCommandsWithoutAnApplication, AnswerThatThereIsNone) {
  testing::RecordingSink sink;
  Dispatcher dispatcher(sink);
  // All three get the visible argument: the first needs it to get past decoding, and the other two
  // ignore it.
  for (const char* name :
       {"set_main_window_visible", "prepare_main_window_for_recording", "is_main_window_visible_for_recording"}) {
    EXPECT_EQ(text_of(call(dispatcher, name, R"({"visible":true})").answer), "error:main window not found") << name;
  }
  EXPECT_EQ(text_of(call(dispatcher, "exit_after_recording_save").answer), "error:no application is running");
  EXPECT_EQ(text_of(call(dispatcher, "csp_selftest_report", R"({"json":"{}"})").answer),
            "error:no application is running");
}

}  // namespace
}  // namespace zuvor::commands
