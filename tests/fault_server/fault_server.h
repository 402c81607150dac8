// A scriptable HTTP/1.1 server on 127.0.0.1 for the transfer tests and
// benchmarks (asio, one thread of its own).
//
// It keeps every request it receives (with the connection it came on and
// when its head arrived) and answers each with a Reply: any status, headers
// (written as given, bytes above 0x7E included) and body, after a delay; or
// it resets the connection, closes it without an answer, sends part of the
// body and then closes or resets, or sends part of it and the rest only when
// the test releases it. Replies come from a script first, then
// from a handler. Connections are kept alive between requests unless the
// client asks otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvor::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Received {
  std::uint64_t connection = 0;  // 1 for the first connection accepted
  std::chrono::steady_clock::time_point at;
  std::string method;
  std::string target;  // path and query
  HeaderList headers;  // as sent
  std::string body;    // decoded when it came chunked

  // The first value under this name (case ignored); empty when none.
  std::string header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

struct Reply {
  enum class Action { answer, reset, close };

  Action action = Action::answer;
  int status = 200;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  // Sends the head (with the whole body's content-length) and only this many
  // body bytes, then ends the connection: closed, or reset with `reset_cut`.
  std::size_t cut_after = std::numeric_limits<std::size_t>::max();
  bool reset_cut = false;
  // Sends the head and only this many body bytes, and the rest at the next
  // release() (a body that comes slowly, as long as the test wants).
  std::size_t pause_after = std::numeric_limits<std::size_t>::max();
  // Sends no content-length: the body ends where the connection closes.
  bool close_delimited = false;
  // Sends the body in pieces of this size, `piece_gap` apart: a server that
  // takes its time (for the benchmarks; tests wait for events instead).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_gap{0};

  static Reply with(int status, std::string body = {}, HeaderList headers = {});
  static Reply reset();  // an RST right after the request arrived
  static Reply close();  // a close without a byte of answer
  Reply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
};

class FaultServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  // Throws std::runtime_error when it cannot listen.
  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;

  // Answers requests that the script does not (200 "ok" until set).
  void on_request(Handler handler);
  // Replies for the next requests, in order.
  void script(std::vector<Reply> replies);
  // While held, answers wait; release() sends them.
  void hold();
  void release();

  std::vector<Received> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::uint64_t connections() const;

  struct Impl;  // the server's state, shared with its connections

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is full, so that a connect to
// it hangs until the client gives up: the connect-phase timeout, for real.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  std::string url(std::string_view path) const;

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace zuvor::testing
