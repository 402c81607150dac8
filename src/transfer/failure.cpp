/*
 * Sorts a failure text by the phrases in it, and derives from its class whether to try again and
 * which marker to append. should_retry and failure_marker consult the same predicates, so a phrase
 * added to one of them changes both the retries and the marker. No state is kept between calls:
 * the caller counts the attempts and passes the number in.
 */
#include "transfer/failure.h"

#include <algorithm>
#include <initializer_list>

namespace zuvor::transfer {
namespace {

namespace http = platform::http;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  // Only the text is lowered, so each phrase in the lists must itself be written in lower case to
  // match.
  const std::string lowered = http::lower_ascii(text);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

}  // namespace

bool is_dns_error(std::string_view text) {
  return contains_any(text, {"failed to lookup address", "nodename nor servname", "name or service not known",
                             "temporary failure in name resolution", "dns error"});
}

bool is_connect_timeout(std::string_view text) { return contains_any(text, {"timeout: resolve", "timeout: connect"}); }

bool is_transient_transport_error(std::string_view text) {
  return contains_any(text, {"timeout: global", "timeout: send request", "timeout: receive response", "timed out",
                             "connection reset", "broken pipe"});
}

bool is_peer_closed_error(std::string_view text) {
  return contains_any(text, {"io: peer disconnected", "peer closed connection without sending tls close_notify"});
}

std::chrono::milliseconds backoff_after(int attempt, std::chrono::milliseconds first) {
  // The clamp keeps the shift defined for odd input: attempt 0 or below waits `first`, and the
  // factor stops growing at 2^30. With 200 ms, attempt 3 gives 200 × 2^2 = 800 ms.
  return first * (1LL << std::clamp(attempt - 1, 0, 30));
}

bool is_repeatable_method(std::string_view upper_method) {
  return upper_method == "GET" || upper_method == "PUT" || upper_method == "DELETE";
}

bool should_retry(std::string_view upper_method, std::string_view text, int attempt) {
  if (attempt >= kMaxAttempts) return false;
  // Tested before the method matters: without a connection the server cannot have acted on the
  // request, so even a POST may go again.
  if (is_connect_timeout(text) || is_dns_error(text)) return true;
  if (is_transient_transport_error(text) || is_peer_closed_error(text)) return is_repeatable_method(upper_method);
  return false;
}

std::string failure_marker(std::string_view text, int attempt) {
  std::string_view kind;
  if (is_dns_error(text)) {
    kind = "dns_resolution";
  } else if (is_connect_timeout(text) || is_transient_transport_error(text)) {
    kind = "network_timeout";
  } else if (is_peer_closed_error(text)) {
    kind = "connection_closed";
  } else {
    // Empty rather than an "unknown" kind, so a caller can append the result without testing it.
    return {};
  }
  return " [zuvor_error_kind=" + std::string(kind) + " attempts=" + std::to_string(attempt) + "]";
}

std::string describe_transfer_error(std::string_view operation, const http::Error& error) {
  std::string_view verdict = "failed";
  // A timeout can arrive as its own kind or as an I/O error; both must read the same.
  if (error.kind == http::ErrorKind::timeout ||
      (error.kind == http::ErrorKind::io && error.io == http::IoKind::timed_out)) {
    verdict = "timed out";
  } else if (error.kind == http::ErrorKind::io && error.io == http::IoKind::interrupted) {
    verdict = "cancelled";
  }
  std::string text(operation);
  text += ' ';
  text += verdict;
  text += ": ";
  text += error.description;
  return text;
}

}  // namespace zuvor::transfer
