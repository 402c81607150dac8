// The reports' text: indentation, empty containers, escapes, numbers and
// the sorting of details.
#include "validation/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvor::validation {
namespace {

// Fixes the exact text of the reports by building small JSON values and comparing the output byte
// for byte. Plain objects keep the order in which their keys were added, while the details of a
// check are sorted when the check is turned into JSON. The tests go from layout and single values
// up to whole check records and the functions that build them.
TEST(ReportJson, PrettyTextFollowsTheLayoutRules) {
  Json doc = Json::object();
  doc["b"] = Json::object();
  doc["a"] = Json::array();
  doc["list"] = Json::array({1, Json::object({{"k", nullptr}}), Json::array({true})});
  doc["n"] = -3;
  auto text = report_text(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "b": {},
  "a": [],
  "list": [
    1,
    {
      "k": null
    },
    [
      true
    ]
  ],
  "n": -3
})");
}

// Each value is written as a document of its own. NaN and infinity have no JSON form and become
// null, and 2^70, too wide for 64 bits, is still written as bare digits without quotes or an
// exponent.
TEST(ReportJson, ScalarsAreWrittenByTheRules) {
  struct Case {
    const char* name;
    Json value;
    std::string text;
  } cases[] = {
      {"whole float keeps a fraction", 2.0, "2.0"},
      {"shortest float", 0.35, "0.35"},
      {"scale factor", 1.25, "1.25"},
      {"integer", 4096, "4096"},
      {"large unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"NaN", std::nan(""), "null"},
      {"infinity", std::numeric_limits<double>::infinity(), "null"},
      {"short escapes", "\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
      {"other controls", std::string("\x01\x1f\x0b", 3), R"("\u0001\u001f\u000b")"},
      {"unchanged", "/\x7F\xC3\xA9\xE2\x82\xAC", "\"/\x7F\xC3\xA9\xE2\x82\xAC\""},
      {"invalid UTF-8 becomes U+FFFD", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"wide integer", json_u128(u128{1} << 70), "1180591620717411303424"},
  };
  for (const auto& c : cases) {
    auto text = report_text(c.value);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
  // Binary data has no JSON text, so the result is a failure and not some substitute.
  EXPECT_FALSE(report_text(Json::binary({1, 2, 3})));
}

TEST(ReportJson, DetailsAreSortedAtEveryDepthAndRecordsKeepTheirOrder) {
  Json region = Json::object();
  region["w"] = 1;
  region["h"] = 2;
  region["x"] = 3;
  region["y"] = 4;
  Json details = Json::object();
  // The same unsorted region is placed inside an array and directly under a key, so the sorting
  // has to pass through arrays as well. "B" comes before "a" because 0x42 is below 0x61.
  details["z"] = Json::array({region});
  details["B"] = region;
  details["a"] = 1;
  ValidationCheck check{"n", CheckStatus::failed, details, std::nullopt};
  auto text = report_text(check_json(check));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "name": "n",
  "status": "failed",
  "details": {
    "B": {
      "h": 2,
      "w": 1,
      "x": 3,
      "y": 4
    },
    "a": 1,
    "z": [
      {
        "h": 2,
        "w": 1,
        "x": 3,
        "y": 4
      }
    ]
  },
  "artifact": null
})");
  // Byte order: "é" (0xC3) sorts after every ASCII key.
  Json mixed = Json::object();
  mixed["\xC3\xA9"] = 1;
  mixed["z"] = 2;
  // A comparison by signed char would take 0xC3 as negative and put it first.
  EXPECT_EQ(sorted_keys(mixed).begin().key(), "z");
}

TEST(ReportJson, BuildersCopyTheNameAndKeepRelativePaths) {
  auto passed = make_passed_check("stop_region_recording", Json::object(), std::filesystem::path("rel/a.mov"));
  EXPECT_EQ(passed.status, CheckStatus::passed);
  EXPECT_EQ(passed.artifact, "rel/a.mov");
  auto failed = make_failed_check("x", Json::parse(R"({"e": 1})"));
  EXPECT_EQ(failed.status, CheckStatus::failed);
  EXPECT_EQ(failed.artifact, std::nullopt);
  EXPECT_EQ(check_json(failed)["artifact"], nullptr);
  // The byte 0xFF never occurs in UTF-8, so it is replaced by U+FFFD and the path can still be
  // written as JSON text.
  EXPECT_EQ(path_text(std::filesystem::path("d/\xFF.mov")), "d/\xEF\xBF\xBD.mov");
  EXPECT_EQ(check_status_text(CheckStatus::skipped), "skipped");
}

}  // namespace
}  // namespace zuvor::validation
