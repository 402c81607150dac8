// The runner of outside programs on real processes.
#include "validation/outside_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace zuvor::validation {
namespace {

using namespace std::chrono_literals;

TEST(OutsideProgram, CollectsBothOutputsAndTheExitCode) {
  // Far more than a pipe holds on each stream, written alternately: a
  // runner that read one stream to its end first would stall.
  auto run = run_program("sh",
                         {"-c",
                          "i=0; while [ $i -lt 2000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done;"
                          " printf '%s' \"$1\"; exit 3",
                          "sh", "a b;$(x)"},
                         10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->succeeded());
  EXPECT_TRUE(run->standard_output.starts_with("out0\nout1\n"));
  // The argument arrives as one word, untouched by any shell.
  EXPECT_TRUE(run->standard_output.ends_with("out1999\na b;$(x)"));
  EXPECT_TRUE(run->standard_error.ends_with("err1999\n"));
}

TEST(OutsideProgram, StandardInputIsTheNullDevice) {
  auto run = run_program("cat", {}, 10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->succeeded());
  EXPECT_EQ(run->standard_output, "");
}

TEST(OutsideProgram, AMissingProgramIsTheSystemText) {
  auto run = run_program("zuvor-no-such-program", {}, 10s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "No such file or directory");
}

TEST(OutsideProgram, AProgramPastItsTimeLimitIsKilled) {
  auto started = std::chrono::steady_clock::now();
  auto run = run_program("sleep", {"30"}, 200ms);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->succeeded());
  EXPECT_EQ(run->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(OutsideProgram, ASignalEndIsNoExitCode) {
  auto run = run_program("sh", {"-c", "kill -TERM $$"}, 10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, std::nullopt);
  EXPECT_EQ(run->signal, SIGTERM);
  EXPECT_FALSE(run->succeeded());
}

}  // namespace
}  // namespace zuvor::validation
