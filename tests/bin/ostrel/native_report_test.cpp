// The tool's report: its exact text, its verdict, the identity and the
// listing forms, and what happens when it cannot be written.
#include "bin/ostrel/native_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_io.h"
#include "support/test_env.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;
using capture::MonitorInfo;
using capture::WindowInfo;

// The report is followed from its parts to the file. Builders make the checks,
// native_manifest_text joins them with the platform, directory and identity, and
// write_native_manifest stores the result as manifest.json. The tests share no fixture; those that
// touch the environment or the disk use scoped helpers. This first one pins the whole text, so any
// change to a key, its order or the indentation shows up here.
TEST(OstrelReport, TextHasTheDeclaredOrderAndSortedDetails) {
  Json region = Json::object();
  // Keys go in as w, h, x, y and come out as h, w, x, y, which shows that sorting reaches nested
  // objects. The outer fields, such as platform before artifact_dir, keep their declared order.
  region["w"] = 360;
  region["h"] = 240;
  region["x"] = -5;
  region["y"] = 7;
  Json details = Json::object();
  details["selected_region"] = region;
  details["monitors"] = monitors_json({MonitorInfo{.id = 3, .name = "DP-1", .width = 1920, .height = 1080}});
  details["count"] = 1;
  std::vector<ValidationCheck> checks;
  checks.push_back(native_passed_check("capture_region_pixels", details, "out/native-region.webp"));
  checks.push_back(plain_check("camera_frame", CheckStatus::skipped, Json::parse(R"({"reason": "r"})")));
  checks.push_back(plain_check("empty", CheckStatus::passed, Json::object()));

  auto text = native_manifest_text("out", "linux", ExecutionIdentity{"tester", "/work"}, checks);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, R"({
  "platform": "linux",
  "artifact_dir": "out",
  "execution_identity": {
    "os_user": "tester",
    "cwd": "/work",
    "backend_user_id": null,
    "auth_mode": "none_local_native_artifacts_only"
  },
  "passed": true,
  "checks": [
    {
      "name": "capture_region_pixels",
      "status": "passed",
      "details": {
        "count": 1,
        "monitors": [
          {
            "height": 1080,
            "id": 3,
            "is_primary": false,
            "name": "DP-1",
            "scale_factor": 1.0,
            "width": 1920,
            "x": 0,
            "y": 0
          }
        ],
        "selected_region": {
          "h": 240,
          "w": 360,
          "x": -5,
          "y": 7
        }
      },
      "artifact": "out/native-region.webp"
    },
    {
      "name": "camera_frame",
      "status": "skipped",
      "details": {
        "reason": "r"
      },
      "artifact": null
    },
    {
      "name": "empty",
      "status": "passed",
      "details": {},
      "artifact": null
    }
  ]
})");
}

TEST(OstrelReport, MissingIdentityIsNull) {
  auto text = native_manifest_text("d", "linux", ExecutionIdentity{}, {});
  ASSERT_TRUE(text);
  auto doc = parse_json(*text);
  ASSERT_TRUE(doc);
  // Absent values are written as null rather than left out, so a reader can rely on all four keys.
  EXPECT_EQ((*doc)["execution_identity"], Json::parse(R"({"os_user": null, "cwd": null, "backend_user_id": null,
      "auth_mode": "none_local_native_artifacts_only"})"));
  // No checks still gives an empty array, not null.
  EXPECT_EQ((*doc)["checks"], Json::array());
}

// The verdict is false only for an empty list or when some check failed. The failed check comes
// last in its row, so stopping at the first passed one would be caught.
TEST(OstrelReport, VerdictIgnoresSkippedChecksButNeedsOne) {
  auto check = [](CheckStatus status) { return plain_check("c", status, Json::object()); };
  struct Case {
    const char* name;
    std::vector<ValidationCheck> checks;
    bool passed;
  } cases[] = {
      {"no checks", {}, false},
      {"passed and skipped", {check(CheckStatus::passed), check(CheckStatus::skipped)}, true},
      {"only skipped", {check(CheckStatus::skipped)}, true},
      {"one failed at the end", {check(CheckStatus::passed), check(CheckStatus::failed)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(native_checks_passed(c.checks), c.passed) << c.name;
}

TEST(OstrelReport, IdentityReadsUserAndWorkingDirectory) {
  {
    // Each block restores USER when it closes, so the cases don't affect one another or later
    // tests.
    zuvor::testing::ScopedEnv user("USER", "alice");
    EXPECT_EQ(current_execution_identity().os_user, "alice");
  }
  {
    zuvor::testing::ScopedEnv user("USER", std::nullopt);
    EXPECT_EQ(current_execution_identity().os_user, std::nullopt);
  }
  {
    // The byte FF can't occur in UTF-8, which JSON text requires, so such a name counts as
    // missing.
    zuvor::testing::ScopedEnv user("USER", "bad\xFF");
    EXPECT_EQ(current_execution_identity().os_user, std::nullopt);
  }
  EXPECT_EQ(current_execution_identity().cwd, fs::current_path().string());
}

// Ten windows are cut to ids 1 to 8; a shorter list is neither padded nor refused, and an empty
// one stays an array.
TEST(OstrelReport, WindowSampleIsTheFirstEightInOrder) {
  std::vector<WindowInfo> windows;
  for (std::uint32_t i = 1; i <= 10; ++i) windows.push_back(WindowInfo{.id = i, .title = "w"});
  Json sample = window_sample_json(windows, kWindowSampleCount);
  ASSERT_EQ(sample.size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(sample[i]["id"], i + 1);
  EXPECT_EQ(window_sample_json({windows.begin(), windows.begin() + 3}, kWindowSampleCount).size(), 3u);
  EXPECT_EQ(window_sample_json({}, kWindowSampleCount), Json::array());
  // Keys are sorted first, so the expected text doesn't depend on the order in which the sample
  // was built. Fields not set above, such as is_on_screen, show the defaults of WindowInfo.
  auto text = validation::report_text(validation::sorted_keys(sample[0]));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "app_name": "",
  "display_id": 0,
  "height": 0,
  "id": 1,
  "is_on_screen": true,
  "title": "w",
  "width": 0
})");
}

// native_check starts out as failed even when it has an artifact path, so a check counts as passed
// only once that is set explicitly.
TEST(OstrelReport, BuildersSetStatusAndArtifact) {
  auto failed = native_check("n", Json::object(), "a/b.mp4");
  EXPECT_EQ(failed.status, CheckStatus::failed);
  EXPECT_EQ(failed.artifact, "a/b.mp4");
  auto passed = native_passed_check("n", Json::object(), "a/b.mp4");
  EXPECT_EQ(passed.status, CheckStatus::passed);
  EXPECT_EQ(passed.artifact, "a/b.mp4");
  auto skipped = unsupported_platform_check(Json::parse(R"({"reason": "x"})"));
  EXPECT_EQ(skipped.name, "native_capture");
  EXPECT_EQ(skipped.status, CheckStatus::skipped);
  EXPECT_EQ(skipped.artifact, std::nullopt);
}

TEST(OstrelReport, WritingReplacesAnEarlierReportAndReportsFailure) {
  zuvor::testing::TempDir temp;
  // Much longer than the new report, so a write that didn't truncate would leave spaces behind.
  ASSERT_TRUE(write_file(temp.path() / "manifest.json", std::string(10'000, ' ')));
  std::vector<ValidationCheck> checks;
  checks.push_back(plain_check("c", CheckStatus::passed, Json::object()));
  ASSERT_TRUE(write_native_manifest(temp.path(), "linux", std::move(checks)));
  auto text = zuvor::testing::read_file(temp.path() / "manifest.json");
  ASSERT_TRUE(text);
  EXPECT_TRUE(parse_json(*text));
  // Parsing alone would not notice leftover spaces, because JSON allows whitespace after the
  // value; the last character does.
  EXPECT_EQ(text->back(), '}');

  // Never created, and the writer doesn't create it either, so opening the manifest fails.
  const fs::path removed = temp.path() / "removed";
  ::testing::internal::CaptureStderr();
  auto written = write_native_manifest(removed, "linux", {});
  // Ends the capture before the ASSERT below can return early and leave stderr redirected.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write manifest: No such file or directory");
  // The same message is both returned and printed, and only the printed one ends with a newline.
  EXPECT_EQ(err, "write manifest: No such file or directory\n");
}

}  // namespace
}  // namespace zuvor::ostrel
