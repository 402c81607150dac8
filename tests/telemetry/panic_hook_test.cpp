/*
 * Tests crash reporting from the outside, because a process that dies cannot check itself. The
 * first tests call the line writer and the note reader directly. The rest start the crash child
 * through run_child with a complete environment, then inspect the signal that ended it, the panic
 * log, the pending note and the events at a local receiver. A panic is reported while the child is
 * still running, whereas a fatal signal leaves a note that the next start sends. With an empty DSN
 * there is a log but no note.
 */
#include "telemetry/panic_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "platform/reporting/ingest_receiver.h"
#include "support/identity.h"
#include "support/test_env.h"
#include "telemetry/telemetry.h"

namespace zuvor::telemetry {
namespace {

using std::chrono::milliseconds;
using testing::AnswerMode;
using testing::IngestReceiver;
using testing::ScopedEnv;
using testing::TempDir;

// Joins the pieces it is given, so a test compares the finished line and does not depend on how
// the writer splits it.
class StringSink final : public PanicLineSink {
 public:
  void put(std::string_view piece) override { text.append(piece); }
  std::string text;
};

TEST(PanicLineTest, LineHasItsFixedForm) {
  struct Case {
    std::int64_t seconds;
    std::string file;
    std::uint32_t line;
    std::uint32_t column;
    std::string message;
    std::string expected;
  };
  // Far longer than a usual message, to show that the writer does not cut it at some buffer size.
  const std::string long_message(5000, 'x');
  const std::string v = " v" + std::string(identity::kVersion);
  // The second row has a time before 1970: -42 is written as 0, so the field stays a plain run of
  // digits, as the pattern in single_logged_panic expects.
  const Case cases[] = {
      {1717171717, "src/video/records.cpp", 120, 9, "index out of range",
       "[1717171717]" + v + " panic at src/video/records.cpp:120:9: index out of range\n"},
      {-42, "<unknown>", 0, 0, "fatal signal SIGSEGV", "[0]" + v + " panic at <unknown>:0:0: fatal signal SIGSEGV\n"},
      {0, "a.cpp", 1, 1, long_message, "[0]" + v + " panic at a.cpp:1:1: " + long_message + "\n"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    write_panic_line(sink, c.seconds, c.file, c.line, c.column, c.message);
    EXPECT_EQ(sink.text, c.expected);
  }
}

TEST(PendingCrashTest, NoteIsReadOnceAndGarbageIsDropped) {
  TempDir dir;
  auto note = dir.path() / "pending_crash";
  struct Case {
    std::optional<std::string> content;
    std::optional<std::string> signal;
    std::int64_t seconds;
  };
  // SIGKILL has the right form but cannot be caught by a process, so no handler could have left
  // that note. A negative time, free text and an empty file are dropped likewise, while time 0 is
  // valid.
  const Case cases[] = {
      {"1717171717 SIGSEGV\n", "SIGSEGV", 1717171717},
      {"0 SIGBUS\n", "SIGBUS", 0},
      {"1717171717 SIGKILL\n", std::nullopt, 0},
      {"garbage", std::nullopt, 0},
      {"-5 SIGSEGV\n", std::nullopt, 0},
      {"", std::nullopt, 0},
      {std::nullopt, std::nullopt, 0},  // no file at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("<none>"));
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the note is taken.
    if (c.content) std::ofstream(note) << *c.content;
    auto crash = take_pending_crash(note);
    // The note must be gone even when its content was refused; otherwise garbage would be read
    // again at each start. This also gives the next case a clean folder.
    EXPECT_FALSE(std::filesystem::exists(note));
    ASSERT_EQ(crash.has_value(), c.signal.has_value());
    if (!crash) continue;
    EXPECT_EQ(crash->signal_name, *c.signal);
    EXPECT_EQ(crash->unix_seconds, c.seconds);
  }
}

// Result of one child run. signal and exit_code exclude each other: a child killed by a signal
// keeps exit_code -1, and one that exits keeps signal 0.
struct ChildOutcome {
  int signal = 0;      // the signal that ended it, or 0
  int exit_code = -1;  // its exit code when it exited
  std::string out;
  std::string err;
  milliseconds took{0};
};

// Runs the crash child with exactly these environment variables.
ChildOutcome run_child(const std::string& mode, const std::vector<std::string>& environment) {
  int out_pipe[2];
  // Close-on-exec drops the child's original pipe ends at execve. The copies made by dup2 do not
  // inherit the flag, so standard output stays open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file: reading two pipes one after the other
  // could stall the child on the second.
  FILE* err_file = std::tmpfile();
  if (err_file == nullptr) throw std::runtime_error("tmpfile failed");
  // Built before fork, so that the child has nothing to allocate before execve. The pointers
  // borrow from environment, which outlives the call, and execve needs the null at the end.
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  std::string program = ZUVOR_CRASH_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};

  auto begin = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(fileno(err_file), STDERR_FILENO);
    execve(program.c_str(), argv, env.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 then shows up as the exit code.
    _exit(127);
  }
  // The parent has to drop its own write end, or the read loop below would wait for an end of file
  // that never comes.
  close(out_pipe[1]);
  ChildOutcome outcome;
  char buffer[256];
  ssize_t got;
  // Drains the pipe before waitpid: a child that filled the pipe would block on its write and
  // never exit. The loop ends once the write end is closed everywhere.
  while ((got = read(out_pipe[0], buffer, sizeof(buffer))) > 0)
    outcome.out.append(buffer, static_cast<std::size_t>(got));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Covers the whole run from just before fork to the collected exit, so process start counts
  // towards any time bound.
  outcome.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  // The child wrote through a duplicate of this descriptor and so moved the shared file offset;
  // without the rewind, reading would begin at the end.
  std::rewind(err_file);
  while (std::fgets(buffer, sizeof(buffer), err_file) != nullptr) outcome.err.append(buffer);
  std::fclose(err_file);
  return outcome;
}

// Wall clock in whole seconds, the unit of the panic log, so values can be compared directly.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives a test its own temporary root with separate home and data paths. Neither folder is created
// here, so a test can tell from its existence whether the child wrote there.
class CrashChildTest : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path data_home() const { return dir_.path() / "data"; }
  std::filesystem::path panic_log() const { return home() / "Library/Logs/zuvor/panic.log"; }
  std::filesystem::path pending_note() const {
    return data_home() / std::string(identity::kIdentifier) / "pending_crash";
  }

  // The complete environment of the child, since execve passes on nothing else. An empty dsn
  // switches reporting off, and with_home = false leaves HOME unset rather than empty.
  std::vector<std::string> environment(const std::string& dsn, bool with_home = true) const {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home().string(), "ZUVOR_SENTRY_DSN=" + dsn,
                                    "PATH=/usr/bin:/bin"};
    if (with_home) env.push_back("HOME=" + home().string());
    return env;
  }

  TempDir dir_;
};

// One line "[secs] v<version> panic at file:line:col: message\n" and its parts.
struct LoggedPanic {
  std::int64_t seconds;
  std::string file;
  std::uint32_t line;
  std::uint32_t column;
  std::string message;
};

// Returns the parts if the log consists of exactly one panic line. regex_match must cover the
// whole text and no part of the pattern accepts a line break inside a field, so a second line or a
// missing final newline gives nullopt.
std::optional<LoggedPanic> single_logged_panic(const std::string& log) {
  static const std::regex kLine(R"(\[(\d+)\] v)" +
                                std::regex_replace(std::string(identity::kVersion), std::regex(R"(\.)"), R"(\.)") +
                                R"( panic at (.*):(\d+):(\d+): ([^\n]*)\n)");
  std::smatch parts;
  if (!std::regex_match(log, parts, kLine)) return std::nullopt;
  return LoggedPanic{std::stoll(parts[1]), parts[2], static_cast<std::uint32_t>(std::stoul(parts[3])),
                     static_cast<std::uint32_t>(std::stoul(parts[4])), parts[5]};
}

TEST_F(CrashChildTest, EveryWayOfDyingLogsExactlyOneLine) {
  struct Case {
    const char* mode;
    int signal;
    const char* message;
    bool has_location;  // a panic raised with zuvor::panic knows its place
  };
  // Most of these end in SIGABRT, as std::terminate aborts. The abort that follows a logged panic
  // must not add a "fatal signal SIGABRT" line of its own; that text belongs to the abort mode,
  // where nothing was logged before.
  const Case cases[] = {
      {"panic", SIGABRT, "the capture thread lost its device", true},
      {"panic_in_thread", SIGABRT, "worker gave up", true},
      {"runtime_error", SIGABRT, "write frame: No space left on device", false},
      {"string", SIGABRT, "a thrown text", false},
      {"c_string", SIGABRT, "a thrown literal", false},
      {"number", SIGABRT, "<non-string panic payload>", false},
      {"secret", SIGABRT, "refresh failed: authorization: [redacted]", false},
      {"terminate", SIGABRT, "terminate called without an active exception", false},
      {"segv", SIGSEGV, "fatal signal SIGSEGV", false},
      {"abort", SIGABRT, "fatal signal SIGABRT", false},
      {"fpe", SIGFPE, "fatal signal SIGFPE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The log is appended to, so the previous case's line has to go before the single-line check.
    std::filesystem::remove_all(home());
    std::int64_t before = now_seconds();
    ChildOutcome outcome = run_child(c.mode, environment(""));
    // Logging must not swallow the death: the child still ends by the signal that belongs to its
    // mode.
    EXPECT_EQ(outcome.signal, c.signal);
    // What it prints on dying goes through the same redaction as the log.
    EXPECT_EQ(outcome.err.find("S3CRET"), std::string::npos) << outcome.err;

    auto log = testing::read_file(panic_log());
    ASSERT_TRUE(log) << "no panic log";
    auto panic = single_logged_panic(*log);
    ASSERT_TRUE(panic) << *log;
    // The log holds whole seconds, and both bounds are cut the same way, so a run within one
    // second still passes.
    EXPECT_GE(panic->seconds, before);
    EXPECT_LE(panic->seconds, now_seconds());
    EXPECT_EQ(panic->message, c.message);
    if (c.has_location) {
      EXPECT_TRUE(panic->file.ends_with("tests/telemetry/crash_child.cpp")) << panic->file;
      EXPECT_GT(panic->line, 0u);
      EXPECT_GT(panic->column, 0u);
    } else {
      EXPECT_EQ(panic->file, "<unknown>");
      EXPECT_EQ(panic->line, 0u);
      EXPECT_EQ(panic->column, 0u);
    }
    if (std::string_view(c.mode) == "panic") {
      // In this mode the child prints the line on which it is about to panic. Equality proves that
      // the logged line is the place of the call and not one inside the panic code.
      EXPECT_EQ(std::to_string(panic->line) + "\n", outcome.out);
    }
    // Reporting is off: no note for a later start either.
    EXPECT_FALSE(std::filesystem::exists(pending_note()));
  }
}

TEST_F(CrashChildTest, PanicsAppendToTheLog) {
  // The home folder is kept between the two runs. One line comes from a thrown value and the other
  // from a signal, so both ways of writing must append and keep the order.
  run_child("string", environment(""));
  run_child("segv", environment(""));
  auto log = testing::read_file(panic_log());
  ASSERT_TRUE(log);
  EXPECT_TRUE(
      std::regex_match(*log, std::regex(R"(\[\d+\] [^\n]*: a thrown text\n\[\d+\] [^\n]*: fatal signal SIGSEGV\n)")))
      << *log;
}

TEST_F(CrashChildTest, TerminateSendsAFatalReport) {
  IngestReceiver receiver;
  ChildOutcome outcome = run_child("runtime_error", environment(receiver.dsn()));
  EXPECT_EQ(outcome.signal, SIGABRT);

  // The child is dead by now, so an event found here was sent before it aborted.
  auto events = testing::received_events(receiver);
  ASSERT_EQ(events.size(), 1u);
  const Json& event = events.front();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["message"]["formatted"], "write frame: No space left on device");
  // Compares the whole object: an additional field or a second exception value would fail too.
  EXPECT_EQ(event["exception"], Json::parse(R"({"values":[{"type":"std::runtime_error",
      "value":"write frame: No space left on device","mechanism":{"type":"terminate","handled":false}}]})"));
  EXPECT_EQ(event["tags"]["os"], "linux");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "about to crash");
  // Sent already: nothing is left for the next start.
  EXPECT_FALSE(std::filesystem::exists(pending_note()));
}

// A thread that dies of a panic while the process goes on: its owner gets
// the text, and the panic is logged and reported like any other, once.
TEST_F(CrashChildTest, APanicInAnOwnedThreadIsLoggedAndReportedOnceAndTheProcessGoesOn) {
  struct Case {
    const char* mode;
    const char* message;  // as logged and reported
    bool has_location;
  };
  const Case cases[] = {
      {"panic_in_owned_thread", "the frame pump lost its queue", true},
      {"secret_in_owned_thread", "upload failed: authorization: [redacted]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove_all(home());
    // A new receiver per case, so the count of one below refers to this run.
    IngestReceiver receiver;
    ChildOutcome outcome = run_child(c.mode, environment(receiver.dsn()));
    // Signal 0 and exit code 0 together show that the process outlived its thread and returned
    // from main.
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.err.find("[panic] owned thread panicked at "), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("S3CRET"), std::string::npos) << outcome.err;

    auto log = testing::read_file(panic_log());
    ASSERT_TRUE(log) << "no panic log";
    auto panic = single_logged_panic(*log);
    ASSERT_TRUE(panic) << *log;
    EXPECT_EQ(panic->message, c.message);
    if (c.has_location) {
      EXPECT_TRUE(panic->file.ends_with("tests/telemetry/crash_child.cpp")) << panic->file;
      EXPECT_GT(panic->line, 0u);
    } else {
      EXPECT_EQ(panic->file, "<unknown>");
    }

    auto events = testing::received_events(receiver);
    ASSERT_EQ(events.size(), 1u);
    const Json& event = events.front();
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["message"]["formatted"], c.message);
    // Here handled is true, because the owner received the failure through join(); the report from
    // std::terminate says false.
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"], Json::parse(R"({"type":"panic","handled":true})"));
    EXPECT_EQ(event["extra"]["crashed"], "owned thread");
    EXPECT_EQ(event.dump().find("S3CRET"), std::string::npos) << event.dump();
  }
}

TEST_F(CrashChildTest, WithoutHomeNoLogIsWrittenButTheCrashIsReported) {
  IngestReceiver receiver;
  ChildOutcome outcome = run_child("number", environment(receiver.dsn(), /*with_home=*/false));
  EXPECT_EQ(outcome.signal, SIGABRT);
  // The home folder did not exist before, so its absence shows that no log was written there by
  // some other route.
  EXPECT_FALSE(std::filesystem::exists(home()));
  auto events = testing::received_events(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front()["exception"]["values"][0]["value"], "<non-string panic payload>");
}

TEST_F(CrashChildTest, TerminateWaitsForTheReportAtMostTwoSeconds) {
  IngestReceiver receiver;
  // The receiver takes the request but gives no answer, which forces the child to run into its own
  // time limit.
  receiver.answer(AnswerMode::never);
  ChildOutcome outcome = run_child("panic", environment(receiver.dsn()));
  EXPECT_EQ(outcome.signal, SIGABRT);
  // No waiting is needed: the child has ended, so the request must have arrived already.
  EXPECT_TRUE(receiver.wait_for_requests(1, milliseconds(0)));
  // The 2 s report bound plus process start and exit.
  EXPECT_LT(outcome.took, milliseconds(3500));
  // A report that gets no answer must not cost the local log.
  EXPECT_TRUE(testing::read_file(panic_log()).has_value());
}

TEST_F(CrashChildTest, AFatalSignalIsReportedAtTheNextStart) {
  IngestReceiver receiver;
  std::int64_t before = now_seconds();
  ChildOutcome outcome = run_child("segv", environment(receiver.dsn()));
  EXPECT_EQ(outcome.signal, SIGSEGV);
  // Nothing may be sent from the dying process after a signal; 200 ms leaves room for a late
  // request to show up.
  EXPECT_FALSE(receiver.wait_for_requests(1, milliseconds(200)));
  ASSERT_TRUE(std::filesystem::exists(pending_note()));

  {
    // The same paths and DSN as the child had, so that this process finds the child's note and
    // reports to the same receiver. The guard is declared last and therefore ends first, while the
    // variables are still set.
    ScopedEnv home_env("HOME", home().string());
    ScopedEnv data_env("XDG_DATA_HOME", data_home().string());
    ScopedEnv dsn_env("ZUVOR_SENTRY_DSN", receiver.dsn());
    CrashReportingGuard guard = init_crash_reporting();
    EXPECT_TRUE(guard.active());
  }
  EXPECT_FALSE(std::filesystem::exists(pending_note()));
  auto events = testing::received_events(receiver);
  // The receiver has served both processes, so one event in total means that the crash was
  // reported once.
  ASSERT_EQ(events.size(), 1u);
  const Json& event = events.front();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["message"]["formatted"], "fatal signal SIGSEGV");
  // The signal name stands as the exception type, and the mechanism marks the report as coming
  // from the signal path rather than from std::terminate.
  EXPECT_EQ(event["exception"], Json::parse(R"({"values":[{"type":"SIGSEGV","value":"fatal signal SIGSEGV",
      "mechanism":{"type":"signalhandler","handled":false}}]})"));
  EXPECT_EQ(event["tags"]["process"], ZUVOR_EXPECTED_PROCESS_TAG);
  double seconds = event["timestamp"];
  EXPECT_GE(seconds, static_cast<double>(before));
  EXPECT_LE(seconds, static_cast<double>(now_seconds()));
}

}  // namespace
}  // namespace zuvor::telemetry
