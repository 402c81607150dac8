/*
 * Carries a body's bytes from a writing thread to a reader through a fixed ring that both ends
 * share by shared_ptr. The writer copies pieces in and sleeps while the ring is full; the reader
 * copies them out, either when the eventfd polls readable or by sleeping on the same condition
 * variable. The writer's end or failure is only a mark beside the ring, so bytes queued before it
 * are still read first. Each end lets go of the shared state when it is done, and the last one
 * frees it.
 */
#include "platform/shell/body_pipe.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "support/file_io.h"
#include "support/unique_fd.h"

namespace zuvor::shell {

// The bytes between the two ends, in a ring of the pipe's capacity.
struct BodyPipeState {
  BodyPipeState(std::size_t capacity_bytes, UniqueFd ready_fd)
      : ring(new std::uint8_t[capacity_bytes]), capacity(capacity_bytes), ready(std::move(ready_fd)) {}

  std::mutex mutex;
  // Both ends wait on it: the writer for room, a blocking reader for bytes.
  std::condition_variable_any changed;
  std::unique_ptr<std::uint8_t[]> ring;  // the pages a body never reaches stay untouched
  const std::size_t capacity;
  std::size_t head = 0;  // guarded by mutex, like everything below
  std::size_t size = 0;
  bool finished = false;
  std::optional<std::string> failure;
  bool reader_gone = false;
  // An eventfd whose count is non-zero exactly while a read would not block.
  UniqueFd ready;
  bool signalled = false;

  // The end and a failure count as readable too, so that a loop polling the descriptor wakes to
  // learn of them.
  bool readable_locked() const { return size > 0 || finished || failure.has_value(); }

  // Brings the descriptor in line with the queue (mutex held).
  void update_signal() {
    const bool want = readable_locked();
    // An eventfd adds up what is written to it, so it is touched only on a change: two writes into
    // an empty pipe post a single 1, and the read that empties the ring takes the count back to 0.
    if (want == signalled) return;
    std::uint64_t count = 1;
    const ssize_t done = want ? ::write(ready.get(), &count, sizeof count) : ::read(ready.get(), &count, sizeof count);
    // An eventfd answers 8 bytes or nothing; a count at its maximum cannot
    // happen with one writer of 1.
    if (done == static_cast<ssize_t>(sizeof count)) signalled = want;
  }

  // Runs with the mutex held. The outcome is looked at only once the ring is empty.
  BodyPipeReader::Read take(std::uint8_t* buffer, std::size_t room) {
    if (size == 0) {
      if (failure) return {BodyPipeReader::Status::failed, 0};
      return {finished ? BodyPipeReader::Status::end : BodyPipeReader::Status::would_block, 0};
    }
    const std::size_t n = std::min(room, size);
    // The bytes may wrap round the ring's end. Capacity 8, head 6, size 5, room 4: two bytes come
    // from index 6, two from index 0, then head is 2 and size 1.
    const std::size_t first = std::min(n, capacity - head);
    std::memcpy(buffer, ring.get() + head, first);
    std::memcpy(buffer + first, ring.get(), n - first);
    head = (head + n) % capacity;
    size -= n;
    update_signal();
    changed.notify_all();
    return {BodyPipeReader::Status::bytes, n};
  }
};

BodyPipeWriter& BodyPipeWriter::operator=(BodyPipeWriter&& other) noexcept {
  if (this != &other) {
    end(nullptr);
    state_ = std::move(other.state_);
  }
  return *this;
}

BodyPipeWriter::~BodyPipeWriter() {
  std::string stopped = "body: the sender stopped before the end";
  // Does nothing after finish() or fail(), which have already let go of the state.
  end(&stopped);
}

bool BodyPipeWriter::write(std::span<const std::uint8_t> bytes, const std::stop_token& cancel) {
  if (!state_) return false;
  BodyPipeState& s = *state_;
  std::unique_lock lock(s.mutex);
  while (!bytes.empty()) {
    // Yields the predicate's value, so a cancel ends only a wait on a full ring; while there is
    // room the bytes are still queued. Earlier pieces of a refused write may already have been
    // read.
    const bool room = s.changed.wait(lock, cancel, [&] { return s.reader_gone || s.size < s.capacity; });
    if (!room || s.reader_gone || s.finished || s.failure) return false;
    const std::size_t n = std::min(bytes.size(), s.capacity - s.size);
    // Capacity 8, head 6, size 1, five bytes to add: the tail is 7, so one byte goes there and
    // four at index 0.
    const std::size_t tail = (s.head + s.size) % s.capacity;
    const std::size_t first = std::min(n, s.capacity - tail);
    std::memcpy(s.ring.get() + tail, bytes.data(), first);
    std::memcpy(s.ring.get(), bytes.data() + first, n - first);
    s.size += n;
    bytes = bytes.subspan(n);
    s.update_signal();
    s.changed.notify_all();
  }
  return true;
}

void BodyPipeWriter::finish() { end(nullptr); }

void BodyPipeWriter::fail(std::string text) { end(&text); }

void BodyPipeWriter::end(std::string* failure) {
  if (!state_) return;
  BodyPipeState& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // The first outcome stays; a later one does not replace it.
    if (!s.finished && !s.failure) {
      if (failure != nullptr) {
        s.failure = std::move(*failure);
      } else {
        s.finished = true;
      }
      s.update_signal();
    }
    s.changed.notify_all();
  }
  // Outside the block above: the state holds the mutex, which must be unlocked before the last
  // reference can destroy it.
  state_.reset();
}

BodyPipeReader& BodyPipeReader::operator=(BodyPipeReader&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

BodyPipeReader::~BodyPipeReader() { drop(); }

void BodyPipeReader::drop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // A writer asleep on a full ring wakes on this and gives up; the unread bytes are discarded.
    state_->reader_gone = true;
    state_->size = 0;
    state_->changed.notify_all();
  }
  state_.reset();
}

BodyPipeReader::Read BodyPipeReader::read(std::uint8_t* buffer, std::size_t capacity) {
  if (!state_) return {Status::end, 0};
  std::lock_guard lock(state_->mutex);
  return state_->take(buffer, capacity);
}

BodyPipeReader::Read BodyPipeReader::read_blocking(std::uint8_t* buffer, std::size_t capacity) {
  if (!state_) return {Status::end, 0};
  BodyPipeState& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.readable_locked(); });
  // The lock is held from the wait into take, so would_block cannot come back here.
  return s.take(buffer, capacity);
}

bool BodyPipeReader::readable() const {
  // Matches read(), which answers the end at once when there is no pipe.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->readable_locked();
}

// The state keeps ownership of the descriptor: callers must not close it, nor use it after the
// reader has gone.
int BodyPipeReader::ready_fd() const { return state_ ? state_->ready.get() : -1; }

std::string BodyPipeReader::failure() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->failure.value_or(std::string());
}

Result<BodyPipe> make_body_pipe(std::size_t capacity_bytes) {
  // Starts at 0, in step with an empty ring and `signalled` false.
  UniqueFd ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!ready.valid()) return fail("body pipe", errno_text(errno));
  // A capacity of 0 would leave the writer waiting for room that never comes.
  auto state = std::make_shared<BodyPipeState>(std::max<std::size_t>(capacity_bytes, 1), std::move(ready));
  return BodyPipe{BodyPipeWriter(state), BodyPipeReader(state)};
}

}  // namespace zuvor::shell
