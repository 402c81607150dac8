// The pipe a body still arriving travels in: every byte once and in order
// with never more than the capacity queued, the end and a failure after the
// queued bytes, a writer that stops when nobody reads or it is cancelled,
// and a descriptor that tells a main loop when to read.
#include "platform/shell/body_pipe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zuvor::shell {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

bool polls_readable(const BodyPipeReader& reader) {
  pollfd fd{reader.ready_fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

TEST(BodyPipe, EveryByteArrivesOnceInOrderWithNeverMoreThanTheCapacityQueued) {
  constexpr std::size_t kCapacity = 1000;
  const std::vector<std::uint8_t> sent = pattern(100'003);
  auto pipe = make_body_pipe(kCapacity);
  ASSERT_TRUE(pipe) << pipe.error();
  // Pieces smaller and larger than the pipe, as a transfer hands them over.
  std::thread writer([&, w = std::move(pipe->writer)]() mutable {
    const std::size_t pieces[] = {1, 999, 1000, 1001, 4096, 17};
    std::size_t at = 0;
    for (std::size_t k = 0; at < sent.size(); ++k) {
      const std::size_t n = std::min(pieces[k % std::size(pieces)], sent.size() - at);
      ASSERT_TRUE(w.write(std::span(sent).subspan(at, n)));
      at += n;
    }
    w.finish();
  });
  // Reads that never wait, with room for far more than the capacity: each
  // takes what is queued, which is never more than the capacity.
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(10 * kCapacity);
  std::size_t largest = 0;
  for (;;) {
    const auto read = pipe->reader.read(buffer.data(), buffer.size());
    if (read.status == BodyPipeReader::Status::end) break;
    ASSERT_NE(read.status, BodyPipeReader::Status::failed) << pipe->reader.failure();
    if (read.status == BodyPipeReader::Status::would_block) {
      pollfd fd{pipe->reader.ready_fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&fd, 1, 30'000), 1);
      continue;
    }
    largest = std::max(largest, read.count);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count));
  }
  writer.join();
  EXPECT_LE(largest, kCapacity);
  EXPECT_EQ(got, sent);
}

TEST(BodyPipe, TheEndOrTheFailureComesAfterTheQueuedBytes) {
  struct Case {
    std::string_view name;
    void (*end)(BodyPipeWriter&);
    BodyPipeReader::Status last;
    std::string failure;
  };
  const Case cases[] = {
      {"finished", [](BodyPipeWriter& w) { w.finish(); }, BodyPipeReader::Status::end, ""},
      {"failed", [](BodyPipeWriter& w) { w.fail("response body: io: transfer closed"); },
       BodyPipeReader::Status::failed, "response body: io: transfer closed"},
      {"writer dropped", [](BodyPipeWriter& w) { BodyPipeWriter gone = std::move(w); }, BodyPipeReader::Status::failed,
       "body: the sender stopped before the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = make_body_pipe(64);
    ASSERT_TRUE(pipe);
    const std::vector<std::uint8_t> sent = pattern(40);
    ASSERT_TRUE(pipe->writer.write(sent));
    c.end(pipe->writer);
    // Nothing written after the end is taken.
    EXPECT_FALSE(pipe->writer.write(sent));
    std::vector<std::uint8_t> buffer(100);
    auto read = pipe->reader.read(buffer.data(), buffer.size());
    ASSERT_EQ(read.status, BodyPipeReader::Status::bytes);
    EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count)), sent);
    read = pipe->reader.read(buffer.data(), buffer.size());
    EXPECT_EQ(read.status, c.last);
    EXPECT_EQ(pipe->reader.failure(), c.failure);
    // It stays so, and a main loop's wait for it ends at once.
    EXPECT_EQ(pipe->reader.read(buffer.data(), buffer.size()).status, c.last);
    EXPECT_TRUE(polls_readable(pipe->reader));
  }
}

TEST(BodyPipe, AWriterWaitingForRoomStopsWhenTheReaderGoesOrItIsCancelled) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "reader gone");
    auto pipe = make_body_pipe(16);
    ASSERT_TRUE(pipe);
    std::stop_source stop;
    bool written = true;
    // More than the pipe holds: the write waits for room that never comes.
    std::thread writer(
        [&, w = std::move(pipe->writer)]() mutable { written = w.write(pattern(17), stop.get_token()); });
    // Once the pipe is full the writer is waiting.
    pollfd fd{pipe->reader.ready_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 30'000), 1);
    if (cancel) {
      stop.request_stop();
    } else {
      BodyPipeReader gone = std::move(pipe->reader);
    }
    writer.join();
    EXPECT_FALSE(written);
  }
}

TEST(BodyPipe, TheDescriptorPollsReadableExactlyWhileAReadWouldNotBlock) {
  auto pipe = make_body_pipe(64);
  ASSERT_TRUE(pipe);
  std::uint8_t buffer[64];
  EXPECT_FALSE(pipe->reader.readable());
  EXPECT_FALSE(polls_readable(pipe->reader));
  EXPECT_EQ(pipe->reader.read(buffer, sizeof buffer).status, BodyPipeReader::Status::would_block);
  ASSERT_TRUE(pipe->writer.write(pattern(10)));
  EXPECT_TRUE(pipe->reader.readable());
  EXPECT_TRUE(polls_readable(pipe->reader));
  EXPECT_EQ(pipe->reader.read(buffer, 4).count, 4u);
  EXPECT_TRUE(polls_readable(pipe->reader));
  EXPECT_EQ(pipe->reader.read(buffer, sizeof buffer).count, 6u);
  EXPECT_FALSE(polls_readable(pipe->reader));
  pipe->writer.finish();
  EXPECT_TRUE(polls_readable(pipe->reader));
}

}  // namespace
}  // namespace zuvor::shell
