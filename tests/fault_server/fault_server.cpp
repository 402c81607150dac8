/*
 * Runs a small HTTP/1.1 server on the loopback address that gives tests chosen answers and can
 * delay, hold, pause, cut or reset them. One thread runs the io_context: each accepted connection
 * becomes a session that reads a request, asks the shared Impl for its reply, sends it and goes on
 * with the next request. Tests work from their own threads and share the request record, the
 * scripted replies and the held answers with it under one mutex. Released answers are posted back
 * to the server thread, which alone touches the session sockets. A separate listener never
 * accepts, so that connecting to it hangs.
 */
#include "fault_server/fault_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/text.h"

namespace zuvor::testing {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Header names do not depend on case. The sizes are compared first because std::equal reads as
// many characters of b as a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    // A status without a phrase of its own still gets a word, so the status line keeps its three
    // parts.
    default:
      return "Status";
  }
}

// The end of a chunked body starting at `from`, with the decoded bytes; empty
// while incomplete.
std::optional<std::size_t> decode_chunked(const std::string& bytes, std::size_t from, std::string& out) {
  std::size_t at = from;
  // Each call decodes from the start again, because the session calls it with the whole buffer
  // whenever more bytes have come. What an incomplete earlier pass left in out has to go.
  out.clear();
  while (true) {
    const auto line_end = bytes.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    // The size is hexadecimal, so "1a" means 26 bytes. The conversion stops at the first character
    // that is no digit, which skips a chunk extension after ";".
    const std::size_t size = std::stoul(bytes.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (size == 0) {
      // No trailers are expected: the final CRLF follows.
      if (bytes.size() < at + 2) return std::nullopt;
      return at + 2;
    }
    // The 2 is the CRLF behind the chunk's data. For "5\r\nhello\r\n0\r\n\r\n" from 0 the data
    // starts at 3, the next size line at 10, and the returned end is 15.
    if (bytes.size() < at + size + 2) return std::nullopt;
    out.append(bytes, at, size);
    at += size + 2;
  }
}

}  // namespace

std::string Received::header(std::string_view name) const {
  // The first match wins when a name is repeated. An absent header and an empty one both give an
  // empty string; count tells them apart.
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

std::size_t Received::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

Reply Reply::with(int status, std::string body, HeaderList headers) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

// answer looks at the action before anything else, so the status and the body of such a reply are
// never sent.
Reply Reply::reset() {
  Reply reply;
  reply.action = Action::reset;
  return reply;
}

Reply Reply::close() {
  Reply reply;
  reply.action = Action::close;
  return reply;
}

struct FaultServer::Impl {
  // Declared first and so destroyed last: the acceptor and the sessions kept alive by waiting own
  // sockets and timers that need the io_context until they are gone.
  asio::io_context io;
  tcp::acceptor acceptor{io};

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Received> received;              // guarded by mutex
  std::deque<Reply> script;                    // guarded by mutex
  Handler handler;                             // guarded by mutex
  std::uint64_t connections = 0;               // guarded by mutex
  bool held = false;                           // guarded by mutex
  std::vector<std::function<void()>> waiting;  // guarded by mutex: answers held back

  std::thread thread;

  void accept();
  // Records the request before choosing its reply, so a test can see a request whose answer is
  // still delayed or held. Scripted replies are used up first, one for each request whatever its
  // connection; after them the handler answers, and without one a plain 200 "ok".
  Reply reply_for(const Received& request) {
    Handler answer;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      arrived.notify_all();
      if (!script.empty()) {
        Reply next = std::move(script.front());
        script.pop_front();
        return next;
      }
      // A copy taken under the lock lets on_request replace the handler while this one is running.
      answer = handler;
    }
    // Outside the lock: a handler may ask the server what it has seen.
    return answer ? answer(request) : Reply::with(200, "ok");
  }
};

namespace {

// One connection, handled one request at a time. Nobody keeps a list of sessions: each pending
// callback holds a shared_ptr, and when the last callback ends without starting another, the
// session and its socket go away.
class FaultSession : public std::enable_shared_from_this<FaultSession> {
 public:
  FaultSession(tcp::socket socket, FaultServer::Impl& owner, std::uint64_t id)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(owner), id_(id) {}

  void start() { read_more(); }

 private:
  void read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](std::error_code error, std::size_t count) {
      // The end of the stream arrives here as an error too. No new read is started, which lets go
      // of the session.
      if (error) return;
      self->buffer_.append(self->chunk_.data(), count);
      self->try_request();
    });
  }

  // Takes one complete request off the buffer and answers it, or reads on.
  void try_request() {
    // A request may arrive in several reads. Nothing is taken off the buffer until it is complete,
    // so each attempt parses from the beginning again.
    const auto head_end = buffer_.find("\r\n\r\n");
    if (head_end == std::string::npos) return read_more();
    Received request;
    request.connection = id_;
    std::string_view head(buffer_.data(), head_end);
    auto line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const auto space = first.find(' ');
    const auto second = first.find(' ', space + 1);
    request.method = std::string(first.substr(0, space));
    request.target = std::string(first.substr(space + 1, second - space - 1));
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      // line_end moves on before the colon is looked for, so a line without one is skipped and the
      // loop still advances.
      line_end = head.find("\r\n", start);
      const std::string_view line =
          head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim_blanks(line.substr(colon + 1))));
    }
    std::size_t end = head_end + 4;
    // A chunked body takes precedence over a Content-Length. With neither header the request ends
    // at the blank line.
    if (same_name(request.header("transfer-encoding"), "chunked")) {
      auto done = decode_chunked(buffer_, end, request.body);
      if (!done) return read_more();
      end = *done;
    } else if (const std::string length = request.header("content-length"); !length.empty()) {
      const std::size_t size = std::stoul(length);
      if (buffer_.size() < end + size) return read_more();
      request.body = buffer_.substr(end, size);
      end += size;
    }
    // Only this request is removed. Bytes behind it belong to the next one and are picked up by
    // after_answer.
    buffer_.erase(0, end);
    request.at = Clock::now();
    close_after_ = same_name(request.header("connection"), "close");
    // The reply is kept in a member because the writes do not copy its body, which has to stay in
    // place until they are done.
    reply_ = owner_.reply_for(request);
    // The delay passes before the hold is looked at, so an answer whose delay outlasts the hold is
    // sent without a further wait.
    if (reply_.delay.count() > 0) {
      timer_.expires_after(reply_.delay);
      timer_.async_wait([self = shared_from_this()](std::error_code error) {
        if (!error) self->answer_when_released();
      });
    } else {
      answer_when_released();
    }
  }

  void answer_when_released() {
    // Looking at held and joining the list happen under one lock. Otherwise a release in between
    // would empty the list first and leave this answer waiting for the next one.
    std::unique_lock lock(owner_.mutex);
    if (owner_.held) {
      // release runs this on the caller's thread, so it only posts; the answer itself is written
      // on the server thread.
      owner_.waiting.push_back(
          [self = shared_from_this()] { asio::post(self->socket_.get_executor(), [self] { self->answer(); }); });
      return;
    }
    lock.unlock();
    answer();
  }

  void answer() {
    if (reply_.action == Reply::Action::reset) return reset();
    if (reply_.action == Reply::Action::close) return end_connection();
    out_ = "HTTP/1.1 " + std::to_string(reply_.status) + " " + std::string(reason_of(reply_.status)) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply_.headers) {
      // A Content-Length among the reply's own headers replaces the computed one, so a test can
      // announce a length that differs from the body.
      has_length = has_length || same_name(name, "content-length");
      out_ += name + ": " + value + "\r\n";
    }
    // A reply that is delimited by closing carries no computed length; the end of the connection
    // marks the end of its body.
    if (!has_length && !reply_.close_delimited) {
      out_ += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n";
    }
    out_ += "\r\n";
    // A cut goes before a pause, and a pause before pacing. With a body of 10 bytes, cut_after 4
    // and pause_after 6, four bytes go out and the connection ends. A limit equal to the body's
    // size or above it has no effect.
    const bool cut = reply_.cut_after < reply_.body.size();
    const bool paused = !cut && reply_.pause_after < reply_.body.size();
    first_part_sent_ = false;
    pause_released_ = false;
    if (paused) {
      // Registered before the first part goes out: a release that comes
      // while it is still being written is not missed.
      std::lock_guard lock(owner_.mutex);
      // The end of the first write and the release can come in either order. Each sets its flag
      // and checks the other's, so whichever is second sends the rest, and it is sent once.
      owner_.waiting.push_back([self = shared_from_this()] {
        asio::post(self->socket_.get_executor(), [self] {
          self->pause_released_ = true;
          if (self->first_part_sent_) self->send_rest();
        });
      });
    }
    const bool paced = !cut && !paused && reply_.piece_bytes > 0 && reply_.piece_bytes < reply_.body.size();
    const std::size_t first = cut      ? reply_.cut_after
                              : paused ? reply_.pause_after
                              : paced  ? reply_.piece_bytes
                                       : reply_.body.size();
    // The body goes out from the reply itself, beside the head: a large one
    // (the benchmarks' megabytes) is not copied once more on each answer.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(reply_.body.data(), first)};
    auto self = shared_from_this();
    asio::async_write(socket_, parts, [self, cut, paused, paced, first](std::error_code error, std::size_t) {
      if (error) return;
      // The computed Content-Length still names the full body, so the client can tell that bytes
      // are missing. reset_cut chooses between a reset and an orderly end.
      if (cut) return self->reply_.reset_cut ? self->reset() : self->end_connection();
      if (paused) {
        self->first_part_sent_ = true;
        if (self->pause_released_) self->send_rest();
        return;
      }
      if (paced) return self->send_piece_after_gap(first);
      self->after_answer();
    });
  }

  // Each further piece waits for the gap first. With 10 bytes in pieces of 4, four go out with the
  // head, then 4, then 2; from is then 10 and the answer is finished.
  void send_piece_after_gap(std::size_t from) {
    if (from >= reply_.body.size()) return after_answer();
    timer_.expires_after(reply_.piece_gap);
    timer_.async_wait([self = shared_from_this(), from](std::error_code error) {
      if (error) return;
      const std::size_t n = std::min(self->reply_.piece_bytes, self->reply_.body.size() - from);
      asio::async_write(self->socket_, asio::buffer(self->reply_.body.data() + from, n),
                        [self, from, n](std::error_code failed, std::size_t) {
                          if (!failed) self->send_piece_after_gap(from + n);
                        });
    });
  }

  void send_rest() {
    const std::size_t from = reply_.pause_after;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_.body.data() + from, reply_.body.size() - from),
                      [self](std::error_code error, std::size_t) {
                        if (!error) self->after_answer();
                      });
  }

  void after_answer() {
    if (close_after_ || reply_.close_delimited) return end_connection();
    // The buffer is tried before the socket is read again: a client may have sent its next request
    // early, and waiting for new bytes could then last forever.
    try_request();
  }

  void reset() {
    std::error_code ignored;
    // With a linger time of 0, close discards unsent data and resets the connection instead of
    // ending it in order.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void end_connection() {
    std::error_code ignored;
    // Errors are ignored here because the client may have closed the connection already.
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  FaultServer::Impl& owner_;
  std::uint64_t id_;
  std::array<char, 64 * 1024> chunk_{};
  std::string buffer_;
  std::string out_;
  Reply reply_;
  bool close_after_ = false;
  // A paused reply's state (on the session's executor): its first part is
  // out, and the test has released the rest.
  bool first_part_sent_ = false;
  bool pause_released_ = false;
};

}  // namespace

void FaultServer::Impl::accept() {
  acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
    // An error ends the accepting for good, as only the last line of this callback starts the next
    // accept.
    if (error) return;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      // Numbers start at 1. Requests that carry the same number came over the same connection,
      // which shows whether a client reused it.
      id = ++connections;
    }
    std::make_shared<FaultSession>(std::move(socket), *this, id)->start();
    accept();
  });
}

FaultServer::FaultServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the kernel choose a free port, so servers can run side by side. The chosen one is
  // known only after the bind.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The first accept has to be pending before the thread starts, because run returns at once when
  // the io_context has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FaultServer::~FaultServer() {
  // The order matters. Held answers are let go first; stop then ends run, which would not return
  // by itself while an accept is pending; after the join no session code runs on the state that is
  // about to be destroyed.
  release();
  impl_->io.stop();
  impl_->thread.join();
}

std::string FaultServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FaultServer::on_request(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void FaultServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  // New replies are added behind those still unused, so several calls build one sequence.
  for (auto& reply : replies) impl_->script.push_back(std::move(reply));
}

void FaultServer::hold() {
  std::lock_guard lock(impl_->mutex);
  // Affects answers that have not begun yet; one that is already being written goes on.
  impl_->held = true;
}

void FaultServer::release() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = false;
    // The list is swapped out under the lock and run without it. It also contains paused replies,
    // so a release sends their remaining parts even when hold was never called.
    waiting.swap(impl_->waiting);
  }
  for (auto& answer : waiting) answer();
}

std::vector<Received> FaultServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

bool FaultServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The count covers all requests since the server started, not only new ones. The result is false
  // when the time runs out first.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

std::uint64_t FaultServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// Listens but never accepts, and returns from the constructor only once a connect of its own has
// stayed pending. A client that connects afterwards is left waiting, which lets tests reach a
// connect timeout.
StalledListener::StalledListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0: the accept queue holds one connection, and nobody
  // accepts.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 0) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("stalled listener: bind");
  }
  // getsockname has replaced the port 0 in address with the chosen one, which the connects below
  // need as well.
  port_ = ntohs(address.sin_port);
  // Fill the queue until a connect no longer completes: from then on the
  // kernel drops new connection requests.
  for (int i = 0; i < 16; ++i) {
    // Non-blocking, since a connect that finds the queue full would otherwise block the
    // constructor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    // The descriptors stay open until the destructor, so the filling connections last as long as
    // the listener.
    fillers_.push_back(fd);
    static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    pollfd wait{fd, POLLOUT, 0};
    // On loopback a connect that can complete does so at once.
    constexpr int kConnectSettle_ms = 200;
    // A result of 0 means that the time passed with the connect still pending: the queue is full.
    // Any other result leads to another try, up to sixteen.
    if (::poll(&wait, 1, kConnectSettle_ms) == 0) return;
  }
  throw std::runtime_error("stalled listener: the accept queue did not fill");
}

StalledListener::~StalledListener() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string StalledListener::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace zuvor::testing
