// Backend request forwarding: the pages' backend calls, sent by native code.
//
// One process-wide agent (the backend agent) sends every forwarded request;
// each request gets up to four attempts with waits of 200, 400 and 800 ms
// between them, retried by failure class and method (transfer/failure.h),
// and ends in a response of any status or a failure text
//
//   "<METHOD> <url> failed: <description>[ [zuvor_error_kind=... attempts=N]]"
//
// The request header "x-zuvor-timeout-ms" is never sent: it sets this
// request's whole-request timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::transfer {

using Bytes = platform::http::Bytes;
using Headers = platform::http::Headers;

// The request of `http_backend_request`: an object with `method`, `url`,
// `headers` (pairs of name and value) and an optional `body` of byte values,
// or an array of those four in that order.
struct BackendHttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  Bytes body;  // empty when absent or null
};

// The metadata of a raw-body request: `method`, `url` and `headers`.
struct BackendHttpRawMeta {
  std::string method;
  std::string url;
  Headers headers;
};

struct BackendHttpResponse {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case; values of tab and visible ASCII only
  Bytes body;
  // Set when the body could not be read whole (longer than the limit, a
  // broken transfer, a timeout): "response body: <detail>". The response
  // stands, without a body.
  std::optional<std::string> body_failure;
};

// Takes a response's body as it arrives, instead of the response holding
// it.
struct BodyReceiver {
  // The response's status and headers (as BackendHttpResponse lists them)
  // and the length it announced, before its first body byte; at most once
  // for a request. False refuses the body.
  std::function<bool(const BackendHttpResponse& head, std::optional<std::uint64_t> length)> on_head;
  // The body's next piece; false stops the transfer.
  std::function<bool(std::span<const std::uint8_t> piece)> on_piece;
};

// The inner texts of the JSON reader: "missing field `url`", "invalid length
// 3, expected struct BackendHttpRequest with 4 elements", "invalid type: ...".
Result<BackendHttpRequest> decode_backend_http_request(const Json& value);

// A body given as an array of byte values (each 0 to 255), in serde's
// texts for anything else.
Result<Bytes> decode_byte_array(const Json& value);
// Parses the whole text as one JSON document first; a field given twice is
// "duplicate field `...`".
Result<BackendHttpRawMeta> parse_backend_http_raw_meta(std::string_view text);
// What travels to the page beside a response's body, which goes as raw
// bytes: {"status":200,"headers":[["content-type","application/json"]]},
// written in ASCII (anything else as a JSON escape) so that it fits an
// answer header.
std::string response_meta_text(const BackendHttpResponse& response);

// The largest response body kept: backend answers are documents, and a
// longer one is not held in memory.
inline constexpr std::size_t kMaxResponseBody_bytes = 10 * 1024 * 1024;
// The most a request's own timeout may ask for: a backend call that needs
// longer is broken, and a page must not be able to park a thread for ever.
inline constexpr std::chrono::milliseconds kMaxTimeoutOverride_ms{180000};
// The request header that carries the override; compared ignoring case.
inline constexpr std::string_view kTimeoutHeader = "x-zuvor-timeout-ms";

// A value of the timeout header: white space around it, an optional "+",
// then decimal digits and nothing else. 1 or more is an override (capped at
// kMaxTimeoutOverride_ms); empty, zero, junk or a number beyond 64 bits is
// none.
std::optional<std::chrono::milliseconds> parse_timeout_override(std::string_view value);

// The settings of the backend agent.
platform::http::Settings backend_agent_settings();

struct RetryOptions {
  std::chrono::milliseconds first_backoff = std::chrono::milliseconds(200);
};

class BackendForwarder {
 public:
  explicit BackendForwarder(std::shared_ptr<platform::http::Client> agent, RetryOptions options = {});

  // Blocks the calling thread for every attempt and every wait. A cancel
  // ends a wait or an attempt at once with a failure text. With a
  // receiver, the body goes to it as it arrives (within the limit: a longer
  // one is cut off with body_failure) and the response comes without it.
  Result<BackendHttpResponse> request(std::string_view method, const std::string& url, const Headers& headers,
                                      const Bytes& body, std::stop_token cancel = {},
                                      const BodyReceiver* receiver = nullptr) const;

  platform::http::Client& agent() const { return *agent_; }

 private:
  std::shared_ptr<platform::http::Client> agent_;
  RetryOptions options_;
};

// The process's forwarder over the backend agent, made on first use (also
// when several threads ask at once) and kept until the process ends.
const BackendForwarder& backend_forwarder();

}  // namespace zuvor::transfer
