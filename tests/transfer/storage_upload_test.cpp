// Storage uploads against loopback servers: the whole-file PUT with its
// retries, waits, failure reports, progress and cancel, the in-memory PUT,
// and the rules and texts the uploads are built from.
#include "transfer/storage_upload.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "fault_server/fault_server.h"
#include "fault_server/resumable_storage.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"
#include "upload_fixture.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;
using testing::FaultServer;
using testing::Reply;
using namespace std::chrono_literals;

TEST(UploadRules, SendBodyTimeoutGrowsWithTheBody) {
  const struct {
    std::uint64_t bytes;
    std::int64_t seconds;
  } cases[] = {
      {0, 120},
      {3'932'160, 120},
      {3'932'161, 121},
      {8'388'608, 188},
      {104'857'600, 1660},
      {113'967'104, 1799},
      {113'967'105, 1800},
      {5'000'000'000, 1800},
  };
  for (const auto& c : cases) EXPECT_EQ(send_body_timeout(c.bytes).count(), c.seconds) << c.bytes;
  const auto settings = upload_client_settings(8'388'608);
  EXPECT_EQ(settings.connect_timeout, 15s);
  EXPECT_EQ(settings.receive_timeout, 45s);
  EXPECT_EQ(settings.send_timeout, 188s);
  EXPECT_FALSE(settings.whole_timeout.has_value());
  EXPECT_EQ(settings.max_redirects, 0);
}

TEST(UploadRules, BackoffDoublesToThirtySecondsWithJitterFromTheClock) {
  using std::chrono::system_clock;
  const auto at = [](std::int64_t nanos) { return system_clock::time_point(std::chrono::nanoseconds(nanos)); };
  const struct {
    int attempt;
    system_clock::time_point now;
    std::int64_t wait_ms;
  } cases[] = {
      {0, at(5'000'000'000), 1000},        // no sub-second part: no jitter
      {0, at(123'456'789), 1000 + 189},    // 123456789 mod 200
      {1, at(1'000'000'399), 2000 + 399},  // mod 400
      {3, at(999'999'999), 8000 + 1599},   // mod 1600
      {5, at(5'999), 30000 + 5999},        // capped at 30 s, mod 6000
      {9, at(0), 30000},
      {0, at(-1'500'000'000), 1000},  // before the epoch: no jitter
  };
  for (const auto& c : cases) EXPECT_EQ(upload_backoff(c.attempt, c.now).count(), c.wait_ms) << c.attempt;
}

TEST(UploadRules, ErrorBodyInAReportIsCutAndMasked) {
  const std::string signature_error =
      "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
      "<AWSAccessKeyId>AKIAIOSFODNN7EXAMPLE</AWSAccessKeyId>"
      "<StringToSign>AWS4-HMAC-SHA256\n20261215T000000Z\n20261215/us-east-1/s3/aws4_request</StringToSign>"
      "<SignatureProvided>abcdef0123456789</SignatureProvided>"
      "<CanonicalRequest>PUT\n/bucket/key\nX-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F2026</CanonicalRequest>"
      "</Error>";
  const std::string masked = masked_body_excerpt(signature_error);
  EXPECT_NE(masked.find("SignatureDoesNotMatch"), std::string::npos);
  for (const char* secret : {"AKIAIOSFODNN7EXAMPLE", "abcdef0123456789", "aws4_request", "/bucket/key"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
  }
  EXPECT_EQ(masked_body_excerpt("key AKIAIOSFODNN7EXAMPLE leaked"), "key [redacted] leaked");
  // Cut by characters, not bytes.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(masked_body_excerpt(accents).size(), 1000U);
  EXPECT_EQ(masked_body_excerpt("short"), "short");
}

TEST(CancelRegistry, CancelBeforeTheStartRefusesOnceAndTheGuardRemovesTheEntry) {
  cancel_upload("reg-1");
  EXPECT_TRUE(upload_cancel_registered("reg-1"));
  EXPECT_TRUE(upload_cancel_flag("reg-1")->load());
  { CancelGuard guard("reg-1"); }
  EXPECT_FALSE(upload_cancel_registered("reg-1"));
  EXPECT_FALSE(upload_cancel_flag("reg-1")->load());
  unregister_upload_cancel("reg-1");
}

class WholeFileUpload : public ::testing::Test {
 protected:
  std::filesystem::path file(std::uint64_t size) { return testing::write_pattern_file(dir_.path() / "item.bin", size); }
  Result<StorageUploadResponse> upload(const std::filesystem::path& path, std::optional<std::string> temp_id = "t-1",
                                       http::Headers headers = {{"content-type", "video/mp4"}}) {
    return upload_file_to_storage({server_.url("/put"), path, std::move(headers), std::move(temp_id), false},
                                  events_.sink(), {}, timing_.timing());
  }

  testing::TempDir dir_;
  FaultServer server_;
  testing::TelemetryRecorder telemetry_;
  testing::RecordedEvents events_;
  testing::FastTiming timing_;
};

TEST_F(WholeFileUpload, EmptyFileIsOnePutOfLengthZeroWithStartAndEndEvents) {
  auto result = upload(file(0), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "ok");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].header("content-type"), "video/mp4");
  const auto sent = events_.all();
  ASSERT_EQ(sent.size(), 2U);
  for (const auto& event : sent) {
    EXPECT_EQ(event.uploaded, 0U);
    EXPECT_EQ(event.total, 0U);
    EXPECT_FALSE(event.temp_id.has_value());
  }
}

TEST_F(WholeFileUpload, StatusesDecideRetriesWaitsAndReports) {
  const struct {
    std::vector<int> statuses;
    int final_status;
    std::size_t attempts;
    std::vector<std::int64_t> waits_ms;  // the clock's sub-second part is 0: no jitter
    bool reported;
  } cases[] = {
      {{503, 503, 503, 503, 200}, 200, 5, {1000, 2000, 4000, 8000}, false},
      {{503, 503, 503, 503, 503}, 503, 5, {1000, 2000, 4000, 8000}, true},
      {{403}, 403, 1, {}, true},
      {{408, 429, 201}, 201, 3, {1000, 2000}, false},
      {{302}, 302, 1, {}, true},
  };
  const auto path = file(100'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statuses.size());
    std::vector<Reply> replies;
    for (int status : c.statuses) replies.push_back(Reply::with(status, "answer " + std::to_string(status)));
    server_.script(replies);
    const auto before = server_.requests().size();
    timing_.clear();
    events_.clear();
    const auto failures_before = telemetry_.reports(testing::ReportKind::failure).size();
    auto result = upload(path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.final_status);
    EXPECT_EQ(result->body, "answer " + std::to_string(c.final_status));
    EXPECT_EQ(server_.requests().size() - before, c.attempts);
    EXPECT_EQ(timing_.waits_ms(), c.waits_ms);
    const auto failures = telemetry_.reports(testing::ReportKind::failure);
    EXPECT_EQ(failures.size() - failures_before, c.reported ? 1U : 0U);
    if (c.reported) {
      EXPECT_EQ(failures.back().tag, "desktop_upload_non_success_status");
      EXPECT_EQ(failures.back().level, telemetry::Level::error);
      EXPECT_EQ(failures.back().message, "storage upload finished with HTTP " + std::to_string(c.final_status) +
                                             " (bytes=100000, resumable=false): answer " +
                                             std::to_string(c.final_status));
    }
    // Every answer ends with the event at the total.
    ASSERT_FALSE(events_.all().empty());
    EXPECT_EQ(events_.all().back().uploaded, 100'000U);
    EXPECT_FALSE(upload_cancel_registered("t-1"));
  }
}

TEST_F(WholeFileUpload, EveryAttemptTimingOutEndsInTheTimedOutTextAndReport) {
  server_.on_request([](const testing::Received&) { return Reply::with(200).after(2s); });
  timing_.receive_timeout = 100ms;
  auto result = upload(file(1000));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PUT timed out: timeout: receive response");
  EXPECT_EQ(server_.requests().size(), 5U);
  EXPECT_EQ(timing_.waits_ms().size(), 4U);
  const auto failures = telemetry_.reports(testing::ReportKind::failure);
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].tag, "desktop_upload_timeout");
  EXPECT_EQ(failures[0].level, telemetry::Level::warning);
  EXPECT_EQ(failures[0].message,
            "storage upload timed out after retries (bytes=1000, resumable=false): PUT timed out: timeout: receive "
            "response");
}

TEST_F(WholeFileUpload, AHeaderThatCannotBeSentFailsEveryAttemptWithoutAByteOnTheWire) {
  auto result = upload(file(10), "t-1", {{"x-meta", "a\nb"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PUT failed: http: invalid HTTP header value");
  EXPECT_EQ(server_.connections(), 0U);
  EXPECT_EQ(timing_.waits_ms().size(), 4U);
}

TEST_F(WholeFileUpload, FileProblemsAreNotRetried) {
  auto missing = upload(dir_.path() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "stat: No such file or directory");
  const auto unreadable = file(10);
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  if (::access(unreadable.c_str(), R_OK) != 0) {  // root reads anything
    auto refused = upload(unreadable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "open: Permission denied");
  }
  // Only regular files: a FIFO would block the upload, a device stream
  // without end.
  const auto fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& special : {fifo, std::filesystem::path("/dev/zero"), dir_.path()}) {
    auto refused = upload(special);
    ASSERT_FALSE(refused) << special;
    EXPECT_EQ(refused.error(), "stat: not a regular file");
  }
  EXPECT_EQ(server_.requests().size(), 0U);
  EXPECT_TRUE(events_.all().size() <= 1U);
}

TEST_F(WholeFileUpload, AnAnswerBodyThatIsNotTextIsEmpty) {
  server_.script({Reply::with(200, "\xff\xfe not utf-8")});
  auto result = upload(file(10));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "");
}

TEST_F(WholeFileUpload, CancelBeforeTheStartRefusesWithoutARequestThenTheIdIsFree) {
  cancel_upload("t-early");
  auto refused = upload(file(10), "t-early");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "upload cancelled");
  EXPECT_TRUE(events_.all().empty());
  EXPECT_EQ(server_.connections(), 0U);
  EXPECT_FALSE(upload_cancel_registered("t-early"));
  auto again = upload(file(10), "t-early");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, 200);
}

TEST_F(WholeFileUpload, CancelMidUploadStopsAtTheNextReadWithoutRetry) {
  // Every read sends an event; the first one after the start cancels.
  timing_.event_every_read = true;
  events_.on_event([](const UploadProgressEvent& event) {
    if (event.uploaded > 0) cancel_upload("t-mid");
  });
  auto result = upload(file(4 * 1024 * 1024), "t-mid");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PUT cancelled: io: upload cancelled");
  EXPECT_TRUE(timing_.waits_ms().empty());
  EXPECT_EQ(server_.requests().size(), 0U);  // the body never arrived whole
  EXPECT_LE(server_.connections(), 1U);
  EXPECT_FALSE(upload_cancel_registered("t-mid"));
  EXPECT_TRUE(telemetry_.reports(testing::ReportKind::failure).empty());
}

TEST(WholeFileStall, AStallMidBodyTimesOutAndTheRetryStoresTheFile) {
  testing::TempDir dir;
  testing::ResumableStorage storage(dir.path() / "object");
  const auto path = testing::write_pattern_file(dir.path() / "item.bin", 64 * 1024 * 1024);
  // The client's send timeout is long beside any pause a loaded machine
  // makes in a transfer over loopback (half a second was not), and the
  // stall far longer than the timeout: only the stall times out.
  storage.stall_at(1024 * 1024, 60s);
  testing::FastTiming timing;
  timing.send_timeout = 3s;
  testing::RecordedEvents events;
  auto result =
      upload_file_to_storage({storage.url(), path, {}, std::nullopt, false}, events.sink(), {}, timing.timing());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(timing.waits_ms().size(), 1U);
  EXPECT_EQ(testing::sha256_of_file(storage.object_file()), testing::sha256_of_file(path));
}

TEST(InMemoryUpload, StatusesFromFourHundredAreErrorsAndOthersAnswers) {
  FaultServer server;
  server.script({Reply::with(404, "no such bucket"), Reply::with(201, "created")});
  const http::Bytes bytes = {1, 2, 3};
  auto missing = upload_to_storage(server.url("/put"), {{"content-type", "image/png"}}, bytes, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "PUT failed: HTTP status 404");
  auto created = upload_to_storage(server.url("/put"), {}, bytes, "mem-1");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, "created");
  EXPECT_EQ(server.requests().at(1).body, std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(upload_cancel_registered("mem-1"));
  cancel_upload("mem-2");
  auto refused = upload_to_storage(server.url("/put"), {}, bytes, "mem-2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "upload cancelled");
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(InMemoryUpload, AStalledServerDoesNotHoldTheCallerForEver) {
  FaultServer server;
  server.on_request([](const testing::Received&) { return Reply::with(200).after(5s); });
  testing::FastTiming timing;
  timing.receive_timeout = 100ms;
  auto result = upload_to_storage(server.url("/put"), {}, http::Bytes{1}, std::nullopt, {}, timing.timing());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PUT failed: timeout: receive response");
}

}  // namespace
}  // namespace zuvor::transfer
