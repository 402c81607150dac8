// Uploads to a real S3-compatible storage on loopback through presigned PUT
// URLs: the normal road of the whole-file and the in-memory upload, and a
// credential error whose report must not carry the key id.
#include <gtest/gtest.h>

#include "fault_server/resumable_storage.h"
#include "storage/s3_fixture.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"
#include "transfer/storage_upload.h"
#include "upload_fixture.h"

namespace zuvor::transfer {
namespace {

using testing::S3Fixture;

TEST(S3Upload, AWholeFileUploadStoresTheExactObject) {
  testing::TempDir dir;
  constexpr std::uint64_t kSize = 48 * 1024 * 1024 + 17;
  const auto path = testing::write_pattern_file(dir.path() / "take.mp4", kSize);
  const std::string url = S3Fixture::shared().presign("take.mp4", "video/mp4");
  ASSERT_FALSE(url.empty());
  testing::RecordedEvents events;
  auto result = upload_file_to_storage({url, path, {{"content-type", "video/mp4"}}, "s3-1", false}, events.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200) << result->body;
  const auto stored = S3Fixture::shared().object("take.mp4");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, kSize);
  EXPECT_EQ(stored->sha256, testing::sha256_of_file(path));
  ASSERT_GE(events.all().size(), 2U);
  EXPECT_EQ(events.all().back().uploaded, kSize);
}

TEST(S3Upload, BytesFromMemoryAreStored) {
  const std::string url = S3Fixture::shared().presign("shot.png", "image/png");
  const platform::http::Bytes bytes(1000, 0x42);
  auto result = upload_to_storage(url, {{"content-type", "image/png"}}, bytes, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  const auto stored = S3Fixture::shared().object("shot.png");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, 1000U);
}

TEST(S3Upload, ACredentialErrorIsTheAnswerAndItsReportCarriesNoKeyId) {
  testing::TempDir dir;
  testing::TelemetryRecorder telemetry;
  const auto path = testing::write_pattern_file(dir.path() / "take.mp4", 1000);
  std::string url = S3Fixture::shared().presign("tampered.mp4", "video/mp4");
  // A key id the storage does not know: its error answer repeats the id.
  url.replace(url.find("X-Amz-Credential=S3RVER") + 17, 6, "AKIAIOSFODNN7EXAMPLE");
  auto result = upload_file_to_storage({url, path, {{"content-type", "video/mp4"}}, std::nullopt, false}, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 403);
  EXPECT_NE(result->body.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << result->body;
  const auto failures = telemetry.reports(testing::ReportKind::failure);
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].tag, "desktop_upload_non_success_status");
  EXPECT_NE(failures[0].message.find("InvalidAccessKeyId"), std::string::npos) << failures[0].message;
  for (const char* secret : {"AKIAIOSFODNN7EXAMPLE"}) {
    EXPECT_EQ(failures[0].message.find(secret), std::string::npos) << secret << " in " << failures[0].message;
  }
}

}  // namespace
}  // namespace zuvor::transfer
