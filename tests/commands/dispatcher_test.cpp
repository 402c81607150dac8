// Selecting a command by its name, the kinds of command and the threads they
// answer on, the commands whose bodies have not landed, the constant answers
// of this layer's own commands, what a body reaches of the application, and
// what becomes of a body that throws.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "commands/call.h"
#include "dispatch_helpers.h"
#include "platform/reporting/ingest_receiver.h"
#include "support/panic.h"
#include "support/test_env.h"
#include "telemetry/panic_hook.h"
#include "telemetry/telemetry.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::call_body;
using testing::text_of;

// Gives each test a dispatcher over a bare sink, without an application handle. The sink is
// declared first because the dispatcher is built on it; members are destroyed in reverse, so the
// sink is still there while the dispatcher waits for its tasks.
class DispatcherTest : public ::testing::Test {
 protected:
  testing::RecordingSink sink_;
  Dispatcher dispatcher_{sink_};
};

// Pins the table as a whole: adding or removing a command, or changing its kind or answer, means
// changing the counts here too.
TEST(CommandTable, HoldsTheWholeSetOnceWithItsKinds) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 105u);
  std::set<std::string_view> names;
  std::size_t sync = 0, no_args = 0, bytes = 0;
  for (const auto& info : table) {
    // `insert` reports false for a name already in the set, which is how a duplicate row is
    // caught.
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_GE(info.name.size(), 11u) << info.name;
    EXPECT_LE(info.name.size(), 37u) << info.name;
    // Name lengths run from 11 to 37 and skip 32. The unknown name of 26 letters and 6 digits in
    // the next test has just that length, so it matches no command by length alone.
    EXPECT_NE(info.name.size(), 32u) << info.name;
    // Compares addresses: the lookup must return the row of this table, not a copy or another row
    // of the same name.
    EXPECT_EQ(find_command(info.name), &info) << info.name;
    // Each comparison adds 0 or 1. With 105 rows, 62 synchronous and 5 without arguments, 38 are
    // left for the other kinds.
    sync += info.kind == CommandKind::sync;
    no_args += info.kind == CommandKind::async_no_args;
    bytes += info.answer == AnswerKind::bytes;
  }
  EXPECT_EQ(sync, 62u);
  EXPECT_EQ(no_args, 5u);
  // The four captures, the audio-only file, the general file read and the
  // two backend requests.
  EXPECT_EQ(bytes, 8u);
}

TEST_F(DispatcherTest, ANameMatchesOnlyByteForByte) {
  // Near misses by letter case, by a space at either end and by one missing letter, then a name of
  // 32 characters, the empty name and one with leading underscores.
  for (std::string name : {"Start_video_recording", "list_monitors ", " list_monitors", "list_monitor",
                           "abcdefghijklmnopqrstuvwxyz012345", "", "__event_emit"}) {
    shell::InvokeRequest request{"main", name, Json::object(), {}};
    bool delivered = false;
    shell::InvokeResponder responder([&](shell::InvokeAnswer) { delivered = true; });
    // Called directly, the dispatcher returns false for an unknown name and leaves the responder
    // unanswered, so the caller can still use it. Going through `invoke`, as `call` does below,
    // the same name gets the "not found" error.
    EXPECT_FALSE(dispatcher_.dispatch_command(request, responder)) << name;
    EXPECT_FALSE(responder.answered()) << "the responder stays with the shell: " << name;
    EXPECT_EQ(text_of(call(dispatcher_, name, "{}").answer), "error:Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerOnTheCallingThreadBeforeReturning) {
  auto answered = call(dispatcher_, "focus_window_app", R"({"windowId":1})");
  EXPECT_EQ(answered.thread, std::this_thread::get_id());
  // The helper sets its flag only after `invoke` returns, so this is true only if the answer came
  // during the call. The thread check alone would not show that.
  EXPECT_TRUE(answered.before_return);
  EXPECT_EQ(text_of(answered.answer), "null");
}

TEST_F(DispatcherTest, AsynchronousCommandsAnswerFromAWorkerIncludingTheirArgumentErrors) {
  auto ok = call(dispatcher_, "open_privacy_settings", R"({"pane":"camera"})");
  EXPECT_NE(ok.thread, std::this_thread::get_id());
  EXPECT_EQ(text_of(ok.answer), "null");
  // Wrong arguments are also answered off the calling thread, so an asynchronous command's
  // arguments are not checked before it is handed to a worker.
  auto refused = call(dispatcher_, "open_privacy_settings", R"({"pane":1})");
  EXPECT_NE(refused.thread, std::this_thread::get_id());
  EXPECT_EQ(
      text_of(refused.answer),
      "error:invalid args `pane` for command `open_privacy_settings`: invalid type: integer `1`, expected a string");
}

TEST_F(DispatcherTest, PermissionCommandsAnswerTheirConstantsWhateverCame) {
  const std::string states = R"({"screen_recording":"unsupported","camera":"unsupported","microphone":"unsupported"})";
  // These commands take no arguments, so neither an unknown key here nor a payload of null below
  // changes the answer.
  EXPECT_EQ(text_of(call(dispatcher_, "check_permissions", R"({"junk":[1,2]})").answer), states);
  for (const char* name :
       {"request_camera_permission", "request_microphone_permission", "request_screen_recording_permission"}) {
    // The inner quotes belong to the expected text: `text_of` writes the answer as JSON, and a
    // JSON string keeps its quotes.
    EXPECT_EQ(text_of(call(dispatcher_, name, "null").answer), "\"unsupported\"") << name;
  }
  EXPECT_EQ(text_of(call(dispatcher_, "check_permissions").answer), states);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(DispatcherTest, BothCapabilityNamesGiveTheSameAnswer) {
  EXPECT_EQ(text_of(call(dispatcher_, "recording_capabilities").answer), R"({"computer_audio_supported":true})");
  EXPECT_EQ(text_of(call(dispatcher_, "audio_only_recording_capabilities").answer),
            R"({"computer_audio_supported":true})");
}

TEST_F(DispatcherTest, CommandsOfLaterFamiliesSayTheyAreNotAvailableYet) {
  const auto pending = commands_not_available_yet();
  // Reaching the end means the name is not on the pending list. A command has to leave that list
  // when its body lands, or the loop below would expect it to be unavailable.
  EXPECT_EQ(std::find(pending.begin(), pending.end(), "show_recorder_controls"), pending.end());
  EXPECT_EQ(std::find(pending.begin(), pending.end(), "start_video_recording"), pending.end());
  for (std::string_view name : pending) {
    auto answered = call(dispatcher_, std::string(name), "{}");
    // Compares two truths, so it checks both directions: a synchronous command must answer on this
    // thread, and any other kind must not.
    EXPECT_EQ(text_of(answered.answer), "error:" + std::string(name) + ": not available yet");
    // Each keeps its kind: a synchronous one answers within the call.
    EXPECT_EQ(answered.thread == std::this_thread::get_id(), find_command(name)->kind == CommandKind::sync) << name;
  }
}

TEST_F(DispatcherTest, StateQueriesAnswerWithoutARecording) {
  for (const char* name : {"is_video_recording", "is_audio_only_recording", "is_recording_active"}) {
    EXPECT_EQ(text_of(call(dispatcher_, name).answer), "false") << name;
  }
  EXPECT_EQ(text_of(call(dispatcher_, "pause_video_recording").answer), "error:Not recording");
  EXPECT_EQ(text_of(call(dispatcher_, "resume_audio_only_recording").answer), "error:Not recording");
  // With its argument in order, this command gets as far as looking for a recording, and its
  // refusal has a text of its own.
  EXPECT_EQ(text_of(call(dispatcher_, "set_recording_share_id", R"({"shareId":"s-1"})").answer),
            "error:No recording is active");
  // An unexpected key is ignored: the answer is about the recording, not about the arguments.
  EXPECT_EQ(text_of(call(dispatcher_, "stop_video_recording", R"({"ignored":true})").answer), "error:Not recording");
}

TEST(BlockingWork, AnswersFromTheBlockingPoolAndPrefixesAThrow) {
  testing::RecordingSink sink;
  Dispatcher dispatcher(sink);
  // There is no body in this row; the test builds the call itself and passes the work straight to
  // the function under test.
  static constexpr CommandInfo info{"stop_video_recording", CommandKind::async_no_args, AnswerKind::json, nullptr};
  const auto run = [&](std::function<shell::InvokeAnswer()> work) {
    // The responder holds this local promise by reference, so `run` must not return before the
    // answer is in. The `get()` at its end sees to that.
    std::promise<std::pair<shell::InvokeAnswer, std::thread::id>> answered;
    Call call{info,
              {"main", "stop_video_recording", Json::object(), {}},
              shell::InvokeResponder([&](shell::InvokeAnswer a) {
                answered.set_value({std::move(a), std::this_thread::get_id()});
              }),
              dispatcher};
    answer_from_blocking(call, "stop recording task: ", std::move(work));
    // True as soon as the work is handed over, even if it is still running: the responder has left
    // the call, so the body cannot answer a second time.
    EXPECT_TRUE(call.responder.answered()) << "the responder went with the work";
    return answered.get_future().get();
  };
  auto [ok, ok_thread] = run([] { return shell::InvokeAnswer::of_json(Json(1)); });
  EXPECT_EQ(text_of(ok), "1");
  EXPECT_NE(ok_thread, std::this_thread::get_id());
  // The return type has to be written out. A lambda that only throws would be deduced as returning
  // void and would not convert to the `std::function` that `run` takes. The answer is the prefix
  // followed by the exception's `what()`.
  auto [thrown, thrown_thread] = run([]() -> shell::InvokeAnswer { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(text_of(thrown), "error:stop recording task: disk on fire");
}

TEST(BlockingWork, ACommandThatIsABlockingTaskAnswersInPlaceAndPrefixesAThrow) {
  testing::RecordingSink sink;
  Dispatcher dispatcher(sink);
  static constexpr CommandInfo info{"http_backend_request", CommandKind::async_blocking, AnswerKind::bytes, nullptr};
  // Written by the responder and read below without a lock or a wait, which works only because the
  // blocking task answers on this thread before the call returns.
  shell::InvokeAnswer answer;
  Call call{info,
            {"main", "http_backend_request", Json::object(), {}},
            shell::InvokeResponder([&](shell::InvokeAnswer a) { answer = std::move(a); }),
            dispatcher};
  answer_from_blocking_task(call, "http_backend_request join failed: ", []() -> shell::InvokeAnswer {
    throw std::runtime_error("out of sockets");
  });
  EXPECT_EQ(text_of(answer), "error:http_backend_request join failed: out of sockets");
  // Its checks run where its work runs: on the blocking pool, never on the
  // caller's thread.
  auto answered = call_body(dispatcher, "http_backend_request_raw", Json::object());
  // The payload is a JSON object where raw bytes are required, so the command stops at its first
  // check and no request needs to be made.
  EXPECT_EQ(text_of(answered.answer), "error:http_backend_request_raw: expected raw body");
  EXPECT_NE(answered.thread, std::this_thread::get_id());
  EXPECT_EQ(find_command("http_backend_request")->kind, CommandKind::async_blocking);
}

TEST(DispatcherLifetime, AHandlerCanOwnItsDispatcher) {
  testing::RecordingSink sink;
  std::promise<shell::InvokeAnswer> answered;
  {
    // The handler owns the dispatcher and the sink does not belong to either. The sink and the
    // promise are declared outside the block because the task may use them until the handler is
    // gone.
    shell::InvokeHandler handler = make_invoke_handler(sink);
    handler({"main", "check_permissions", Json::object(), {}},
            shell::InvokeResponder([&](shell::InvokeAnswer a) { answered.set_value(std::move(a)); }));
  }  // the last copy goes, and the dispatcher waits for its task
  auto answer = answered.get_future().get();
  EXPECT_EQ(answer.kind, shell::InvokeAnswer::Kind::json);
}

TEST(DispatcherLifetime, DestroyingTheDispatcherWaitsForItsTasks) {
  testing::RecordingSink sink;
  std::vector<std::string> answers;
  std::mutex mutex;
  {
    // Two workers for twenty calls, so tasks can still be queued when the block ends. The
    // destructor has to run those as well: dropping any would leave fewer than twenty answers.
    Dispatcher dispatcher(sink, {.workers = 2, .blocking = 1});
    for (int i = 0; i < 20; ++i) {
      dispatcher.invoke({"main", "stop_video_recording", Json::object(), {}},
                        shell::InvokeResponder([&](shell::InvokeAnswer a) {
                          // Both workers may answer at the same moment, so the vector needs the
                          // lock. The comparison after the block does not, since by then the tasks
                          // are done.
                          std::lock_guard lock(mutex);
                          answers.push_back(a.error);
                        }));
    }
  }
  EXPECT_EQ(answers, std::vector<std::string>(20, "Not recording"));
}

// Runs one body the way the dispatcher runs every command, on this thread,
// and gives its answer.
shell::InvokeAnswer run_body(Dispatcher& dispatcher, const CommandInfo& info, Json payload,
                             std::string window_label = "main") {
  // Captured by reference in the responder, so this helper suits only bodies that answer before
  // they return. A body that passes its responder to another thread could write here after the
  // local is gone.
  std::optional<shell::InvokeAnswer> answered;
  Call call{info,
            {std::move(window_label), std::string(info.name), std::move(payload), {}},
            shell::InvokeResponder([&](shell::InvokeAnswer a) { answered = std::move(a); }),
            dispatcher};
  // Runs the body held in `info` without looking up the name, so a test can put its own body under
  // a real command's name.
  run_command(call);
  EXPECT_TRUE(answered) << "the body did not answer within its call";
  // A missing answer is noted with EXPECT, because ASSERT cannot be used in a function that
  // returns a value; the caller then gets an error answer to compare.
  return answered ? std::move(*answered) : shell::InvokeAnswer::of_error("no answer");
}

// An application with managed state and a window registry of its own.
class TestAppHandle final : public AppHandle {
 public:
  shell::EventSink& events() override { return sink; }
  // Only `camera-overlay` exists here, which lets a test see that a body's question reached this
  // application.
  bool window_exists(std::string_view label) override { return label == "camera-overlay"; }
  Status show_window(std::string_view label) override { return fail(no_window_text(label)); }
  Status hide_window(std::string_view label) override { return fail(no_window_text(label)); }

  testing::RecordingSink sink;
  // Pointers the test registers and keeps alive; the handle does not own them. Each must point to
  // an object of the type it is filed under.
  std::map<std::type_index, void*> registered;

 protected:
  void* state_of(std::type_index type) override {
    auto found = registered.find(type);
    // A type that was not registered gives nullptr, which the body sees as a failed `state` lookup
    // carrying the "not managed" text.
    return found == registered.end() ? nullptr : found->second;
  }
};

struct CaptureDefaults {
  std::string scope = "region";
};
// Never registered, so asking for it shows the failure.
struct Hotkeys {};

TEST(AppHandleBinding, ABodySeesTheCallingWindowAndManagedStateThroughItsCall) {
  TestAppHandle handle;
  CaptureDefaults defaults;
  handle.registered[typeid(CaptureDefaults)] = &defaults;
  Dispatcher dispatcher(handle);

  // The lambda captures nothing, so the calling window, the state and the application can reach
  // this body only through its `Call`.
  static constexpr CommandInfo with_state{"get_zuvo_defaults", CommandKind::sync, AnswerKind::json, [](Call& call) {
                                            auto state = call.state<CaptureDefaults>("state");
                                            // Answers with the lookup's own error and leaves, so
                                            // the state is not dereferenced when it is missing.
                                            if (!state) return call.error(state.error());
                                            call.json(Json{{"window", call.window_label()},
                                                           {"scope", (*state)->scope},
                                                           {"overlay", call.app().window_exists("camera-overlay")}});
                                          }};
  // A payload key named like the injected argument is never read.
  auto answer = run_body(dispatcher, with_state, Json{{"state", "from the page"}}, "recorder-controls");
  // One value from each source: the label passed to `run_body`, the scope in the registered object
  // and the window known to `TestAppHandle`.
  EXPECT_EQ(text_of(answer), R"({"window":"recorder-controls","scope":"region","overlay":true})");
  // The body changes the very object the application holds.
  static constexpr CommandInfo changes_state{"set_zuvo_defaults", CommandKind::sync, AnswerKind::json, [](Call& call) {
                                               (*call.state<CaptureDefaults>("state"))->scope = "window";
                                               call.null();
                                             }};
  EXPECT_EQ(text_of(run_body(dispatcher, changes_state, Json::object())), "null");
  EXPECT_EQ(defaults.scope, "window");

  static constexpr CommandInfo unregistered{"get_hotkeys", CommandKind::sync, AnswerKind::json, [](Call& call) {
                                              auto state = call.state<Hotkeys>("state");
                                              if (!state) return call.error(state.error());
                                              call.null();
                                            }};
  EXPECT_EQ(text_of(run_body(dispatcher, unregistered, Json::object())),
            "error:state not managed for field `state` on command `get_hotkeys`. Register this state at set-up, "
            "before the command is used.");
}

// Crash reporting as the program starts it, against a loopback receiver, in
// a private home.
class CommandPanicTest : public ::testing::Test {
 protected:
  // A destructor's body runs before the members are destroyed, so the hook is replaced while the
  // directory still exists.
  ~CommandPanicTest() override {
    // Later panics in this process log nowhere: the home goes away.
    telemetry::install_panic_hook({});
  }

  // Moves the guard into a local that ends at once, so crash reporting is shut down before the
  // receiver is read. The guard is spent afterwards, so call this once, after the last panic of
  // the test.
  std::vector<Json> stop_and_collect() {
    { telemetry::CrashReportingGuard done = std::move(guard_); }
    return zuvor::testing::received_events(receiver_);
  }
  std::string panic_log() const {
    // A log that does not exist reads as empty text, so the test fails on its pattern and not on
    // the read.
    return zuvor::testing::read_file(dir_.path() / "Library/Logs/zuvor/panic.log").value_or("");
  }

  // The order of these members matters. The directory and the receiver supply the values of the
  // environment variables, and the guard comes last because `init_crash_reporting` takes no
  // arguments and needs the environment in place. Destruction runs the other way, ending the guard
  // first.
  zuvor::testing::TempDir dir_;
  zuvor::testing::IngestReceiver receiver_;
  zuvor::testing::ScopedEnv home_{"HOME", dir_.path().string()};
  zuvor::testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  zuvor::testing::ScopedEnv dsn_{"ZUVOR_SENTRY_DSN", receiver_.dsn()};
  telemetry::CrashReportingGuard guard_ = telemetry::init_crash_reporting();
};

TEST_F(CommandPanicTest, AThrowingBodyStillAnswersAndIsLoggedAndReportedOnce) {
  // Without active reporting the event checks below would mean nothing, so the test stops here.
  ASSERT_TRUE(guard_.active());
  testing::RecordingSink sink;
  Dispatcher dispatcher(sink);

  // Static so that the lambda, which captures nothing, can write to it.
  static std::uint32_t panic_line = 0;
  static constexpr CommandInfo panics{"get_recording_recovery", CommandKind::async, AnswerKind::json, [](Call&) {
                                        // The sum is the line of the panic call directly below, so
                                        // these two statements must stay on neighbouring lines
                                        // with nothing between them.
                                        panic_line = std::source_location::current().line() + 1;
                                        zuvor::panic("recovery index out of range");
                                      }};
  EXPECT_EQ(text_of(run_body(dispatcher, panics, Json::object())),
            "error:get_recording_recovery: recovery index out of range");

  // Work handed to the blocking pool that throws is the command's panic too.
  static constexpr CommandInfo blocking{"stop_video_recording", CommandKind::async_no_args, AnswerKind::json, nullptr};
  std::promise<shell::InvokeAnswer> answered;
  Call call{blocking,
            {"main", "stop_video_recording", Json::object(), {}},
            shell::InvokeResponder([&](shell::InvokeAnswer a) { answered.set_value(std::move(a)); }),
            dispatcher};
  answer_from_blocking(call, "stop recording task: ", []() -> shell::InvokeAnswer {
    throw std::runtime_error("upload failed: authorization: Bearer S3CRET-T0KEN-VALUE");
  });
  // The answer keeps the message exactly as thrown, while the log line and the event checked below
  // carry `[redacted]` in place of the value.
  EXPECT_EQ(text_of(answered.get_future().get()),
            "error:stop recording task: upload failed: authorization: Bearer S3CRET-T0KEN-VALUE");

  std::string log = panic_log();
  // Must match the entire log, so a third line or a repeated panic fails it. The first line has a
  // source position because `zuvor::panic` was called; the second comes from an ordinary
  // exception, which carries none, hence `<unknown>:0:0`. The version is literal text and has to
  // agree with what the log prints.
  static const std::regex kLines(
      R"(\[\d+\] v0\.0\.697 panic at ([^\n]*)dispatcher_test\.cpp:(\d+):\d+: recovery index out of range\n)"
      R"(\[\d+\] v0\.0\.697 panic at <unknown>:0:0: upload failed: authorization: \[redacted\]\n)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(log, parts, kLines)) << log;
  // Group 1 is whatever precedes the file name and group 2 is the line, which must be that of the
  // panic call and not of some place inside the panic code.
  EXPECT_EQ(std::stoul(parts[2]), panic_line);

  auto events = stop_and_collect();
  // One event for each of the two panics, so neither the hook nor the dispatcher reports the same
  // one twice.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["level"], "fatal");
  EXPECT_EQ(events[0]["message"]["formatted"], "recovery index out of range");
  EXPECT_EQ(events[0]["extra"]["crashed"], "command get_recording_recovery");
  EXPECT_EQ(events[1]["message"]["formatted"], "upload failed: authorization: [redacted]");
  // The panic on the blocking pool is still filed under its command, although the work ran on
  // another thread.
  EXPECT_EQ(events[1]["extra"]["crashed"], "command stop_video_recording");
  for (const Json& event : events) {
    // Marked as handled although the level is fatal: the command failed, but it answered and the
    // process went on.
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"], Json::parse(R"({"type":"panic","handled":true})"));
  }
}

}  // namespace
}  // namespace zuvor::commands
