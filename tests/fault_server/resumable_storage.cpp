/*
 * Runs a small asio HTTP server on its own thread that takes uploads into a file and misbehaves on
 * request. An accepted connection becomes a session for a single request: begin() parses the head
 * and decides whether the body is kept, take() consumes body bytes and fires faults, and
 * complete() picks the answer. The log entry is written before an answer goes out. Sessions and
 * the test thread share Impl under one mutex, where held is both the size stored so far and the
 * next offset expected.
 */
#include "fault_server/resumable_storage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <condition_variable>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/text.h"

namespace zuvor::testing {
namespace {

using asio::ip::tcp;

}  // namespace

struct ResumableStorage::Impl {
  // Declared first, so destroyed last: the acceptor depends on it, and it still owns the handlers
  // that keep unfinished sessions alive.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int object = -1;

  mutable std::mutex mutex;
  std::uint64_t held = 0;                                                    // guarded by mutex
  std::set<std::uint64_t> resets;                                            // guarded by mutex
  std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> stall;  // guarded by mutex
  std::deque<Refusal> refusals;                                              // guarded by mutex
  bool never_progress = false;                                               // guarded by mutex
  std::function<void(std::uint64_t)> hook;                                   // guarded by mutex
  std::vector<Logged> log;                                                   // guarded by mutex
  mutable std::condition_variable logged;
  std::thread thread;

  void accept();
};

namespace {

class StorageSession : public std::enable_shared_from_this<StorageSession> {
 public:
  StorageSession(tcp::socket socket, ResumableStorage::Impl& owner)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(owner) {}
  void start() { read_head(); }

 private:
  // Reads until the blank line shows up. The search covers the whole buffer again, so a separator
  // split between two reads is still found.
  void read_head() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](std::error_code error, std::size_t count) {
      if (error) return;
      self->buffer_.append(self->chunk_.data(), count);
      const auto end = self->buffer_.find("\r\n\r\n");
      if (end == std::string::npos) return self->read_head();
      self->begin(end);
    });
  }

  // Expects a lower-case name, as begin() stores the keys lowered. A missing header and an empty
  // one look the same to the caller.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
      if (key == name) return value;
    }
    return {};
  }

  void begin(std::size_t head_end) {
    std::string_view head(buffer_.data(), head_end);
    auto line_end = head.find("\r\n");
    // Starting at the first line break skips the request line. The head was cut before the blank
    // line, so the last header has no break after it and runs to the end.
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const auto line =
          head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        headers_.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
      }
    }
    // The read that completed the head may already hold body bytes. They are copied out before the
    // clear, which also ends the use of head, a view into the buffer.
    std::string rest = buffer_.substr(head_end + 4);
    buffer_.clear();
    entry_.content_range = header("content-range");
    const std::string length = header("content-length");
    entry_.declared = length.empty() ? 0 : std::stoull(length);
    const std::string& range = entry_.content_range;
    std::unique_lock lock(owner_.mutex);
    entry_.held_before = owner_.held;
    // Queries return before the refusal queue is looked at, so they never use up a refusal meant
    // for a body. With 100 bytes held of 300 the answer is 308 with "bytes=0-99"; with none held
    // the Range header is left out.
    if (range.starts_with("bytes */")) {
      entry_.query = true;
      const std::uint64_t total = std::stoull(range.substr(8));
      const std::uint64_t held = owner_.held;
      // answer() locks the same mutex through record(), so it has to be released first.
      lock.unlock();
      if (held == total) return answer(200, {}, "stored");
      return answer(308, held > 0 ? "bytes=0-" + std::to_string(held - 1) : std::string(), {});
    }
    if (range.starts_with("bytes ")) {
      // "bytes 100-199/300" gives first 100, total 300 and last 199; the last byte is inclusive.
      entry_.first = std::stoull(range.substr(6, range.find('-') - 6));
      const auto slash = range.find('/');
      total_ = std::stoull(range.substr(slash + 1));
      last_ = std::stoull(range.substr(range.find('-') + 1, slash - range.find('-') - 1));
    } else {
      whole_ = true;
    }
    if (!owner_.refusals.empty()) {
      refusal_ = owner_.refusals.front();
      owner_.refusals.pop_front();
    }
    // Overrides a refusal just taken from the queue, which stays used up.
    if (owner_.never_progress) refusal_ = ResumableStorage::Refusal::no_progress_308;
    entry_.refused = refusal_ != ResumableStorage::Refusal::none;
    if (refusal_ == ResumableStorage::Refusal::close_after_head) {
      lock.unlock();
      return finish_without_answer(false);
    }
    // A chunk may start at or below what is held, but not beyond it: with 100 held, a chunk from
    // 200 would leave a hole and is not stored.
    storing_ = refusal_ == ResumableStorage::Refusal::none && entry_.first <= owner_.held;
    if (storing_) {
      // Resending from an earlier offset discards what lay after it: with 150 held, a chunk from
      // 100 cuts both the count and the file back to 100. A whole PUT has first 0 and so starts
      // over.
      owner_.held = entry_.first;
      static_cast<void>(::ftruncate(owner_.object, static_cast<off_t>(entry_.first)));
    }
    lock.unlock();
    take(rest);
  }

  // Takes body bytes: stores them, fires the faults they pass.
  void take(std::string_view piece) {
    // Bytes past the declared length are ignored. A body declared as 0 skips the loop and goes
    // straight to complete().
    while (!piece.empty() && entry_.received < entry_.declared) {
      const std::uint64_t at = entry_.first + entry_.received;
      std::uint64_t n = std::min<std::uint64_t>(piece.size(), entry_.declared - entry_.received);
      std::optional<std::uint64_t> reset;
      std::optional<std::chrono::milliseconds> stall;
      std::function<void(std::uint64_t)> hook;
      {
        std::lock_guard lock(owner_.mutex);
        // Finds the nearest reset at or after this piece. For a piece of 50 bytes at 100 and a
        // reset at 120, n becomes 20, so 100 to 119 are kept. A reset at 150 waits for the piece
        // that starts there, which then keeps nothing.
        const auto found = owner_.resets.lower_bound(at);
        if (found != owner_.resets.end() && *found < at + n) {
          reset = *found;
          n = *found - at;
          owner_.resets.erase(found);
        }
        // A reset in the same piece wins and leaves the stall armed for a later body.
        if (!reset && owner_.stall && owner_.stall->first >= at && owner_.stall->first < at + n) {
          stall = owner_.stall->second;
          n = owner_.stall->first - at;
          owner_.stall.reset();
        }
        // The write and the new count share one lock, so a test reading held() does not see the
        // count run ahead of the write call.
        if (storing_ && n > 0) {
          static_cast<void>(::pwrite(owner_.object, piece.data(), n, static_cast<off_t>(at)));
          owner_.held = at + n;
        }
        // Copied here and called after the lock is gone, so that the hook can itself call held()
        // or reset_at(). It runs on the server thread and holds up reading meanwhile.
        hook = owner_.hook;
      }
      entry_.received += n;
      piece.remove_prefix(n);
      if (hook) hook(entry_.first + entry_.received);
      if (reset) return finish_without_answer(true);
      if (stall) {
        // The client gives up on this body during the stall and sends the
        // rest again; what arrives here afterwards is not kept, so that a
        // late write cannot undo a newer request's.
        storing_ = false;
        // piece may point into chunk_ or a caller's local string, neither of which is sure to last
        // until the timer fires, so the rest is copied.
        pending_ = std::string(piece);
        timer_.expires_after(*stall);
        // No read is pending until this fires, so unread data backs up towards the client. The
        // captured pointer keeps the session alive.
        timer_.async_wait([self = shared_from_this()](std::error_code error) {
          if (error) return;
          std::string pending = std::move(self->pending_);
          self->take(pending);
        });
        return;
      }
    }
    if (entry_.received < entry_.declared) return read_body();
    complete();
  }

  void read_body() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](std::error_code error, std::size_t count) {
      // The client went away in mid-body. It is logged with status 0 and the bytes that arrived,
      // which after a stall happens only once reading resumes.
      if (error) return self->record(0);
      self->take(std::string_view(self->chunk_.data(), count));
    });
  }

  void complete() {
    using Refusal = ResumableStorage::Refusal;
    std::uint64_t held = 0;
    {
      std::lock_guard lock(owner_.mutex);
      held = owner_.held;
    }
    const std::string range = held > 0 ? "bytes=0-" + std::to_string(held - 1) : std::string();
    // Refusals are checked before storing_, because a refused body is not stored either and would
    // otherwise get the 400.
    if (refusal_ == Refusal::status_503) return answer(503, {}, "busy");
    if (refusal_ == Refusal::no_progress_308) return answer(308, range, {});
    if (refusal_ == Refusal::ok_200) return answer(200, {}, "stored");
    // Also the answer to a body that stalled and then arrived in full, since the stall turned
    // storing off.
    if (!storing_) return answer(400, {}, "gap before this chunk");
    // With a total of 300, a chunk ending at 299 completes the object and gets 200; one ending at
    // 99 gets 308 and the range held.
    if (whole_ || last_ + 1 == total_) return answer(200, {}, "stored");
    return answer(308, range, {});
  }

  void record(int status) {
    std::lock_guard lock(owner_.mutex);
    entry_.status = status;
    owner_.log.push_back(entry_);
    owner_.logged.notify_all();
  }

  void answer(int status, const std::string& range, const std::string& body) {
    // Logged before sending, so a client that has its answer finds the entry in the log.
    record(status);
    // Kept in a member because the buffer must outlive this call until the asynchronous write
    // ends.
    out_ = "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!range.empty()) out_ += "Range: " + range + "\r\n";
    out_ += "\r\n" + body;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_), [self](std::error_code, std::size_t) {
      std::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }

  void finish_without_answer(bool reset) {
    record(0);
    std::error_code ignored;
    // A linger time of zero makes the close send an RST instead of an orderly end.
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  ResumableStorage::Impl& owner_;
  std::array<char, 64 * 1024> chunk_{};
  std::string buffer_;
  std::string pending_;
  std::string out_;
  std::vector<std::pair<std::string, std::string>> headers_;
  ResumableStorage::Logged entry_;
  ResumableStorage::Refusal refusal_ = ResumableStorage::Refusal::none;
  bool whole_ = false;
  bool storing_ = false;
  std::uint64_t last_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

// Accepts one connection and then arms itself again; an error ends the chain.
void ResumableStorage::Impl::accept() {
  acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
    if (error) return;
    std::make_shared<StorageSession>(std::move(socket), *this)->start();
    accept();
  });
}

ResumableStorage::ResumableStorage(std::filesystem::path object_file)
    : object_file_(std::move(object_file)), impl_(std::make_unique<Impl>()) {
  impl_->object = ::open(object_file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (impl_->object < 0) throw std::runtime_error("resumable storage: open object file");
  // Port 0 lets the system pick a free port, which url() reads back.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must come before the thread starts: run() returns at once when there is no pending work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ResumableStorage::~ResumableStorage() {
  // The thread is joined before the file is closed, since sessions write to that descriptor from
  // it.
  impl_->io.stop();
  impl_->thread.join();
  ::close(impl_->object);
  std::error_code ignored;
  std::filesystem::remove(object_file_, ignored);
}

std::string ResumableStorage::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + std::string(path);
}

void ResumableStorage::reset_at(std::uint64_t offset) {
  std::lock_guard lock(impl_->mutex);
  impl_->resets.insert(offset);
}

void ResumableStorage::stall_at(std::uint64_t offset, std::chrono::milliseconds duration) {
  std::lock_guard lock(impl_->mutex);
  // There is one slot, so a second call replaces a stall that has not fired. Resets are a set and
  // can be armed at several offsets.
  impl_->stall = {offset, duration};
}

void ResumableStorage::refuse_next(std::vector<Refusal> refusals) {
  std::lock_guard lock(impl_->mutex);
  for (Refusal refusal : refusals) impl_->refusals.push_back(refusal);
}

void ResumableStorage::never_progress(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->never_progress = on;
}

void ResumableStorage::on_received(std::function<void(std::uint64_t)> hook) {
  std::lock_guard lock(impl_->mutex);
  // A piece already in progress may still call the previous hook after this returns, as it works
  // on a copy.
  impl_->hook = std::move(hook);
}

std::vector<ResumableStorage::Logged> ResumableStorage::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

bool ResumableStorage::wait_for_log(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Entries are never removed, so a count once reached stays reached. Returns false when the time
  // runs out first.
  return impl_->logged.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

std::uint64_t ResumableStorage::held() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->held;
}

std::string sha256_of_file(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  // An empty string means the file could not be opened; an empty file still yields a full digest.
  if (!file) return {};
  std::vector<unsigned char> buffer(1 << 20);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    EVP_DigestUpdate(context.get(), buffer.data(), n);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating null: byte 10 becomes "0a", so 32 digest bytes give 64
    // characters.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace zuvor::testing
