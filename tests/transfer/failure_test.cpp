#include "transfer/failure.h"

#include <gtest/gtest.h>

namespace zuvor::transfer {
namespace {

namespace http = platform::http;

struct ClassCase {
  std::string_view text;
  bool dns, connect_timeout, transient, peer_closed;
  std::string_view marker_kind;  // empty: no marker
};

// Texts as the forwarder builds them, with the client's descriptions.
constexpr ClassCase kClassCases[] = {
    {"GET http://h/ failed: dns error: Could not resolve host: h", true, false, false, false, "dns_resolution"},
    {"POST u failed: Name or service not known", true, false, false, false, "dns_resolution"},
    {"POST u failed: TEMPORARY FAILURE IN NAME RESOLUTION", true, false, false, false, "dns_resolution"},
    {"GET u failed: failed to lookup address information", true, false, false, false, "dns_resolution"},
    {"GET u failed: nodename nor servname provided", true, false, false, false, "dns_resolution"},
    {"PATCH u failed: timeout: connect", false, true, false, false, "network_timeout"},
    {"GET u failed: timeout: resolve", false, true, false, false, "network_timeout"},
    {"GET u failed: timeout: global", false, false, true, false, "network_timeout"},
    {"GET u failed: timeout: send request", false, false, true, false, "network_timeout"},
    {"GET u failed: timeout: receive response", false, false, true, false, "network_timeout"},
    {"GET u failed: io: Operation Timed Out", false, false, true, false, "network_timeout"},
    {"GET u failed: io: Recv failure: Connection reset by peer", false, false, true, false, "network_timeout"},
    {"PUT u failed: io: Send failure: Broken pipe", false, false, true, false, "network_timeout"},
    {"DELETE u failed: io: peer disconnected", false, false, false, true, "connection_closed"},
    {"DELETE u failed: peer closed connection without sending TLS close_notify", false, false, false, true,
     "connection_closed"},
    // A DNS failure that also timed out is a DNS failure.
    {"GET u failed: dns error: lookup timed out", true, false, true, false, "dns_resolution"},
    // A timeout beats a closed connection.
    {"GET u failed: io: peer disconnected after timeout: global", false, false, true, true, "network_timeout"},
    {"GET u failed: http: invalid HTTP header name", false, false, false, false, ""},
    {"Unsupported HTTP method: HEAD", false, false, false, false, ""},
    {"GET u failed: io: Failed to connect to 127.0.0.1 port 9: Connection refused", false, false, false, false, ""},
};

TEST(FailureClasses, ClassifyTextsByTheirPhrasesIgnoringCase) {
  for (const auto& c : kClassCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_dns_error(c.text), c.dns);
    EXPECT_EQ(is_connect_timeout(c.text), c.connect_timeout);
    EXPECT_EQ(is_transient_transport_error(c.text), c.transient);
    EXPECT_EQ(is_peer_closed_error(c.text), c.peer_closed);
    const std::string expected =
        c.marker_kind.empty() ? std::string() : " [zuvor_error_kind=" + std::string(c.marker_kind) + " attempts=3]";
    EXPECT_EQ(failure_marker(c.text, 3), expected);
  }
}

TEST(FailureClasses, RetryDependsOnClassMethodAndAttempt) {
  struct Case {
    std::string_view method;
    std::string_view text;
    int attempt;
    bool retry;
  };
  const Case cases[] = {
      {"POST", "timeout: connect", 1, true},
      {"PATCH", "timeout: resolve", 3, true},
      {"POST", "dns error: x", 2, true},
      {"POST", "connection reset", 1, false},
      {"PATCH", "io: peer disconnected", 1, false},
      {"GET", "connection reset", 1, true},
      {"PUT", "timeout: global", 2, true},
      {"DELETE", "io: peer disconnected", 3, true},
      {"GET", "connection reset", 4, false},
      {"POST", "dns error: x", 4, false},
      {"GET", "http: invalid HTTP header name", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_retry(c.method, c.text, c.attempt), c.retry) << c.method << " " << c.text << " " << c.attempt;
  }
}

TEST(FailureClasses, BackoffDoublesFromTwoHundredMilliseconds) {
  EXPECT_EQ(backoff_after(1), std::chrono::milliseconds(200));
  EXPECT_EQ(backoff_after(2), std::chrono::milliseconds(400));
  EXPECT_EQ(backoff_after(3), std::chrono::milliseconds(800));
  EXPECT_EQ(backoff_after(3, std::chrono::milliseconds(5)), std::chrono::milliseconds(20));
}

TEST(FailureClasses, DescribeTransferErrorNamesTheVerdict) {
  struct Case {
    http::Error error;
    std::string_view expected;
  };
  const Case cases[] = {
      {{http::ErrorKind::timeout, http::IoKind::other, "timeout: send request"},
       "PUT timed out: timeout: send request"},
      {{http::ErrorKind::io, http::IoKind::timed_out, "io: stalled"}, "PUT timed out: io: stalled"},
      {{http::ErrorKind::io, http::IoKind::interrupted, "io: upload cancelled"}, "PUT cancelled: io: upload cancelled"},
      {{http::ErrorKind::io, http::IoKind::other, "io: Connection reset by peer"},
       "PUT failed: io: Connection reset by peer"},
      {{http::ErrorKind::request, http::IoKind::other, "http: invalid HTTP header value"},
       "PUT failed: http: invalid HTTP header value"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_transfer_error("PUT", c.error), c.expected);
}

}  // namespace
}  // namespace zuvor::transfer
