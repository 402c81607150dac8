// Event names, and the throttle of the upload progress: at most one event per
// 150 ms of one request's body, a count that never goes down across retries,
// and no final event for an upload that got no answer.
#include "commands/events.h"

#include <gtest/gtest.h>

#include "dispatch_helpers.h"

namespace zuvor::commands {
namespace {

using namespace std::chrono_literals;
using Clock = UploadProgress::Clock;

TEST(EventNames, AllowLettersDigitsAndFourMarks) {
  // The four marks are colon, hyphen, slash and underscore. Letters are not limited to ASCII, as
  // the name with `ü` and `ï` shows.
  for (const char* name :
       {"zuvor:upload-progress", "tray:open-settings", "transcript-chunk-bg-result", "a/b_c", "zuvor:ünïcode", "x9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // `\xC3` opens a two-byte UTF-8 sequence that the string ends without completing, so it doesn't
  // count as a letter.
  for (const char* name : {"", "zuvor:upload progress", "zuvor.upload", "zuvor:a!", "zuvor:\xC3", "zuvor:\t"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

TEST(EventNames, ARefusedNameSendsNothing) {
  testing::RecordingSink sink;
  Events events(sink);
  EXPECT_EQ(events.emit("zuvor:bad name", Json(1)).error(), "emit zuvor:bad name: invalid event name");
  ASSERT_TRUE(events.emit(kCompressProgressEvent, Json(104857600)));
  auto sent = sink.events();
  // One event after two calls: the refused name left nothing in the sink.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "zuvor:compress-progress");
  EXPECT_EQ(sent[0].payload, Json(104857600));
  EXPECT_EQ(sent[0].target, "");  // to every window
}

// The pairs are given out of order to show the sorting, and a null value stays in the payload as
// `null` instead of dropping its key.
TEST(EventPayloads, KeyValuePayloadsListTheirKeysInByteOrder) {
  EXPECT_EQ(write_json(key_value_payload(
                {{"shareId", "s"}, {"requestId", nullptr}, {"previewUrl", nullptr}, {"action", "open"}})),
            R"({"action":"open","previewUrl":null,"requestId":null,"shareId":"s"})");
  EXPECT_EQ(write_json(key_value_payload(
                {{"chunkId", "c"}, {"ok", false}, {"status", 404}, {"body", "nope"}, {"error", nullptr}})),
            R"({"body":"nope","chunkId":"c","error":null,"ok":false,"status":404})");
}

TEST(PageScripts, TheCaptureDispatchQuotesTheActionAsAJsonString) {
  EXPECT_EQ(capture_dispatch_script("image.capture.full_screen"),
            R"(window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture("image.capture.full_screen"))");
  // The quote inside the action is escaped, so it can't end the string early, while `</script>`
  // passes through unchanged. The `&&` guard makes the script do nothing on a page where the
  // function is not set.
  EXPECT_EQ(capture_dispatch_script("a\"b</script>"),
            R"(window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture("a\"b</script>"))");
}

// A clock the test moves, and a file of `size` bytes read in `chunk` pieces.
struct Upload {
  Clock::time_point now{};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;  // uploaded, total
  std::optional<std::string> last_temp_id;
  // Declared last because its callback writes to the members above. The callback holds `this`, so
  // an Upload must stay where it was built.
  UploadProgress progress;

  explicit Upload(std::uint64_t total)
      : progress(total, "t-1", [this](const UploadProgressPayload& p) {
          events.emplace_back(p.uploaded, p.total);
          last_temp_id = p.temp_id;
        }) {}

  // Sends `bytes` of a body that starts at `offset`, one 64 KiB read every
  // `step`.
  void send(std::uint64_t offset, std::uint64_t bytes, std::chrono::milliseconds step,
            std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    std::uint64_t left = bytes;
    // The source captures `left` by reference, so the reader must not outlive this call. Once
    // `left` reaches 0 the source returns 0, which ends the loop below.
    auto reader = progress.reader(
        offset,
        [&left](std::uint8_t*, std::size_t capacity) -> Result<std::size_t> {
          const std::size_t n = std::min<std::uint64_t>(capacity, left);
          left -= n;
          return n;
        },
        cancel, [this] { return now; });
    std::uint8_t buffer[65536];
    for (;;) {
      // The clock moves before the read, so the first read already happens one step in, and the
      // closing read of 0 bytes takes a step too.
      now += step;
      auto n = reader.read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
    }
  }
};

TEST(UploadProgressThrottle, AFastUploadSendsTheStartAndTheEndOnly) {
  Upload upload(1'000'000);
  upload.progress.started();
  // 1,000,000 bytes take 16 reads and an empty one, 17 ms on the test's clock. That is under the
  // 150 ms interval, so no read sends an event of its own.
  upload.send(0, 1'000'000, 1ms);
  upload.progress.answered();
  EXPECT_EQ(upload.events,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1'000'000}, {1'000'000, 1'000'000}}));
  EXPECT_EQ(upload.last_temp_id, "t-1");
}

TEST(UploadProgressThrottle, SendsAtMostOncePerIntervalAndNeverLessAfterARetry) {
  const std::uint64_t total = 64 * 1024 * 100;
  Upload upload(total);
  upload.progress.started();
  // 60 reads 40 ms apart: an event every fourth read (more than 150 ms).
  upload.send(0, 64 * 1024 * 60, 40ms);
  const auto after_first = upload.events;
  ASSERT_GT(after_first.size(), 2u);
  // Index 0 is the start event with a count of 0. Reads at 40, 80 and 120 ms are too early and the
  // one at 160 ms sends, so event i carries 4 * i pieces: 262,144, then 524,288, and so on.
  for (std::size_t i = 1; i < after_first.size(); ++i) EXPECT_EQ(after_first[i].first, 64 * 1024 * 4 * i);
  // Taken before the retry starts, when 60 pieces, 3,932,160 bytes, have been sent.
  const std::uint64_t reached = upload.progress.high_water();
  // The retry starts again at 0: its events repeat the high-water mark until
  // it passes it.
  upload.send(0, total, 40ms);
  // Starting at the first event of the retry, `i - 1` is the last one of the first attempt, so a
  // drop between the two attempts is caught as well.
  for (std::size_t i = after_first.size(); i < upload.events.size(); ++i) {
    EXPECT_GE(upload.events[i].first, reached);
    EXPECT_GE(upload.events[i].first, upload.events[i - 1].first);
  }
  upload.progress.answered();
  EXPECT_EQ(upload.events.back().first, total);
}

TEST(UploadProgressThrottle, AChunkCountsFromItsOwnOffset) {
  Upload upload(20'000'000);
  // Neither `started` nor `answered` is called, so the single event comes from the read. It is 200
  // ms in, past the interval, and the empty read 200 ms later adds no second event.
  upload.send(8'388'608, 65536, 200ms);
  ASSERT_EQ(upload.events.size(), 1u);
  EXPECT_EQ(upload.events[0].first, 8'388'608u + 65536u);
}

TEST(UploadProgressThrottle, ACancelledReadFailsAndSendsNothing) {
  Upload upload(1'000'000);
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // The source always succeeds and each look at the clock adds a second, so neither a failed read
  // nor the throttle can explain the result: the flag alone stops it.
  auto reader = upload.progress.reader(
      0, [](std::uint8_t*, std::size_t n) -> Result<std::size_t> { return n; }, cancel,
      [&upload] { return upload.now += 1s; });
  std::uint8_t buffer[16];
  EXPECT_EQ(reader.read(buffer, sizeof buffer).error(), "upload cancelled");
  EXPECT_TRUE(upload.events.empty());
}

TEST(UploadProgressThrottle, GoesOutAsTheProgressEvent) {
  testing::RecordingSink sink;
  Events events(sink);
  UploadProgress progress(10, std::nullopt, events);
  progress.started();
  // No body was read, yet the final event reports the full total of 10. A missing temp id is sent
  // as `null`, and the keys keep this order instead of being sorted.
  progress.answered();
  auto sent = sink.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "zuvor:upload-progress");
  EXPECT_EQ(write_json(sent[0].payload), R"({"uploaded":0,"total":10,"temp_id":null})");
  EXPECT_EQ(write_json(sent[1].payload), R"({"uploaded":10,"total":10,"temp_id":null})");
}

}  // namespace
}  // namespace zuvor::commands
