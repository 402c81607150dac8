// The command line, the artifacts directory and the platform gate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "bin/ostrel/tool.h"
#include "fake_engine.h"
#include "support/file_io.h"
#include "support/json.h"
#include "support/test_env.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;

// Two layers are checked here. The parser tests pass argument lists to parse_command_line and
// compare either the chosen directory or the exact error text. The OstrelMainTest cases drive
// native_validation_main in process with a FakeDesktop, string streams and a platform name, then
// compare the exit code, both streams and what was left on disk. The fixture's temporary directory
// holds the artifacts, so each test must point the run there by argument or by changing the
// working directory.
struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  // Stays empty together with error when parsing succeeds without naming a directory.
  std::optional<std::string> dir;    // the directory chosen
  std::optional<std::string> error;  // or the usage text
};

// Whatever follows the option is taken as its value, even "--x" or the option's own name, so a
// missing value can only occur at the end of the list. An error also discards a directory accepted
// earlier, as "--artifacts-dir a --artifacts-dir" shows.
TEST(OstrelCommandLine, ParsesTheOneOptionByteForByte) {
  const ArgsCase cases[] = {
      {"no arguments", {}, std::nullopt, std::nullopt},
      {"a directory", {"--artifacts-dir", "out"}, "out", std::nullopt},
      {"the later option wins", {"--artifacts-dir", "a", "--artifacts-dir", "b"}, "b", std::nullopt},
      {"a value with two hyphens is a name", {"--artifacts-dir", "--x"}, "--x", std::nullopt},
      {"the value may be the option itself", {"--artifacts-dir", "--artifacts-dir"}, "--artifacts-dir", std::nullopt},
      {"the option last", {"--artifacts-dir"}, std::nullopt, "--artifacts-dir requires a path"},
      {"the option last after a value",
       {"--artifacts-dir", "a", "--artifacts-dir"},
       std::nullopt,
       "--artifacts-dir requires a path"},
      {"equals form", {"--artifacts-dir=out"}, std::nullopt, "unknown argument: --artifacts-dir=out"},
      {"other letter case", {"--Artifacts-Dir", "out"}, std::nullopt, "unknown argument: --Artifacts-Dir"},
      {"a stray value", {"out"}, std::nullopt, "unknown argument: out"},
      {"the first error stops", {"-h", "--artifacts-dir"}, std::nullopt, "unknown argument: -h"},
      {"an empty argument", {""}, std::nullopt, "unknown argument: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parse_command_line(c.args);
    if (c.error) {
      // Must stop the case here, because error() may only be read when the parse failed.
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error(), *c.error);
    } else {
      ASSERT_TRUE(line) << line.error();
      EXPECT_EQ(line->artifacts_dir, c.dir ? std::optional<fs::path>(*c.dir) : std::nullopt);
    }
  }
}

TEST(OstrelCommandLine, DefaultDirectoryIsStampedUnderTheE2eFolder) {
  EXPECT_EQ(default_artifacts_dir(1734000000123), fs::path("apps/desktop/e2e/capture-artifacts/native-1734000000123"));
  EXPECT_EQ(default_artifacts_dir(0), fs::path("apps/desktop/e2e/capture-artifacts/native-0"));
}

class OstrelMainTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args, std::string_view platform = "linux") {
    // Emptied on each call so that a test looping over several runs compares only the latest
    // output. The lists in desktop_ are not reset and grow across runs.
    out_.str("");
    err_.str("");
    return native_validation_main(args, desktop_.engine(), out_, err_, platform);
  }
  zuvor::testing::TempDir temp_;
  testing::FakeDesktop desktop_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(OstrelMainTest, UsageErrorsExitTwoAndCreateNothing) {
  const fs::path dir = temp_.path() / "never";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--artifacts-dir"}, "--artifacts-dir requires a path\n"},
      {{"--artifacts-dir=" + dir.string()}, "unknown argument: --artifacts-dir=" + dir.string() + "\n"},
      {{"--artifacts-dir", dir.string(), "--verbose"}, "unknown argument: --verbose\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err_.str(), c.text);
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST_F(OstrelMainTest, ArtifactsPathThatIsAFileExitsOneWithoutAReport) {
  const fs::path file = temp_.path() / "file";
  ASSERT_TRUE(write_file(file, "x"));
  EXPECT_EQ(run({"--artifacts-dir", file.string()}), 1);
  EXPECT_TRUE(err_.str().starts_with("create artifact dir: ")) << err_.str();
  // Longer than the bare prefix plus newline means that some reason follows the colon, without
  // fixing its wording.
  EXPECT_GT(err_.str().size(), std::string("create artifact dir: \n").size());
  EXPECT_EQ(zuvor::testing::read_file(file), "x");
  EXPECT_TRUE(desktop_.grabbed_displays.empty());
}

TEST_F(OstrelMainTest, UnsupportedPlatformWritesOnlyTheSkippedCheckAndExitsOne) {
  // Neither level exists yet, so the run has to create parents too.
  const fs::path dir = temp_.path() / "a" / "b";
  EXPECT_EQ(run({"--artifacts-dir", dir.string()}, "plan9"), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  auto report = parse_json(zuvor::testing::read_file(dir / "manifest.json").value_or(""));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["platform"], "plan9");
  // The report's verdict and the exit code differ here: a lone skipped check counts as passed, yet
  // the run returns 1.
  EXPECT_EQ((*report)["passed"], true);
  ASSERT_EQ((*report)["checks"].size(), 1u);
  const Json& check = (*report)["checks"][0];
  EXPECT_EQ(check["name"], "native_capture");
  EXPECT_EQ(check["status"], "skipped");
  EXPECT_EQ(check["details"]["reason"], "plan9 is not a supported Zuvor capture platform");
  EXPECT_EQ(check["artifact"], nullptr);
}

// Names are matched with their letter case, so "Linux" is refused. The first expectation holds
// only in a Linux build.
TEST_F(OstrelMainTest, LinuxAndWindowsAreSupported) {
  EXPECT_EQ(build_platform(), "linux");
  EXPECT_TRUE(is_supported_platform("linux"));
  EXPECT_TRUE(is_supported_platform("windows"));
  EXPECT_FALSE(is_supported_platform("macos"));
  EXPECT_FALSE(is_supported_platform("Linux"));
}

TEST_F(OstrelMainTest, WithoutArgumentsTheStampedDirectoryIsMadeUnderTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(temp_.path());
  // With no display listing the run fails early and records nothing, but it must still leave a
  // manifest.
  desktop_.monitors = std::unexpected(capture::CaptureError::no_display());
  int code = run({});
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could return early and leave later tests in the temporary directory.
  fs::current_path(before);
  EXPECT_EQ(code, 1);
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(temp_.path() / "apps/desktop/e2e/capture-artifacts")) {
    made.push_back(entry.path());
  }
  ASSERT_EQ(made.size(), 1u);
  const std::string name = made[0].filename().string();
  ASSERT_TRUE(name.starts_with("native-")) << name;
  // Position 7 is just past "native-", so npos means that only digits follow, as in
  // native-1734000000123.
  EXPECT_EQ(name.find_first_not_of("0123456789", 7), std::string::npos) << name;
  EXPECT_TRUE(fs::exists(made[0] / "manifest.json"));
  // The directory is reported as the relative path it was made under.
  EXPECT_EQ(err_.str(), "[capture-native] failed; artifacts: apps/desktop/e2e/capture-artifacts/" + name + "\n");
}

}  // namespace
}  // namespace zuvor::ostrel
