// How transfers classify their failures and decide to try again.
//
// A failure text is sorted by the phrases in it into four classes; the
// class and the method decide whether an attempt is repeated, and a failure
// given up on ends in a marker the pages search for:
//
//   " [zuvor_error_kind=dns_resolution|network_timeout|connection_closed attempts=N]"
//
// Backend requests and downloads share these rules; uploads describe their
// failures with describe_transfer_error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"

namespace zuvor::transfer {

// Each looks for its phrases in the text with ASCII letters in lower case.
bool is_dns_error(std::string_view text);
bool is_connect_timeout(std::string_view text);
bool is_transient_transport_error(std::string_view text);
bool is_peer_closed_error(std::string_view text);

// At most this many attempts of one request.
inline constexpr int kMaxAttempts = 4;
// The wait after attempt 1; it doubles after each further one (200, 400 and
// 800 ms): a short network hiccup passes within the 1.4 s the waits add up
// to, and a real outage is reported quickly.
inline constexpr std::chrono::milliseconds kFirstBackoff_ms{200};

// The wait after attempt `attempt` (1-based): first × 2^(attempt-1).
std::chrono::milliseconds backoff_after(int attempt, std::chrono::milliseconds first = kFirstBackoff_ms);

// GET, PUT and DELETE may be sent twice without harm; POST and PATCH may not.
bool is_repeatable_method(std::string_view upper_method);

// Whether a request whose attempt `attempt` failed with `text` is tried
// again: never after the last attempt; a connect-phase timeout or a DNS
// failure for every method; a transient failure or a peer's close only for
// a repeatable method.
bool should_retry(std::string_view upper_method, std::string_view text, int attempt);

// The marker for a failure given up on after `attempt` attempts, or the
// empty text when no class applies. A DNS failure wins over a timeout,
// which wins over a closed connection.
std::string failure_marker(std::string_view text, int attempt);

// "<operation> timed out|cancelled|failed: <description>": timed out for one
// of the client's timeouts or an I/O failure of the timed-out kind,
// cancelled for an interrupted I/O failure, failed otherwise.
std::string describe_transfer_error(std::string_view operation, const platform::http::Error& error);

}  // namespace zuvor::transfer
