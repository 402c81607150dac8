// The in-app report file.
#include "validation/app_manifest.h"

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "support/test_env.h"
#include "validation/report_json.h"

namespace zuvor::validation {
namespace {

namespace fs = std::filesystem;

// Pins down the in-app report from verdict to disk. A small builder makes checks that differ only
// in status, so the verdict table shows that status alone decides and that an empty list does not
// pass. The later tests write whole reports into temporary directories, read them back and compare
// the text or the parsed fields, and then make the write fail.
ValidationCheck check(CheckStatus status) { return ValidationCheck{"c", status, Json::object(), std::nullopt}; }

TEST(AppManifest, VerdictNeedsChecksThatAllPassed) {
  struct Case {
    const char* name;
    std::vector<ValidationCheck> checks;
    bool passed;
  } cases[] = {
      {"no checks", {}, false},
      {"all passed", {check(CheckStatus::passed), check(CheckStatus::passed)}, true},
      {"one failed", {check(CheckStatus::passed), check(CheckStatus::failed), check(CheckStatus::passed)}, false},
      {"a skipped check is no pass", {check(CheckStatus::skipped)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_checks_passed(c.checks), c.passed) << c.name;
}

TEST(AppManifest, WrittenIntoANewDirectoryReplacingAnEarlierReport) {
  zuvor::testing::TempDir temp;
  const fs::path dir = temp.path() / "a" / "b";
  fs::create_directories(dir);
  // The 5000 filler bytes are longer than the new report, so a write that did not cut the old file
  // short would leave a tail of # and fail the exact comparison.
  ASSERT_TRUE(write_file(dir / "app-validation-manifest.json", std::string(5000, '#')));
  std::vector<ValidationCheck> checks;
  // The details go in as w, h and are expected as h, w, while the record's own fields keep their
  // written order.
  checks.push_back(make_passed_check("select_region", Json::parse(R"({"w": 1, "h": 2})"), dir / "x.mov"));
  ASSERT_TRUE(write_app_validation_manifest(dir, 1734000000123, std::move(checks)));
  auto text = zuvor::testing::read_file(dir / "app-validation-manifest.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "kind": "zuvor_app_capture_validation",
  "scenario": "camera_overlay_region_recording_with_mic",
  "started_at_ms": 1734000000123,
  "artifact_dir": ")" + dir.string() +
                       R"(",
  "passed": true,
  "checks": [
    {
      "name": "select_region",
      "status": "passed",
      "details": {
        "h": 2,
        "w": 1
      },
      "artifact": ")" + (dir / "x.mov").string() +
                       R"("
    }
  ]
})");

  // Neither level of this path exists yet, so the writer has to create both.
  const fs::path fresh = temp.path() / "new" / "deeper";
  ASSERT_TRUE(write_app_validation_manifest(fresh, 0, {}));
  auto empty = parse_json(zuvor::testing::read_file(fresh / "app-validation-manifest.json").value_or(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["passed"], false);
  EXPECT_EQ((*empty)["checks"], Json::array());
}

TEST(AppManifest, AnUnwritableReportIsAnErrorForTheCaller) {
  zuvor::testing::TempDir temp;
  const fs::path file = temp.path() / "file";
  ASSERT_TRUE(write_file(file, "x"));
  // The parent is a regular file, so no directory can be made beneath it, whatever rights the user
  // running the test has.
  auto written = write_app_validation_manifest(file / "sub", 1, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("write app manifest: ")) << written.error();
}

}  // namespace
}  // namespace zuvor::validation
