// A loopback HTTP receiver that stands in for the crash-report ingest host.
//
// It listens on 127.0.0.1 on a free port, keeps every request it gets and
// answers each one at once, after a delay, or never (the connection stays
// open until the receiver goes away).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/owned_thread.h"
#include "support/result.h"

namespace zuvor::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header, name case ignored; empty when missing.
  std::string header(std::string_view name) const;
};

enum class AnswerMode { at_once, after_delay, never };

class IngestReceiver {
 public:
  static constexpr std::string_view kPublicKey = "0123456789abcdef0123456789abcdef";
  static constexpr std::string_view kProjectId = "42";

  // Throws std::runtime_error when no socket can be had.
  IngestReceiver();
  ~IngestReceiver();
  IngestReceiver(const IngestReceiver&) = delete;
  IngestReceiver& operator=(const IngestReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<key>@127.0.0.1:<port>/42"
  std::string dsn() const;

  // Applies to requests that arrive from now on.
  void answer(AnswerMode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  std::vector<ReceivedRequest> requests() const;
  // Waits until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve(std::stop_token stop);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;  // guarded by mutex_
  AnswerMode mode_ = AnswerMode::at_once;  // guarded by mutex_
  std::chrono::milliseconds delay_{0};     // guarded by mutex_
  OwnedThread<void> thread_;
};

// The three lines of an envelope: header, item header, event payload.
struct ParsedEnvelope {
  Json header;
  Json item;
  Json event;
  std::string payload_line;  // the event line as sent, without its "\n"
};

// Errors name the line that is wrong.
Result<ParsedEnvelope> parse_envelope(std::string_view body);

// The events of all requests, in arrival order; a body that is no envelope
// fails the calling test.
std::vector<Json> received_events(const IngestReceiver& receiver);

}  // namespace zuvor::testing
