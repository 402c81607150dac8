/*
 * Turns a page's request record into an HTTP call and the answer back into something a page can
 * hold. The decoders read a JSON value or text through one shared record reader, and their error
 * texts name the first thing that does not fit. The forwarder then takes the timeout header out,
 * sends the rest, and repeats failed attempts with a growing or fixed pause as the retry helpers
 * decide. Bodies are either collected in the response or handed piece by piece to a receiver,
 * under the same size limit.
 */
#include "transfer/backend_request.h"

#include <charconv>
#include <condition_variable>
#include <mutex>

#include "support/identity.h"
#include "support/stop_wait.h"
#include "transfer/failure.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;

// Pairs keep their order and repeated names stay separate entries. A pair of the wrong size is
// refused with a text that depends on the side it errs on: one element gives "invalid length 1,
// expected a tuple of size 2", three give "invalid length 3, expected fewer elements in array".
Result<Headers> decode_headers(const Json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  Headers headers;
  headers.reserve(value.size());
  for (const Json& pair : value) {
    if (!pair.is_array()) return fail("invalid type: " + describe_json(pair) + ", expected a tuple of size 2");
    if (pair.size() < 2) return fail("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    if (pair.size() > 2)
      return fail("invalid length " + std::to_string(pair.size()) + ", expected fewer elements in array");
    auto name = as_string(pair[0]);
    if (!name) return fail(name.error());
    auto text = as_string(pair[1]);
    if (!text) return fail(text.error());
    headers.emplace_back(std::move(*name), std::move(*text));
  }
  return headers;
}

// The fields of a request record as read so far.
struct Fields {
  std::optional<std::string> method;
  std::optional<std::string> url;
  std::optional<Headers> headers;
  std::optional<Bytes> body;
};

// Reads one field's value into `fields`.
Status read_field(Fields& fields, std::string_view key, const Json& value) {
  // A key that matches no branch is accepted and leaves `fields` as it was. Assigning replaces an
  // earlier value, which is how the later of two duplicates wins.
  if (key == "method" || key == "url") {
    auto text = as_string(value);
    if (!text) return fail(text.error());
    (key == "method" ? fields.method : fields.url) = std::move(*text);
  } else if (key == "headers") {
    auto headers = decode_headers(value);
    if (!headers) return fail(headers.error());
    fields.headers = std::move(*headers);
  } else if (key == "body") {
    auto body = decode_byte_array(value);
    if (!body) return fail(body.error());
    fields.body = std::move(*body);
  }
  return {};
}

// `body` is not asked for: an object may leave it out, and the decoder then uses an empty one.
Status require_all(const Fields& fields) {
  if (!fields.method) return fail("missing field `method`");
  if (!fields.url) return fail("missing field `url`");
  if (!fields.headers) return fail("missing field `headers`");
  return {};
}

// A record as an array of `keys.size()` fields in order, or as an object
// whose fields are read in the order they are written (the first bad one
// answers) and checked for presence afterwards. `refuse_duplicates`: a
// field given twice is an error; otherwise the later one wins.
Result<Fields> read_record(const Json& value, std::initializer_list<std::string_view> keys, std::string_view name,
                           bool refuse_duplicates) {
  Fields fields;
  if (value.is_array()) {
    if (value.size() < keys.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                  " with " + std::to_string(keys.size()) + " elements");
    }
    if (value.size() > keys.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    // The size checks above keep this iterator in step with the elements, and they leave no field
    // unset, so the array form needs no require_all.
    auto key = keys.begin();
    for (const Json& element : value) {
      if (auto read = read_field(fields, *key++, element); !read) return fail(read.error());
    }
    return fields;
  }
  if (!value.is_object())
    return fail("invalid type: " + describe_json(value) + ", expected struct " + std::string(name));
  std::vector<std::string_view> seen;
  for (const auto& [key, member] : value.items()) {
    // Unknown fields are skipped without looking at their values.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    if (refuse_duplicates && std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return fail("duplicate field `" + key + "`");
    }
    // Stores the view from `keys`, whose texts outlive the loop, rather than one of the loop's own
    // key.
    seen.push_back(*std::find(keys.begin(), keys.end(), key));
    if (auto read = read_field(fields, key, member); !read) return fail(read.error());
  }
  if (auto complete = require_all(fields); !complete) return fail(complete.error());
  return fields;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool same_name(std::string_view a, std::string_view b) { return http::lower_ascii(a) == http::lower_ascii(b); }

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Compares exactly, so the caller must have upper-cased the method. HEAD and OPTIONS are among
// those refused.
bool is_forwardable_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// The headers a response lists: those whose values are tab and visible
// ASCII, which a page can hold.
Headers kept_headers(Headers received) {
  Headers kept;
  kept.reserve(received.size());
  for (auto& [name, value] : received) {
    if (http::is_visible_ascii(value)) kept.emplace_back(std::move(name), std::move(value));
  }
  return kept;
}

// The body length a response announced; none when it said none or nothing
// readable.
std::optional<std::uint64_t> announced_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // Expects lower-case names from the client, and the first match decides. The whole value must
    // be digits: "120" gives 120, while "120, 120" or a number too big for 64 bits gives none.
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

const std::string& too_long_text() {
  static const std::string text = "response body: longer than " + std::to_string(kMaxResponseBody_bytes) + " bytes";
  return text;
}

}  // namespace

// Null counts as an empty body. [0, 255] becomes two bytes; 256 and -1 are refused as invalid
// values, and 1.0 as an invalid type, because a float is not converted even when it is whole.
Result<Bytes> decode_byte_array(const Json& value) {
  if (value.is_null()) return Bytes{};
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  Bytes body;
  body.reserve(value.size());
  for (const Json& element : value) {
    if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
      body.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      continue;
    }
    if (element.is_number_integer()) {
      // Read by its own signedness: 18446744073709551615 fetched as a signed number would show up
      // as -1 in the error.
      const std::string digits = element.is_number_unsigned() ? std::to_string(element.get<std::uint64_t>())
                                                              : std::to_string(element.get<std::int64_t>());
      return fail("invalid value: integer `" + digits + "`, expected u8");
    }
    return fail("invalid type: " + describe_json(element) + ", expected u8");
  }
  return body;
}

Result<BackendHttpRequest> decode_backend_http_request(const Json& value) {
  auto fields = read_record(value, {"method", "url", "headers", "body"}, "BackendHttpRequest", false);
  if (!fields) return fail(fields.error());
  return BackendHttpRequest{std::move(*fields->method), std::move(*fields->url), std::move(*fields->headers),
                            fields->body ? std::move(*fields->body) : Bytes{}};
}

Result<BackendHttpRawMeta> parse_backend_http_raw_meta(std::string_view text) {
  // Duplicates have to survive the parsing, or read_record could not refuse them.
  auto parsed = parse_json(text, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  auto fields = read_record(*parsed, {"method", "url", "headers"}, "BackendHttpRawMeta", true);
  if (!fields) return fail(fields.error());
  return BackendHttpRawMeta{std::move(*fields->method), std::move(*fields->url), std::move(*fields->headers)};
}

std::string response_meta_text(const BackendHttpResponse& response) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
  Json object = Json::object();
  object["status"] = response.status;
  object["headers"] = std::move(headers);
  // Compact and pure ASCII, with other characters escaped. Bytes that are not valid UTF-8 are
  // replaced; the default handler would throw on them.
  return object.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// " +1500 " gives 1500 ms. "0", "-5", "1.5" and "10s" give none, and so does a number that
// overflows 64 bits, whereas a smaller one above the maximum is cut down to it.
std::optional<std::chrono::milliseconds> parse_timeout_override(std::string_view value) {
  while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
  // from_chars takes no plus sign, so one is removed here; a second one makes the value
  // unreadable.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error != std::errc() || end != value.data() + value.size() || count == 0) return std::nullopt;
  if (count > static_cast<std::uint64_t>(kMaxTimeoutOverride_ms.count())) return kMaxTimeoutOverride_ms;
  return std::chrono::milliseconds(static_cast<std::int64_t>(count));
}

http::Settings backend_agent_settings() {
  http::Settings settings;
  // A resolver that has not answered in 8 s will not; 10 s to connect covers
  // a slow mobile link's TLS handshake.
  settings.resolve_timeout = std::chrono::milliseconds(8000);
  settings.connect_timeout = std::chrono::milliseconds(10000);
  // Backend calls are small documents; 30 s in all means the network is down.
  settings.whole_timeout = std::chrono::milliseconds(30000);
  // Servers close idle keep-alive connections after a few seconds; one kept
  // longer would likely be dead when reused.
  settings.max_idle = std::chrono::milliseconds(5000);
  // Enough for the few requests a page has in flight at once.
  settings.max_idle_per_host = 3;
  settings.max_redirects = 10;
  settings.user_agent = "zuvor/" + std::string(identity::kVersion);
  return settings;
}

BackendForwarder::BackendForwarder(std::shared_ptr<http::Client> agent, RetryOptions options)
    : agent_(std::move(agent)), options_(options) {}

Result<BackendHttpResponse> BackendForwarder::request(std::string_view method_given, const std::string& url,
                                                      const Headers& given_headers, const Bytes& body,
                                                      std::stop_token cancel, const BodyReceiver* receiver) const {
  const std::string method = upper_ascii(method_given);

  // The timeout header is consumed here, the last one deciding.
  std::optional<std::chrono::milliseconds> timeout;
  Headers headers;
  headers.reserve(given_headers.size());
  for (const auto& header : given_headers) {
    if (same_name(header.first, kTimeoutHeader)) {
      // An unreadable value resets the timeout to none, even when an earlier header had set one.
      timeout = parse_timeout_override(header.second);
    } else {
      headers.push_back(header);
    }
  }

  // A body given with GET or DELETE is dropped without an error.
  const bool sends_body = !body.empty() && (method == "POST" || method == "PUT" || method == "PATCH");
  // The loop has no bound of its own: it ends with a response, or when the check at the bottom
  // refuses another attempt. Each round builds a new request, because sending moves the old one
  // away.
  for (int attempt = 1;; ++attempt) {
    std::string failure;
    if (!is_forwardable_method(method)) {
      failure = "Unsupported HTTP method: " + method;
    } else {
      http::Request request;
      request.method = method;
      request.url = url;
      request.headers = headers;
      request.timeout = timeout;
      request.body_limit = kMaxResponseBody_bytes;
      request.cancel = cancel;
      // Sent from the caller's bytes, so that no attempt copies them.
      if (sends_body) request.body = http::BytesView(body);
      // A body given to the receiver is counted against the limit here; the
      // client keeps none then.
      std::optional<std::string> cut_off;
      // Counted per attempt, so a retry starts again from 0.
      std::uint64_t received = 0;
      if (receiver != nullptr) {
        request.on_body_start = [&](std::uint16_t status, const Headers& head) {
          const std::optional<std::uint64_t> length = announced_length(head);
          // An announced length over the limit stops the body before the receiver hears of the
          // response.
          if (length && *length > kMaxResponseBody_bytes) {
            cut_off = too_long_text();
            return false;
          }
          BackendHttpResponse told;
          told.status = status;
          told.headers = kept_headers(head);
          return receiver->on_head(told, length);
        };
        request.on_body = [&](std::span<const std::uint8_t> piece) {
          // Counts before passing on, so the piece that crosses the limit is withheld, though
          // earlier ones have already reached the receiver. A body of exactly the limit goes
          // through.
          received += piece.size();
          if (received > kMaxResponseBody_bytes) {
            cut_off = too_long_text();
            return false;
          }
          return receiver->on_piece(piece);
        };
      }
      auto outcome = agent_->send(std::move(request));
      // Any response ends the loop, whatever its status and even with a broken body, so a receiver
      // that was told of one does not get a second from a retry.
      if (outcome) {
        BackendHttpResponse response;
        response.status = outcome->status;
        response.headers = kept_headers(std::move(outcome->headers));
        // A body that could not be read whole is no body.
        if (outcome->body_error) {
          // `cut_off` is set only by the size checks above; a stop asked for by the receiver, or a
          // read error, keeps the client's description.
          response.body_failure = cut_off ? *cut_off : step_error("response body", outcome->body_error->description);
        } else {
          response.body = std::move(outcome->body);
        }
        return response;
      }
      failure = method;
      failure += ' ';
      failure += url;
      failure += " failed: ";
      failure += outcome.error().description;
    }
    // The pause is entered only when a retry is due. A stop during it ends the call with the
    // failure of the attempt just made, not with a text about the cancelling.
    if (!should_retry(method, failure, attempt) ||
        !wait_unless_stopped(backoff_after(attempt, options_.first_backoff), cancel)) {
      return fail(failure + failure_marker(failure, attempt));
    }
  }
}

const BackendForwarder& backend_forwarder() {
  // A function-local static is made once even when threads race to it.
  static const BackendForwarder forwarder(http::make_client(backend_agent_settings()));
  // Callers share one client, and with it the idle connections it keeps for reuse.
  return forwarder;
}

}  // namespace zuvor::transfer
