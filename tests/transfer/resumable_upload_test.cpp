// The resumable upload against a loopback storage that keeps only the bytes
// it really received: chunk ranges, resumes from the storage's offset after
// resets, stalls and closes, status-query outcomes, bounded retries, cancel
// and progress.
#include "transfer/resumable_upload.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fault_server/fault_server.h"
#include "fault_server/resumable_storage.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"
#include "upload_fixture.h"

namespace zuvor::transfer {
namespace {

using testing::FaultServer;
using testing::Reply;
using testing::ResumableStorage;
using Refusal = ResumableStorage::Refusal;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(RangeHeader, NextOffsetFromTheRangeText) {
  const struct {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> next;
  } cases[] = {
      {" bytes=0-99 ", 100},
      {"bytes=0-+99", 100},
      {"bytes=abc-99", 100},
      {"bytes=0-4194303", 4194304},
      {"bytes=0-", std::nullopt},
      {"Bytes=0-99", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes=0-99x", std::nullopt},
      {"bytes=0--99", std::nullopt},
      {"bytes=0-+", std::nullopt},
      {"bytes=0-18446744073709551615", std::nullopt},
      {"bytes=0-18446744073709551614", 18446744073709551615ULL},
      {"bytes=0-99999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_range_header_next_offset(c.text), c.next) << c.text.value_or("(none)");
  }
}

class ResumableUpload : public ::testing::Test {
 protected:
  Result<StorageUploadResponse> upload(const std::filesystem::path& path, std::optional<std::string> temp_id = "r-1",
                                       platform::http::Headers headers = {{"content-type", "video/mp4"}}) {
    return upload_file_to_storage({storage_.url(), path, std::move(headers), std::move(temp_id), true}, events_.sink(),
                                  {}, timing_.timing());
  }
  std::filesystem::path file(std::uint64_t size) {
    return testing::write_pattern_file(dir_.path() / ("item-" + std::to_string(size)), size);
  }
  std::vector<std::string> chunk_ranges() const {
    std::vector<std::string> ranges;
    for (const auto& entry : storage_.log()) {
      if (!entry.query) ranges.push_back(entry.content_range);
    }
    return ranges;
  }
  bool stored_equals(const std::filesystem::path& path) const {
    return testing::sha256_of_file(storage_.object_file()) == testing::sha256_of_file(path);
  }

  testing::TempDir dir_;
  ResumableStorage storage_{dir_.path() / "object"};
  testing::TelemetryRecorder telemetry_;
  testing::RecordedEvents events_;
  testing::FastTiming timing_;
};

TEST_F(ResumableUpload, ChunkRangesFollowTheFileSize) {
  const struct {
    std::uint64_t size;
    std::vector<std::string> ranges;
    std::size_t queries;  // the completion check when no chunk ended the upload
  } cases[] = {
      {0, {}, 1},
      {8 * kMiB, {"bytes 0-8388607/8388608"}, 0},
      {20 * kMiB,
       {"bytes 0-8388607/20971520", "bytes 8388608-16777215/20971520", "bytes 16777216-20971519/20971520"},
       0},
      {1, {"bytes 0-0/1"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testing::TempDir dir;
    ResumableStorage storage(dir.path() / "object");
    const auto path = testing::write_pattern_file(dir.path() / "item", c.size);
    auto result =
        upload_file_to_storage({storage.url(), path, {}, std::nullopt, true}, events_.sink(), {}, timing_.timing());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "stored");
    std::vector<std::string> ranges;
    std::size_t queries = 0;
    for (const auto& entry : storage.log()) {
      if (entry.query) {
        ++queries;
        EXPECT_EQ(entry.content_range, "bytes */" + std::to_string(c.size));
        EXPECT_EQ(entry.declared, 0U);
      } else {
        ranges.push_back(entry.content_range);
        EXPECT_EQ(entry.declared, entry.received);
      }
    }
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(testing::sha256_of_file(storage.object_file()), testing::sha256_of_file(path));
  }
  EXPECT_TRUE(timing_.waits_ms().empty());
}

TEST_F(ResumableUpload, AResetMidChunkResumesAtTheStoragesOffsetAtOnce) {
  const auto path = file(20 * kMiB);
  storage_.reset_at(4 * kMiB);
  auto result = upload(path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  const std::vector<std::string> expected = {"bytes 0-8388607/20971520", "bytes 4194304-12582911/20971520",
                                             "bytes 12582912-20971519/20971520"};
  EXPECT_EQ(chunk_ranges(), expected);
  EXPECT_TRUE(timing_.waits_ms().empty());
  EXPECT_TRUE(stored_equals(path));
}

TEST_F(ResumableUpload, CloseAfterTheHeadAndStallsAreResumedFromWhatTheStorageHolds) {
  const auto path = file(20 * kMiB);
  // A send timeout long beside a loaded machine's pauses over loopback,
  // and a stall far longer: only the stall times out.
  timing_.send_timeout = 3s;
  storage_.refuse_next({Refusal::close_after_head});
  storage_.stall_at(10 * kMiB, 60s);
  auto result = upload(path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(stored_equals(path));
  // The close showed no progress: one wait; the stall kept what came before
  // it, and the transfer went on from there without waiting.
  EXPECT_EQ(timing_.waits_ms(), std::vector<std::int64_t>{1000});
  for (const auto& entry : storage_.log()) {
    if (!entry.query) EXPECT_EQ(entry.first, entry.held_before) << entry.content_range;
  }
}

TEST_F(ResumableUpload, RetryableStatusWithoutProgressWaitsAndTheFifthIsTheAnswer) {
  const auto path = file(20 * kMiB);
  storage_.refuse_next(
      {Refusal::status_503, Refusal::status_503, Refusal::status_503, Refusal::status_503, Refusal::status_503});
  auto result = upload(path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 503);
  EXPECT_EQ(result->body, "busy");
  EXPECT_EQ(timing_.waits_ms(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000}));
  EXPECT_EQ(chunk_ranges().size(), 5U);
  const auto failures = telemetry_.reports(testing::ReportKind::failure);
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].tag, "desktop_upload_non_success_status");
  EXPECT_EQ(failures[0].message, "storage upload finished with HTTP 503 (bytes=20971520, resumable=true): busy");
  EXPECT_EQ(events_.all().back().uploaded, 20 * kMiB);
}

TEST_F(ResumableUpload, AStorageThatNeverShowsProgressIsGivenUpOnWithWaits) {
  const auto path = file(20 * kMiB);
  // The first chunk is taken; from then on every chunk is answered 308 with
  // the range the storage held before it.
  storage_.on_received([this](std::uint64_t offset) {
    if (offset == 8 * kMiB) storage_.never_progress(true);
  });
  auto result = upload(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "resumable upload failed after retries for bytes 8388608-16777215 of 20971520: chunk PUT returned HTTP "
            "308");
  EXPECT_EQ(chunk_ranges().size(), 6U);
  EXPECT_EQ(timing_.waits_ms(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000}));
}

TEST_F(ResumableUpload, ASuccessWithBytesUnsentIsAFailure) {
  const auto path = file(20 * kMiB);
  storage_.refuse_next({Refusal::ok_200});
  auto result = upload(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "resumable upload incomplete: storage answered HTTP 200 with 8388608 of 20971520 bytes sent");
  EXPECT_EQ(chunk_ranges().size(), 1U);
}

TEST_F(ResumableUpload, EveryChunkTimingOutEndsWithTheCombinedText) {
  FaultServer server;
  // Chunks wait past the receive timeout; status queries answer 308 at once.
  server.on_request([](const testing::Received& request) {
    if (request.header("content-range").starts_with("bytes */")) return Reply::with(308);
    return Reply::with(200).after(60s);
  });
  // Long enough for the status query's answer on a heavily loaded machine
  // (100 ms and 600 ms were not), short enough to keep the five attempts
  // around ten seconds.
  timing_.receive_timeout = 2s;
  const auto path = file(10 * kMiB);
  auto result =
      upload_file_to_storage({server.url("/s"), path, {}, std::nullopt, true}, events_.sink(), {}, timing_.timing());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "resumable upload failed after retries for bytes 0-8388607 of 10485760: resumable PUT failed: timeout: "
            "receive response; status check returned HTTP 308");
  EXPECT_EQ(timing_.waits_ms().size(), 4U);
}

TEST_F(ResumableUpload, AStatusQueryWithAFinalStatusIsTheAnswer) {
  FaultServer server;
  server.script({Reply::with(500, "oops"), Reply::with(404, "session expired")});
  const auto path = file(1000);
  auto result =
      upload_file_to_storage({server.url("/s"), path, {}, std::nullopt, true}, events_.sink(), {}, timing_.timing());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, "session expired");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].header("content-range"), "bytes */1000");
  EXPECT_EQ(requests[1].header("content-type"), "");
}

TEST_F(ResumableUpload, CancelMidChunkSendsNothingMore) {
  const auto path = file(30 * kMiB);
  // Once: bytes already on their way still arrive after the upload ended.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  storage_.on_received([cancelled](std::uint64_t offset) {
    if (offset >= 9 * kMiB && !cancelled->exchange(true)) cancel_upload("r-cancel");
  });
  auto result = upload(path, "r-cancel");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "resumable PUT cancelled: io: upload cancelled");
  // The first chunk and the torn second one; no status check, no chunk after.
  ASSERT_TRUE(storage_.wait_for_log(2));
  const auto log = storage_.log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_FALSE(log.back().query);
  EXPECT_EQ(log.back().first, 8 * kMiB);
  EXPECT_EQ(log.back().status, 0);
  EXPECT_TRUE(timing_.waits_ms().empty());
  EXPECT_FALSE(upload_cancel_registered("r-cancel"));
}

TEST_F(ResumableUpload, ResetsAndBusyAnswersStillStoreTheExactFileWithoutResending) {
  constexpr std::uint64_t kSize = 200 * kMiB;
  const auto path = file(kSize);
  std::mt19937_64 random(18);
  std::set<std::uint64_t> resets;
  while (resets.size() < 5) resets.insert(1 + random() % (kSize - 1));
  for (std::uint64_t offset : resets) storage_.reset_at(offset);
  storage_.refuse_next({Refusal::none, Refusal::none, Refusal::status_503, Refusal::none, Refusal::status_503});
  auto result = upload(path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(stored_equals(path));

  std::uint64_t kept = 0;
  std::size_t torn = 0;
  std::size_t refused = 0;
  for (const auto& entry : storage_.log()) {
    if (entry.query) continue;
    // Every chunk starts where the storage's data ends.
    EXPECT_EQ(entry.first, entry.held_before) << entry.content_range;
    if (entry.status == 0) ++torn;
    if (entry.refused) {
      ++refused;  // taken and dropped by the storage
      continue;
    }
    kept += entry.received;
  }
  EXPECT_EQ(torn, 5U);
  EXPECT_EQ(refused, 2U);
  EXPECT_EQ(kept, kSize);  // no byte range went out twice
  // Only the busy answers cost a wait; every reset was resumed at once.
  EXPECT_EQ(timing_.waits_ms(), (std::vector<std::int64_t>{1000, 1000}));

  // Progress: from 0 to the size, never back, the events between the first
  // and the last at least the throttle apart.
  const auto events = events_.stamped();
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events.front().event.uploaded, 0U);
  EXPECT_EQ(events.back().event.uploaded, kSize);
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].event.uploaded, events[i - 1].event.uploaded);
    EXPECT_EQ(events[i].event.total, kSize);
    if (i >= 2 && i + 1 < events.size()) EXPECT_GT(events[i].at - events[i - 1].at, kProgressInterval_ms);
  }
}

}  // namespace
}  // namespace zuvor::transfer
