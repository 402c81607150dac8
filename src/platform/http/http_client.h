// The HTTP client every transfer of the program goes through (backend
// requests, storage uploads, downloads), on libcurl.
//
// A Client is an agent: it holds its settings and a pool of kept
// connections, and any number of threads may send through it at once. Each
// send() blocks its thread for the whole exchange and ends in a Response (any
// HTTP status, 4xx and 5xx included) or an Error whose description tells
// what failed in the forms callers classify:
//
//   "timeout: resolve" | "timeout: connect" | "timeout: send request" |
//   "timeout: receive response" | "timeout: global"    one of the timeouts
//   "io: <the system's message>"                        a broken connection
//   "io: peer disconnected"                             closed without an answer
//   "io: peer closed connection without sending TLS close_notify"
//   "dns error: <message>"                              the name did not resolve
//   "http: <reason>"                                    a request that cannot be
//                                                       formed; nothing was sent
//
// Only http and https URLs are sent, redirects included. Header names must be
// HTTP tokens and values tab or visible ASCII (no CR, LF or NUL can reach the
// wire); a request that breaks either rule fails before any connection is
// made. Framing is the client's own: it declares the body's length itself,
// never waits for "100 Continue", and ignores caller headers that would
// change the framing (content-length, transfer-encoding, expect).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuvor::platform::http {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind {
  timeout,  // one of the client's timeouts expired
  io,       // the connection or a body reader failed
  request,  // the request could not be formed ("http: ..."); nothing was sent
  other,    // name resolution, TLS, redirects and the rest of the library's failures
};

// The kind of an I/O failure, as callers tell cancel and stall apart.
enum class IoKind { other, interrupted, timed_out };

struct Error {
  ErrorKind kind = ErrorKind::other;
  IoKind io = IoKind::other;
  std::string description;
};

// A failed read of a streamed request body. `interrupted` is how a reader
// says that its upload was cancelled; the send then fails with that kind and
// "io: " followed by the message.
struct ReadFailure {
  IoKind kind = IoKind::other;
  std::string message;
};

// A request body produced while it is sent, of a length declared up front.
struct BodyReader {
  std::uint64_t length = 0;
  // Fills the buffer: the bytes written, 0 at the end.
  std::function<std::expected<std::size_t, ReadFailure>(std::uint8_t* buffer, std::size_t capacity)> read;
  // Starts again from the first byte (a redirect that repeats the body);
  // empty or false when the reader cannot.
  std::function<bool()> rewind;
};

// Bytes the caller keeps alive until send() returns.
using BytesView = std::span<const std::uint8_t>;

// No body, bytes held in memory (the request's own or borrowed), or a
// streamed reader.
using Body = std::variant<std::monostate, Bytes, BytesView, BodyReader>;

// Receives the response body as it arrives instead of the response keeping
// it; false stops the transfer (the response then carries a body error).
using BodySink = std::function<bool(std::span<const std::uint8_t> chunk)>;

// Told the status and headers (in the order received, names in lower case)
// of the response whose body on_body is about to receive, before its first
// byte (never for a redirect that is followed, nor for a response without
// body bytes); false stops the transfer as a refusing sink does. A download
// opens its file here, and only for a status it keeps.
using BodyStart = std::function<bool(std::uint16_t status, const Headers& headers)>;

struct Request {
  std::string method;  // sent as given; GET and HEAD are told apart, any other token is sent as is
  std::string url;
  Headers headers;  // in order; a name may repeat
  Body body;
  // Replaces the client's whole-request timeout for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // The most body bytes the response keeps; a longer body is a body error.
  std::size_t body_limit = SIZE_MAX;
  BodySink on_body;
  BodyStart on_body_start;  // only with on_body
  // Cancels the request at any point; it then fails with IoKind::interrupted.
  std::stop_token cancel;
};

// 2xx: the request did what it asked.
constexpr bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

struct Response {
  std::uint16_t status = 0;
  // The final response's headers in the order received, names in lower case.
  Headers headers;
  Bytes body;  // empty when on_body took it or when body_error is set
  // The head arrived but its body did not (too long, broken connection, a
  // timeout, a refusing sink): the body is empty and this says why.
  std::optional<Error> body_error;
};

using Outcome = std::expected<Response, Error>;

struct Settings {
  std::chrono::milliseconds resolve_timeout{8000};
  // From the first connection attempt to a connection ready for the request
  // (TLS handshake included).
  std::chrono::milliseconds connect_timeout{10000};
  // The whole exchange, from the call to the last body byte; none when empty.
  std::optional<std::chrono::milliseconds> whole_timeout{std::chrono::milliseconds(30000)};
  // From a ready connection to the last request byte handed to the system.
  std::optional<std::chrono::milliseconds> send_timeout;
  // From the last request byte to the end of the response head.
  std::optional<std::chrono::milliseconds> receive_timeout;
  // A kept connection idle this long or longer is closed instead of reused.
  std::chrono::milliseconds max_idle{5000};
  // Kept connections per scheme, host and port; a further one is closed.
  std::size_t max_idle_per_host = 3;
  // Redirects followed in a row; 0 returns a redirect as the answer.
  long max_redirects = 10;
  std::string user_agent;
  // For tests only: certificate authorities to trust instead of the system's.
  std::string ca_file;
};

class Client {
 public:
  virtual ~Client() = default;
  // Any thread, any number at once.
  virtual Outcome send(Request request) = 0;
  // Connections opened so far, for tests and benchmarks of connection reuse.
  virtual std::uint64_t connections_opened() const = 0;
};

// A libcurl agent. Never fails: the library is initialised on first use, and
// a failure there shows as the send's error.
std::shared_ptr<Client> make_client(Settings settings = {});

// Header checks, shared with callers that must refuse a header before they
// build a request.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
// Tab or 0x20 to 0x7E only.
bool is_visible_ascii(std::string_view text);

// ASCII lower case.
std::string lower_ascii(std::string_view text);

// The headers as "name: value" lines for a log, the value of every header
// that carries a secret (authorization, proxy-authorization, cookie,
// set-cookie, x-zuvor-http-meta) replaced by "[redacted]".
std::string headers_for_log(const Headers& headers);

}  // namespace zuvor::platform::http
