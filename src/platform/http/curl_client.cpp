// The libcurl agent.
//
// Each request runs on its caller's thread, in a multi handle of its own that
// this file drives, so that it can tell the phases of an exchange apart
// (libcurl has a single connect timeout and no send or receive timeouts) and
// stop at once on cancel. The multi handle keeps the one connection its last
// request used; an idle multi handle with its connection is a slot of the
// pool, kept per scheme, host and port.
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/http/curl_handles.h"
#include "platform/http/http_client.h"

namespace zuvor::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait in the library between two looks at the deadlines when
// nothing else wakes the loop. Deadlines and cancel wake it on their own;
// this only bounds the damage of a clock that jumps.
constexpr std::chrono::milliseconds kMaxPollWait_ms{1000};
// libcurl's own connect timeout is only a backstop behind the phase
// deadlines below; this margin keeps it from firing first.
constexpr std::chrono::milliseconds kCurlConnectBackstopMargin_ms{1000};
// Room for a redirect's body or a request's read-ahead before a body bigger
// than the limit is noticed: one libcurl write buffer.
constexpr std::size_t kBodyReserve_bytes = 16 * 1024;
// The most room taken up front for an announced length: a larger body
// (or a length that claims one) grows as it comes.
constexpr std::size_t kMaxBodyRoom_bytes = 64 * 1024 * 1024;

Error request_error(std::string reason) { return {ErrorKind::request, IoKind::other, "http: " + std::move(reason)}; }

bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  return lower_ascii(text).find(needle) != std::string::npos;
}

// The parts of a URL the pool keys by, after the checks every request passes.
struct ParsedUrl {
  std::string origin;  // "https://host:443"
};

std::expected<ParsedUrl, Error> parse_url(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle) return std::unexpected(request_error("out of memory"));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(request_error(std::string("invalid URL: ") + curl_url_strerror(rc)));
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl_free(value);
    return text;
  };
  const std::string scheme = lower_ascii(part(CURLUPART_SCHEME, 0));
  // Other schemes (file, ftp, and the rest libcurl speaks) would let a page
  // read local files or reach other services.
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(request_error("URL scheme `" + scheme + "` is not allowed; only http and https"));
  }
  const std::string host = lower_ascii(part(CURLUPART_HOST, 0));
  if (host.empty()) return std::unexpected(request_error("invalid URL: no host"));
  return ParsedUrl{scheme + "://" + host + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// Framing headers are the client's: a caller's value could make the
// declared length differ from the body sent, and a connection kept for the
// next request would then read one request's bytes as another's.
bool is_framing_header(std::string_view lowered_name) {
  return lowered_name == "content-length" || lowered_name == "transfer-encoding" || lowered_name == "expect";
}

enum class Phase { resolving, connecting, sending, receiving, body };

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::resolving:
      return "resolve";
    case Phase::connecting:
      return "connect";
    case Phase::sending:
      return "send request";
    case Phase::receiving:
      return "receive response";
    case Phase::body:
      break;
  }
  return "receive body";
}

std::string trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The state of one request while libcurl runs it; the callbacks' user data.
struct Exchange {
  Exchange(const Request& sent, std::atomic<std::uint64_t>& opened) : request(sent), connections(opened) {}

  const Request& request;
  std::atomic<std::uint64_t>& connections;
  Clock::time_point started = Clock::now();
  Phase phase = Phase::resolving;
  Clock::time_point phase_started = started;

  // The request body: bytes in memory, which libcurl sends from where they
  // are, or a reader it pulls from.
  std::optional<BytesView> bytes;
  const BodyReader* reader = nullptr;
  std::uint64_t offset = 0;
  std::optional<ReadFailure> read_failure;

  // The response being received; a redirect or an interim answer starts over.
  long status = 0;
  Headers headers;
  bool head_complete = false;
  Bytes body;
  bool body_too_long = false;
  bool sink_refused = false;
  bool body_started = false;  // on_body_start has been told of this response

  char error_buffer[CURL_ERROR_SIZE] = {};

  bool has_body() const { return bytes.has_value() || reader != nullptr; }
  void enter(Phase next) {
    phase = next;
    phase_started = Clock::now();
  }
};

// Forgets the response received so far: a redirect is being followed.
void start_over(Exchange& exchange) {
  exchange.status = 0;
  exchange.headers.clear();
  exchange.head_complete = false;
  exchange.body.clear();
  exchange.body_started = false;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& exchange = *static_cast<Exchange*>(user);
  // The name is resolved; what follows is the connect phase, also when a
  // redirect leads to another host.
  if (exchange.phase != Phase::connecting) {
    start_over(exchange);
    exchange.enter(Phase::connecting);
  }
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd >= 0) exchange.connections.fetch_add(1);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Called once a connection (new or kept) is ready and a request is about to
// go out, also for every redirect.
int on_request_ready(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  start_over(exchange);
  exchange.enter(exchange.has_body() ? Phase::sending : Phase::receiving);
  return CURL_PREREQFUNC_OK;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t capacity = size * count;
  std::size_t given = 0;
  if (exchange.reader != nullptr) {
    auto read = exchange.reader->read(reinterpret_cast<std::uint8_t*>(buffer), capacity);
    if (!read) {
      exchange.read_failure = std::move(read.error());
      return CURL_READFUNC_ABORT;
    }
    given = std::min(*read, capacity);
  }
  exchange.offset += given;
  // libcurl stops asking once the declared length is read, so the last byte,
  // not a read of 0, is where the wait for the answer starts.
  const bool all_read = exchange.reader != nullptr && exchange.offset >= exchange.reader->length;
  if ((given == 0 || all_read) && exchange.phase == Phase::sending) exchange.enter(Phase::receiving);
  return given;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (exchange.reader != nullptr && offset == 0 && exchange.reader->rewind && exchange.reader->rewind()) {
    exchange.offset = 0;
    return CURL_SEEKFUNC_OK;
  }
  return CURL_SEEKFUNC_CANTSEEK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response head: an interim answer or a redirect came before it.
    exchange.headers.clear();
    exchange.head_complete = false;
    exchange.body.clear();
    exchange.body_started = false;
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    exchange.status = status;
    return length;
  }
  // Trailers after the body are not part of the head.
  if (exchange.head_complete) return length;
  if (line == "\r\n" || line == "\n") {
    if (exchange.status >= 200) {
      exchange.head_complete = true;
      exchange.enter(Phase::body);
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
    // An obsolete folded line continues the previous value.
    std::string& value = exchange.headers.back().second;
    const std::string more = trim_ows(line);
    if (!more.empty()) value += (value.empty() ? "" : " ") + more;
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  exchange.headers.emplace_back(lower_ascii(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
  return length;
}

// The body's room at its first bytes: the length the answer announced,
// within the limit, so that a large body is not copied again and again as
// it grows; without one, a libcurl write buffer's worth.
std::size_t body_room(const Exchange& exchange) {
  const std::size_t fallback = std::min(kBodyReserve_bytes, exchange.request.body_limit);
  for (const auto& [name, value] : exchange.headers) {
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return fallback;
    const std::uint64_t room = std::min<std::uint64_t>({length, exchange.request.body_limit, kMaxBodyRoom_bytes});
    return std::max(fallback, static_cast<std::size_t>(room));
  }
  return fallback;
}

// libcurl's callback type fixes the non-const buffer.
std::size_t on_write(char* data, std::size_t size, std::size_t count,  // NOLINT(readability-non-const-parameter)
                     void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (exchange.request.on_body) {
    if (!exchange.body_started && exchange.request.on_body_start) {
      exchange.body_started = true;
      if (!exchange.request.on_body_start(static_cast<std::uint16_t>(exchange.status), exchange.headers)) {
        exchange.sink_refused = true;
        return 0;
      }
    }
    if (!exchange.request.on_body(std::span<const std::uint8_t>(bytes, length))) {
      exchange.sink_refused = true;
      return 0;
    }
    return length;
  }
  if (exchange.body.size() + length > exchange.request.body_limit) {
    exchange.body_too_long = true;
    return 0;
  }
  if (exchange.body.capacity() == 0) exchange.body.reserve(body_room(exchange));
  exchange.body.insert(exchange.body.end(), bytes, bytes + length);
  return length;
}

Error error_of(CURLcode code, const Exchange& exchange) {
  if (exchange.read_failure)
    return {ErrorKind::io, exchange.read_failure->kind, "io: " + exchange.read_failure->message};
  if (exchange.body_too_long) {
    return {ErrorKind::other, IoKind::other,
            "response body longer than " + std::to_string(exchange.request.body_limit) + " bytes"};
  }
  if (exchange.sink_refused) return {ErrorKind::io, IoKind::other, "io: response body not accepted"};
  const std::string message = exchange.error_buffer[0] != '\0' ? exchange.error_buffer : curl_easy_strerror(code);
  // OpenSSL's words for a peer that closed without its TLS alert.
  if (contains_ascii_ci(message, "unexpected eof")) {
    return {ErrorKind::io, IoKind::other, "io: peer closed connection without sending TLS close_notify"};
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ErrorKind::other, IoKind::other, "dns error: " + message};
    case CURLE_OPERATION_TIMEDOUT:
      return {ErrorKind::timeout, IoKind::other, "timeout: " + std::string(phase_name(exchange.phase))};
    case CURLE_GOT_NOTHING:
      return {ErrorKind::io, IoKind::other, "io: peer disconnected"};
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return {ErrorKind::io, IoKind::other, "io: " + message};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return request_error(message);
    default:
      break;
  }
  return {ErrorKind::other, IoKind::other, message};
}

// Failures that come before a response of their own even when an earlier
// response's head is in: the redirect it asked for could not be followed.
bool fails_before_an_answer(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
      return true;
    default:
      return false;
  }
}

struct Slot {
  CurlMulti multi;
  CurlEasy easy;
  std::string origin;
  Clock::time_point idle_since;
};

class CurlClient final : public Client {
 public:
  explicit CurlClient(Settings settings) : settings_(std::move(settings)) {}

  Outcome send(Request request) override;
  std::uint64_t connections_opened() const override { return connections_.load(); }

 private:
  std::unique_ptr<Slot> take(const std::string& origin);
  void give_back(std::unique_ptr<Slot> slot, std::string origin);
  std::expected<CurlList, Error> header_list(const Request& request, bool body_in_memory) const;
  void configure(CURL* easy, const Request& request, Exchange& exchange, curl_slist* headers) const;
  // The first deadline that applies now and the phase it names.
  std::pair<Clock::time_point, std::string_view> deadline(const Request& request, const Exchange& exchange) const;

  const Settings settings_;
  std::atomic<std::uint64_t> connections_{0};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;  // guarded by mutex_; oldest first
};

std::unique_ptr<Slot> CurlClient::take(const std::string& origin) {
  std::vector<std::unique_ptr<Slot>> expired;
  std::unique_ptr<Slot> found;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& slot : idle_) {
      if (now - slot->idle_since >= settings_.max_idle) expired.push_back(std::move(slot));
    }
    std::erase(idle_, nullptr);
    // The most recently used one: the likeliest to be still open.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->origin == origin) {
        found = std::move(*it);
        idle_.erase(std::next(it).base());
        break;
      }
    }
  }
  // Closing connections happens outside the lock. `expired` goes first.
  expired.clear();
  if (found) {
    curl_easy_reset(found->easy.get());
    return found;
  }
  auto slot = std::make_unique<Slot>();
  slot->multi.reset(curl_multi_init());
  slot->easy.reset(curl_easy_init());
  if (!slot->multi || !slot->easy) return nullptr;
  // One connection per slot: the one its last request used.
  curl_multi_setopt(slot->multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  return slot;
}

void CurlClient::give_back(std::unique_ptr<Slot> slot, std::string origin) {
  slot->origin = std::move(origin);
  slot->idle_since = Clock::now();
  std::lock_guard lock(mutex_);
  const auto same_host =
      std::count_if(idle_.begin(), idle_.end(), [&](const auto& s) { return s->origin == slot->origin; });
  if (static_cast<std::size_t>(same_host) >= settings_.max_idle_per_host) return;  // closed on leaving
  idle_.push_back(std::move(slot));
}

std::expected<CurlList, Error> CurlClient::header_list(const Request& request, bool body_in_memory) const {
  CurlList list;
  const auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return std::unexpected(request_error("invalid HTTP header name"));
    if (!is_valid_header_value(value)) return std::unexpected(request_error("invalid HTTP header value"));
  }
  for (const auto& [name, value] : request.headers) {
    if (is_framing_header(lower_ascii(name))) continue;
    // "name:" would remove a header of libcurl's; "name;" sends it empty.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    if (!append(line)) return std::unexpected(request_error("out of memory"));
  }
  // No "Expect: 100-continue": a PUT or POST would wait for an interim
  // answer that many servers never send.
  if (!append("Expect:")) return std::unexpected(request_error("out of memory"));
  // libcurl labels a body it sends from memory as a form unless told
  // otherwise; the body is the caller's, and so is its type.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const auto& header) { return lower_ascii(header.first) == "content-type"; });
  if (body_in_memory && !typed && !append("Content-Type:")) return std::unexpected(request_error("out of memory"));
  return list;
}

void CurlClient::configure(CURL* easy, const Request& request, Exchange& exchange, curl_slist* headers) const {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error_buffer);
  if (!settings_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (settings_.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings_.max_redirects);
  }
  const auto backstop = settings_.resolve_timeout + settings_.connect_timeout + kCurlConnectBackstopMargin_ms;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(backstop.count()));
  curl_easy_setopt(
      easy, CURLOPT_MAXAGE_CONN,
      std::max(1L, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(settings_.max_idle).count())));

  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);

  if (exchange.bytes) {
    // Sent from where the bytes are, with the head in one write when small.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.bytes->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.bytes->data());
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (exchange.reader != nullptr) {
    const std::uint64_t length = exchange.reader->length;
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange);
    if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

std::pair<Clock::time_point, std::string_view> CurlClient::deadline(const Request& request,
                                                                    const Exchange& exchange) const {
  std::pair<Clock::time_point, std::string_view> first{Clock::time_point::max(), {}};
  const auto consider = [&](Clock::time_point when, std::string_view name) {
    if (when < first.first) first = {when, name};
  };
  if (auto whole = request.timeout ? request.timeout : settings_.whole_timeout) {
    consider(exchange.started + *whole, "global");
  }
  switch (exchange.phase) {
    case Phase::resolving:
      consider(exchange.phase_started + settings_.resolve_timeout, "resolve");
      break;
    case Phase::connecting:
      consider(exchange.phase_started + settings_.connect_timeout, "connect");
      break;
    case Phase::sending:
      if (settings_.send_timeout) consider(exchange.phase_started + *settings_.send_timeout, "send request");
      break;
    case Phase::receiving:
      if (settings_.receive_timeout) consider(exchange.phase_started + *settings_.receive_timeout, "receive response");
      break;
    case Phase::body:
      break;
  }
  return first;
}

Outcome CurlClient::send(Request request) {
  if (auto ready = init_curl_once(); !ready)
    return std::unexpected(Error{ErrorKind::other, IoKind::other, ready.error()});
  if (!is_valid_header_name(request.method)) return std::unexpected(request_error("invalid HTTP method"));
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto headers = header_list(
      request, std::holds_alternative<Bytes>(request.body) || std::holds_alternative<BytesView>(request.body));
  if (!headers) return std::unexpected(std::move(headers.error()));
  if (request.cancel.stop_requested()) {
    return std::unexpected(Error{ErrorKind::io, IoKind::interrupted, "io: request cancelled"});
  }

  std::unique_ptr<Slot> slot = take(url->origin);
  if (!slot) return std::unexpected(Error{ErrorKind::other, IoKind::other, "cannot create a transfer handle"});

  Exchange exchange(request, connections_);
  if (const auto* owned = std::get_if<Bytes>(&request.body)) {
    exchange.bytes = BytesView(*owned);
  } else if (const auto* borrowed = std::get_if<BytesView>(&request.body)) {
    exchange.bytes = *borrowed;
  } else if (auto* reader = std::get_if<BodyReader>(&request.body)) {
    exchange.reader = reader;
  }
  CURL* easy = slot->easy.get();
  CURLM* multi = slot->multi.get();
  configure(easy, request, exchange, headers->get());

  std::optional<Error> stopped;  // a deadline or the cancel ended the request
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::other, IoKind::other, "cannot start a transfer"});
  }
  {
    std::atomic<bool> cancelled{false};
    std::stop_callback wake(request.cancel, [&] {
      cancelled.store(true);
      curl_multi_wakeup(multi);
    });
    bool finished = false;
    while (!finished) {
      int running = 0;
      if (CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK) {
        stopped = Error{ErrorKind::other, IoKind::other, curl_multi_strerror(rc)};
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          code = message->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (exchange.phase == Phase::sending && exchange.bytes) {
        // Bytes from memory are not read through a callback: the phase ends
        // when libcurl has handed all of them to the system.
        curl_off_t sent = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (static_cast<std::uint64_t>(sent) >= exchange.bytes->size()) exchange.enter(Phase::receiving);
      }
      if (cancelled.load()) {
        stopped = Error{ErrorKind::io, IoKind::interrupted, "io: request cancelled"};
        break;
      }
      const auto [when, name] = deadline(request, exchange);
      const auto now = Clock::now();
      if (now >= when) {
        stopped = Error{ErrorKind::timeout, IoKind::other, "timeout: " + std::string(name)};
        break;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now);
      wait = std::clamp(wait, std::chrono::milliseconds(1), kMaxPollWait_ms);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);

  std::optional<Error> failure = stopped;
  if (!failure && code != CURLE_OK) failure = error_of(code, exchange);
  if (!failure) {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto final_url = effective != nullptr ? parse_url(effective) : url;
    if (final_url) give_back(std::move(slot), std::move(final_url->origin));
    return Response{static_cast<std::uint16_t>(exchange.status), std::move(exchange.headers), std::move(exchange.body),
                    std::nullopt};
  }
  // A connection left mid-exchange cannot serve another request; the slot
  // closes it on leaving.
  if (exchange.head_complete && !fails_before_an_answer(code)) {
    return Response{static_cast<std::uint16_t>(exchange.status), std::move(exchange.headers), {}, std::move(failure)};
  }
  return std::unexpected(std::move(*failure));
}

}  // namespace

std::shared_ptr<Client> make_client(Settings settings) { return std::make_shared<CurlClient>(std::move(settings)); }

}  // namespace zuvor::platform::http
