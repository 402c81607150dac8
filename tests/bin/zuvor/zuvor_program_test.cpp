// The program zuvor when its start fails: it exits with the panic exit code
// (not a signal), and the failure is in the panic log and reaches crash
// reporting. Without a display the application cannot be built, which is
// the failure the test gives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "platform/reporting/ingest_receiver.h"
#include "support/test_env.h"

namespace zuvor {
namespace {

struct Outcome {
  int signal = 0;
  int exit_code = -1;
  std::string err;
};

// Runs the program with exactly these environment variables.
Outcome run_program(const std::vector<std::string>& environment) {
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  std::string program = ZUVOR_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  FILE* err_file = std::tmpfile();
  if (err_file == nullptr) throw std::runtime_error("tmpfile failed");
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(fileno(err_file), STDERR_FILENO);
    execve(program.c_str(), argv, env.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  std::rewind(err_file);
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), err_file) != nullptr) outcome.err.append(buffer);
  std::fclose(err_file);
  return outcome;
}

TEST(FailedStart, WithoutADisplayTheProgramExitsWithThePanicCodeAndReportsIt) {
  testing::TempDir home;
  testing::IngestReceiver receiver;
  // No DISPLAY and no WAYLAND_DISPLAY: GTK has nothing to open.
  Outcome outcome = run_program({"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                 "ZUVOR_SENTRY_DSN=" + receiver.dsn(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(outcome.signal, 0) << outcome.err;
  EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
  const std::string message = "building the application failed: start GTK: cannot open the display";
  EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;

  auto log = testing::read_file(home.path() / "Library/Logs/zuvor/panic.log");
  ASSERT_TRUE(log) << "no panic log";
  EXPECT_TRUE(std::regex_match(
      *log, std::regex(R"(\[\d+\] v0\.0\.697 panic at [^\n]*src/app/startup\.cpp:\d+:\d+: )" + message + "\n")))
      << *log;

  auto events = testing::received_events(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "fatal");
  EXPECT_EQ(events[0]["message"]["formatted"], message);
  EXPECT_EQ(events[0]["extra"]["crashed"], "start-up");
}

}  // namespace
}  // namespace zuvor
