// A raw answer's body handed over while it still arrives: one thread writes
// the bytes as a transfer receives them, the main thread reads them as
// WebKit takes the answer's body. At most the pipe's capacity waits in
// between; a writer that finds the pipe full waits for the reader, so that
// a large body is never held whole on its way to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "support/result.h"

namespace zuvor::shell {

struct BodyPipeState;

// The writing end. Dropped before finish() or fail(), it fails the body
// ("body: the sender stopped before the end"), so that a reader never waits
// for ever.
class BodyPipeWriter {
 public:
  BodyPipeWriter() = default;
  explicit BodyPipeWriter(std::shared_ptr<BodyPipeState> state) : state_(std::move(state)) {}
  BodyPipeWriter(BodyPipeWriter&&) noexcept = default;
  BodyPipeWriter& operator=(BodyPipeWriter&& other) noexcept;
  BodyPipeWriter(const BodyPipeWriter&) = delete;
  BodyPipeWriter& operator=(const BodyPipeWriter&) = delete;
  ~BodyPipeWriter();

  // Queues all of `bytes`, waiting for room while the pipe is full. False
  // when nobody reads any more (the reader was dropped) or `cancel` was
  // asked: the writer should stop.
  bool write(std::span<const std::uint8_t> bytes, const std::stop_token& cancel = {});
  // The body is complete: once the queued bytes are read, reads answer 0.
  void finish();
  // The body failed ("step: detail"): once the queued bytes are read, the
  // next read fails with this text.
  void fail(std::string text);

 private:
  void end(std::string* failure);
  std::shared_ptr<BodyPipeState> state_;
};

// The reading end, handed to the shell with the answer. It never waits
// unless asked to (read_blocking); dropping it lets a waiting writer go.
class BodyPipeReader {
 public:
  enum class Status { bytes, would_block, end, failed };
  struct Read {
    Status status = Status::would_block;
    std::size_t count = 0;  // for bytes
  };

  BodyPipeReader() = default;
  explicit BodyPipeReader(std::shared_ptr<BodyPipeState> state) : state_(std::move(state)) {}
  BodyPipeReader(BodyPipeReader&&) noexcept = default;
  BodyPipeReader& operator=(BodyPipeReader&& other) noexcept;
  BodyPipeReader(const BodyPipeReader&) = delete;
  BodyPipeReader& operator=(const BodyPipeReader&) = delete;
  ~BodyPipeReader();

  bool valid() const { return state_ != nullptr; }
  // Takes up to `capacity` queued bytes into `buffer`; would_block when
  // there are none yet.
  Read read(std::uint8_t* buffer, std::size_t capacity);
  // The same, waiting until there are bytes, the end or a failure.
  Read read_blocking(std::uint8_t* buffer, std::size_t capacity);
  // Whether a read would not block.
  bool readable() const;
  // A descriptor that polls readable (POLLIN) exactly while readable() is
  // true, for a main loop to wait on.
  int ready_fd() const;
  // The failure's text after a read answered failed.
  std::string failure() const;

 private:
  void drop();
  std::shared_ptr<BodyPipeState> state_;
};

// What waits between the two ends: enough for the reader to take several
// reads' worth while the writer sleeps, little beside a body of megabytes.
inline constexpr std::size_t kBodyPipe_bytes = 256 * 1024;

struct BodyPipe {
  BodyPipeWriter writer;
  BodyPipeReader reader;
};

// The two ends of a new pipe that holds at most `capacity_bytes`. Fails
// only when the system has no descriptor left ("body pipe: <system's
// text>").
Result<BodyPipe> make_body_pipe(std::size_t capacity_bytes = kBodyPipe_bytes);

}  // namespace zuvor::shell
