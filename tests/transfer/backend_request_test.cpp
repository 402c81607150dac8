/*
 * Runs the backend request path from its JSON records to the wire and back. The record tests feed
 * literal text to the decoders and compare one rendered string, so a good row and a refused row
 * look alike. The forwarder tests send real requests through a BackendForwarder to a FaultServer
 * on loopback, which plays the planned replies and records what arrives. What reached the server
 * is checked as closely as what the caller got back, since retries and refusals show in the
 * request count. Failure texts are compared down to their closing marker, which carries the error
 * kind and the number of attempts.
 */
#include "transfer/backend_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "fault_server/fault_server.h"
#include "support/private_network.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;
using testing::FaultServer;
using testing::Reply;
using namespace std::chrono_literals;

// --- records -----------------------------------------------------------------

std::string decoded_request(std::string_view json) {
  // Parsing and decoding fold into one string, and the prefix tells which stage refused the input:
  // "json: " for the parser, "error: " for the decoder. Repeated keys have to get past the parser
  // here, because the row with two methods expects the decoder to settle on PUT.
  auto value = parse_json(json, DuplicateKeys::keep);
  if (!value) return "json: " + value.error();
  auto request = decode_backend_http_request(*value);
  if (!request) return "error: " + request.error();
  // The method is printed as decoded. "get" stays in lower case at this stage, as upper-casing
  // belongs to the forwarder.
  std::string text = request->method + " " + request->url;
  // Headers are printed in list order and repeats stay separate, so a decoder that merged or
  // reordered them would fail the first row.
  for (const auto& [name, v] : request->headers) text += " [" + name + "=" + v + "]";
  text += " body";
  // Bytes are printed as numbers, so "Hi" shows as 72 105. A missing, null or empty body prints
  // nothing after the word body, which is how the rows show that the three are equal.
  for (auto byte : request->body) text += " " + std::to_string(byte);
  return text;
}

// The record may come as an object or as an array in the order method, url, headers, body. The two
// differ in strictness: an object may leave out the body and carry unknown keys, while an array
// must have exactly four elements, with null standing for no body. Missing fields are reported in
// declared order, so an object that lacks both method and url names method. The error texts are
// matched whole, so rewording one in the decoder breaks its row.
TEST(BackendRecords, RequestTakesBothShapesAndNamesWhatIsWrong) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"method":"get","url":"u","headers":[["a","1"],["a","2"]],"body":[72,105]})",
       "get u [a=1] [a=2] body 72 105"},
      {R"({"method":"GET","url":"u","headers":[]})", "GET u body"},
      {R"({"method":"GET","url":"u","headers":[],"body":null})", "GET u body"},
      {R"({"method":"GET","url":"u","headers":[],"body":[]})", "GET u body"},
      {R"({"method":"GET","url":"u","headers":[],"extra":{"x":[1]}})", "GET u body"},
      // A key the page wrote twice keeps its last value.
      {R"({"method":"GET","method":"PUT","url":"u","headers":[]})", "PUT u body"},
      {R"(["GET","u",[],null])", "GET u body"},
      {R"(["GET","u",[]])", "error: invalid length 3, expected struct BackendHttpRequest with 4 elements"},
      {R"(["GET","u",[],null,1])", "error: invalid length 5, expected fewer elements in array"},
      {R"({"url":"u","headers":[]})", "error: missing field `method`"},
      {R"({"headers":[]})", "error: missing field `method`"},
      {R"({"method":"GET","headers":[]})", "error: missing field `url`"},
      {R"({"method":"GET","url":"u"})", "error: missing field `headers`"},
      {R"("GET u")", "error: invalid type: string \"GET u\", expected struct BackendHttpRequest"},
      {R"(null)", "error: invalid type: null, expected struct BackendHttpRequest"},
      {R"({"method":"GET","url":"u","headers":[],"body":[256]})", "error: invalid value: integer `256`, expected u8"},
      {R"({"method":"GET","url":"u","headers":[],"body":[-1]})", "error: invalid value: integer `-1`, expected u8"},
      {R"({"method":"GET","url":"u","headers":[],"body":"Hi"})",
       "error: invalid type: string \"Hi\", expected a sequence"},
      {R"({"method":"GET","url":"u","headers":{"a":"1"}})", "error: invalid type: map, expected a sequence"},
      {R"({"method":"GET","url":"u","headers":[["a"]]})", "error: invalid length 1, expected a tuple of size 2"},
      {R"({"method":"GET","url":"u","headers":[["a","1","2"]]})",
       "error: invalid length 3, expected fewer elements in array"},
      {R"({"method":"GET","url":"u","headers":[["a",1]]})", "error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(decoded_request(json), expected) << json;
}

// Takes raw text, unlike decoded_request, because this decoder does its own parsing. Syntax errors
// and wrong shapes therefore share the "error: " prefix.
std::string decoded_meta(std::string_view text) {
  auto meta = parse_backend_http_raw_meta(text);
  if (!meta) return "error: " + meta.error();
  std::string out = meta->method + " " + meta->url;
  for (const auto& [name, v] : meta->headers) out += " [" + name + "=" + v + "]";
  return out;
}

TEST(BackendRecords, RawMetaIsOneWholeDocumentWithoutRepeatedFields) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"method":"POST","url":"u","headers":[["content-type","audio/wav"]]})", "POST u [content-type=audio/wav]"},
      {"\t {\"method\":\"GET\",\"url\":\"u\",\"headers\":[]} \t", "GET u"},
      {R"(["POST","u",[["content-type","audio/wav"]]])", "POST u [content-type=audio/wav]"},
      {R"({"method":"GET","url":"caf\u00e9","headers":[]})", "GET caf\xC3\xA9"},
      {R"(["POST","u"])", "error: invalid length 2, expected struct BackendHttpRawMeta with 3 elements"},
      {R"(["POST","u",[],1])", "error: invalid length 4, expected fewer elements in array"},
      {"{}", "error: missing field `method`"},
      {R"({"method":"GET","method":"GET","url":"u","headers":[]})", "error: duplicate field `method`"},
      {R"({"x":1,"x":2,"method":"GET","url":"u","headers":[]})", "GET u"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded_meta(text), expected) << text;
  // Anything after the document is refused by the reader.
  EXPECT_TRUE(decoded_meta(R"({"method":"GET","url":"u","headers":[]} {})").starts_with("error: "));
}

// The metadata holds the status and the headers but not the body: the first response has body
// bytes and its text shows no trace of them. Repeated header names stay two pairs in their order,
// which a JSON object keyed by name could not express.
TEST(BackendRecords, ResponseMetadataIsCompactAsciiJsonInDeclaredOrder) {
  BackendHttpResponse response{200, {{"content-type", "application/json"}, {"x-a", "1"}, {"x-a", "2"}}, {123, 125}};
  EXPECT_EQ(response_meta_text(response),
            R"({"status":200,"headers":[["content-type","application/json"],["x-a","1"],["x-a","2"]]})");
  // With no headers the list is still written, as an empty array, so a reader finds both fields in
  // every case tested here.
  EXPECT_EQ(response_meta_text(BackendHttpResponse{404, {}, {}}), R"({"status":404,"headers":[]})");
  // A name the client passed on with other bytes is escaped, so the text
  // still fits a header; a byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(response_meta_text(BackendHttpResponse{200, {{"x-caf\xC3\xA9\xFF", "v"}}, {}}),
            R"({"status":200,"headers":[["x-caf\u00e9\ufffd","v"]]})");
}

// Blanks around the number and one leading plus sign are accepted. Values above 180000 ms are cut
// down to it, so 500000 gives 180000. The largest unsigned 64-bit number still parses and is cut
// down the same way, but one more overflows and yields no override instead of the cap. Zero also
// yields no override.
TEST(BackendRecords, TimeoutOverrideReadsAPositiveDecimalCount) {
  using ms = std::chrono::milliseconds;
  // An empty optional means the caller keeps its configured timeout, which is different from a
  // timeout of zero.
  const std::pair<std::string_view, std::optional<ms>> cases[] = {
      {"500", ms(500)},
      {" +750\t", ms(750)},
      {"180000", ms(180000)},
      {"500000", ms(180000)},
      {"18446744073709551615", ms(180000)},
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"5s", std::nullopt},
      {"1 2", std::nullopt},
      {"++5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_timeout_override(value), expected) << value;
}

// Pins the real limits in one place. The fixture below starts from the same settings but replaces
// the connect and whole-request timeouts, so a change to those two values would not show in the
// forwarder tests.
TEST(BackendAgent, SettingsAreTheBackendsLimits) {
  const auto settings = backend_agent_settings();
  EXPECT_EQ(settings.resolve_timeout, 8s);
  EXPECT_EQ(settings.connect_timeout, 10s);
  // Compared as an optional, so a setting that became unset would fail here instead of being read
  // as a number.
  EXPECT_EQ(settings.whole_timeout, std::optional<std::chrono::milliseconds>(30s));
  EXPECT_EQ(settings.max_idle, 5s);
  EXPECT_EQ(settings.max_idle_per_host, 3u);
  EXPECT_EQ(settings.max_redirects, 10);
  // This is the first wait. With the doubling that expect_backoff checks, the three waits of a
  // request that keeps failing are 200, 400 and 800 ms.
  EXPECT_EQ(RetryOptions{}.first_backoff, 200ms);
}

// --- the forwarder against a loopback server -------------------------------

// Short limits so that failing cases end quickly; the retry waits are 10, 20
// and 40 ms. The whole-request timeout is short only for the tests of it:
// elsewhere a busy machine must not turn an answer into a timeout.
constexpr auto kTestBackoff = 10ms;
// The stalled-listener test sits through this limit four times, so raising it slows that test
// fourfold.
constexpr auto kTestConnectTimeout = 100ms;
// Must stay well below kLateAnswer: at 150 ms against 800 ms the deadline passes long before the
// late reply is sent.
constexpr auto kShortWholeTimeout = 150ms;
// How late the server answers when a request should time out first: far
// beyond the timeout, so that a starved client still sees its deadline pass.
constexpr auto kLateAnswer = 800ms;

// GoogleTest builds a new fixture for each test, so request and connection counts start from zero
// and no kept connection carries over. Inside one test the counts add up, which is why loops note
// the count before they send.
class ForwarderTest : public ::testing::Test {
 protected:
  // Starts from the real settings so that the idle and redirect limits match production, and
  // replaces just the two timeouts that the failing cases have to wait for.
  static http::Settings test_settings(std::chrono::milliseconds whole_timeout) {
    auto settings = backend_agent_settings();
    settings.whole_timeout = whole_timeout;
    settings.connect_timeout = kTestConnectTimeout;
    return settings;
  }

  // Sends through the forwarder with the 20 s limit. Tests that need the deadline to pass, or that
  // pass a stop token, call request on another forwarder directly.
  Result<BackendHttpResponse> send(std::string_view method, const std::string& url, Headers headers = {},
                                   std::string body = {}) {
    return forwarder_.request(method, url, headers, Bytes(body.begin(), body.end()));
  }

  // Declared before the forwarders, so it is destroyed after them and is still running while they
  // shut down.
  FaultServer server_;
  BackendForwarder forwarder_{http::make_client(test_settings(20s)), RetryOptions{kTestBackoff}};
  // For the tests in which the whole-request deadline has to pass. Using it elsewhere would let a
  // slow machine turn a good answer into a timeout.
  BackendForwarder impatient_{http::make_client(test_settings(kShortWholeTimeout)), RetryOptions{kTestBackoff}};
};

std::string body_text(const BackendHttpResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

// The check runs on the upper-cased name, so "options" is reported as OPTIONS. An unsupported
// method fails before anything is sent, and its text has no attempts marker. An empty method takes
// the same path and leaves nothing after the colon.
TEST_F(ForwarderTest, MethodIsUpperCasedAndOnlyTheFiveAreSent) {
  struct Case {
    std::string_view given;
    std::string_view sent;   // empty: nothing goes out
    std::string_view error;  // the failure text when nothing goes out
  };
  const Case cases[] = {
      {"get", "GET", ""},
      {"Patch", "PATCH", ""},
      {"delete", "DELETE", ""},
      {"HEAD", "", "Unsupported HTTP method: HEAD"},
      {"options", "", "Unsupported HTTP method: OPTIONS"},
      {"", "", "Unsupported HTTP method: "},
  };
  // A running total, raised only by the rows that should send. The final comparison then also
  // catches a request that a refused row let out; with this table it ends at 3.
  std::size_t expected_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto result = send(c.given, server_.url("/m"));
    if (c.sent.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      ++expected_requests;
      // Has to stop the test on a mismatch, because the next line reads the last element and needs
      // the list not to be empty.
      ASSERT_EQ(server_.requests().size(), expected_requests);
      EXPECT_EQ(server_.requests().back().method, c.sent);
    }
  }
  EXPECT_EQ(server_.requests().size(), expected_requests);
}

// A status from the server counts as success of the call, whatever its value. GET is used because
// it may be retried after a connection failure, so a single request proves that the status alone
// does not trigger a retry.
TEST_F(ForwarderTest, ErrorStatusesAreAnswersAndAreNotRetried) {
  for (int status : {404, 500}) {
    server_.script({Reply::with(status, R"({"error":"x"})", {{"Content-Type", "application/json"}})});
    const std::size_t before = server_.requests().size();
    auto response = send("GET", server_.url("/status"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(body_text(*response), R"({"error":"x"})");
    EXPECT_NE(std::find(response->headers.begin(), response->headers.end(),
                        std::pair<std::string, std::string>("content-type", "application/json")),
              response->headers.end());
    EXPECT_EQ(server_.requests().size(), before + 1);
  }
}

// The limit is inclusive. A body of exactly kMaxResponseBody_bytes is returned whole, while one
// byte more gives an empty body, not a cut one and not an error. Status and headers survive in
// both cases, so a caller sees a normal 200 with nothing in it.
TEST_F(ForwarderTest, ABodyOverTenMebibytesComesBackEmpty) {
  const std::string limit(kMaxResponseBody_bytes, 'a');
  // Replies are played in order: the first is one byte over the limit, the second exactly at it.
  server_.script({Reply::with(200, limit + "b", {{"X-Kept", "yes"}}), Reply::with(200, limit)});
  auto over = send("GET", server_.url("/big"));
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->status, 200);
  EXPECT_TRUE(over->body.empty());
  EXPECT_EQ(over->headers.front(), std::make_pair(std::string("x-kept"), std::string("yes")));
  auto at_limit = send("GET", server_.url("/big"));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->body.size(), kMaxResponseBody_bytes);
}

// The name matches in any letter case. The last occurrence decides even when its value is
// unusable: 5000 followed by abc falls back to the 150 ms limit and times out, while abc followed
// by " +5000 " allows five seconds and gets the answer. A bad value is not an error; it just gives
// no override.
TEST_F(ForwarderTest, TimeoutHeaderIsConsumedAndTheLastOneDecides) {
  // The server answers long after the agent's whole-request timeout.
  server_.on_request([](const testing::Received&) { return Reply::with(200, "late").after(kLateAnswer); });
  struct Case {
    Headers headers;
    bool answered;
  };
  const Case cases[] = {
      {{}, false},
      {{{"X-Zuvor-Timeout-Ms", "5000"}}, true},
      {{{"x-zuvor-timeout-ms", "0"}}, false},
      {{{"x-zuvor-timeout-ms", "abc"}}, false},
      {{{"x-zuvor-timeout-ms", "5000"}, {"X-ZUVOR-TIMEOUT-MS", "abc"}}, false},
      {{{"x-zuvor-timeout-ms", "abc"}, {"x-zuvor-timeout-ms", " +5000 "}}, true},
  };
  for (const auto& c : cases) {
    Headers headers = c.headers;
    // An ordinary header travels along to show that removing the timeout header leaves its
    // neighbours in place.
    headers.emplace_back("x-kept", "1");
    // POST: a whole-request timeout is not retried for it.
    auto result = impatient_.request("POST", server_.url("/slow"), headers, Bytes{'x'});
    if (c.answered) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(body_text(*result), "late");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "POST " + server_.url("/slow") +
                                    " failed: timeout: global [zuvor_error_kind=network_timeout attempts=1]");
    }
  }
  // The client gives up before the server answers, so arrivals are waited for before the list is
  // read. All six rows must have reached the server, including the four that timed out.
  ASSERT_TRUE(server_.wait_for_requests(std::size(cases)));
  for (const auto& received : server_.requests()) {
    EXPECT_EQ(received.count("x-zuvor-timeout-ms"), 0u);
    EXPECT_EQ(received.header("x-kept"), "1");
  }
}

// Covers names with a space, a colon or no characters, and values with a line break, a NUL or
// non-ASCII bytes. The check comes before the connection is opened, so the server sees no
// connection at all, and the error has no retry marker. A line break let through would end the
// header early and start another one.
TEST_F(ForwarderTest, BadHeadersFailAtOnceWithoutTraffic) {
  const std::pair<std::string, std::string> bad[] = {
      {"x bad", "1"},
      {"x:bad", "1"},
      {"", "1"},
      {"x-ok", "a\r\nInjected: 1"},
      {"x-ok", std::string("a\0b", 3)},
      {"x-ok", "caf\xC3\xA9"},
  };
  for (const auto& header : bad) {
    // A valid header comes first, so the bad one is met part of the way through the list and still
    // nothing may have been sent.
    auto result = send("GET", server_.url("/h"), {{"x-first", "1"}, header});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("GET " + server_.url("/h") + " failed: http: ")) << result.error();
    EXPECT_EQ(result.error().find("zuvor_error_kind"), std::string::npos);
  }
  EXPECT_EQ(server_.connections(), 0u);
}

// A body given with GET or DELETE is dropped without an error. An empty POST body goes out with no
// content-length at all. A body that is sent has its exact length announced, 2 for "Hi", and uses
// neither chunked encoding nor an Expect header.
TEST_F(ForwarderTest, BodiesGoOnlyWithPostPutAndPatch) {
  struct Case {
    std::string_view method;
    std::string body;
    std::string_view sent;  // what the server must receive
  };
  const Case cases[] = {
      {"GET", "ignored", ""}, {"DELETE", "ignored", ""}, {"POST", "", ""},
      {"POST", "Hi", "Hi"},   {"PUT", "chunk", "chunk"}, {"PATCH", "{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    ASSERT_TRUE(send(c.method, server_.url("/b"), {}, c.body));
    const auto received = server_.requests().back();
    EXPECT_EQ(received.body, c.sent);
    EXPECT_EQ(received.count("transfer-encoding"), 0u);
    EXPECT_EQ(received.count("expect"), 0u);
    if (c.sent.empty()) {
      EXPECT_EQ(received.count("content-length"), 0u);
    } else {
      EXPECT_EQ(received.header("content-length"), std::to_string(c.sent.size()));
    }
  }
}

// The gaps between the arrivals of consecutive attempts: each at least the
// wait before it (the clock of the server, a lower bound only).
void expect_backoff(const std::vector<testing::Received>& attempts) {
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    // The wait doubles: attempt 2 comes at least 10 ms after attempt 1, then 20 ms and 40 ms. A
    // list with a single attempt has no gap to check, so methods that are not retried pass through
    // untouched.
    EXPECT_GE(attempts[i].at - attempts[i - 1].at, kTestBackoff * (1 << (i - 1))) << "before attempt " << i + 1;
  }
}

// Four attempts are the first one plus three retries. A reset can arrive after the server has
// acted on the request, so POST and PATCH, which are not idempotent, stop after one; repeating a
// GET, PUT or DELETE leaves the same result.
TEST_F(ForwarderTest, AResetIsRetriedOnlyForRepeatableMethods) {
  server_.on_request([](const testing::Received&) { return Reply::reset(); });
  struct Case {
    std::string_view method;
    int attempts;
  };
  for (const Case c : {Case{"POST", 1}, Case{"PATCH", 1}, Case{"GET", 4}, Case{"PUT", 4}, Case{"DELETE", 4}}) {
    SCOPED_TRACE(c.method);
    const std::size_t before = server_.requests().size();
    auto result = send(c.method, server_.url("/reset"), {}, "x");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("failed: io: "), std::string::npos) << result.error();
    // Lower-cased first, because the system's wording of the error may begin with a capital.
    EXPECT_NE(http::lower_ascii(result.error()).find("connection reset"), std::string::npos) << result.error();
    EXPECT_TRUE(
        result.error().ends_with(" [zuvor_error_kind=network_timeout attempts=" + std::to_string(c.attempts) + "]"))
        << result.error();
    const auto all = server_.requests();
    ASSERT_EQ(all.size(), before + c.attempts);
    // Passes on just this method's arrivals. With earlier ones included, the gap between two
    // methods would be checked as if it were a retry wait.
    expect_backoff({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()});
  }
}

// Follows the same split by method as a reset, but an orderly close is reported under its own
// kind, connection_closed.
TEST_F(ForwarderTest, AClosedConnectionIsRetriedOnlyForRepeatableMethods) {
  server_.on_request([](const testing::Received&) { return Reply::close(); });
  for (const auto& [method, attempts] : {std::pair{"DELETE", 4}, std::pair{"POST", 1}}) {
    const std::size_t before = server_.requests().size();
    auto result = send(method, server_.url("/close"), {}, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string(method) + " " + server_.url("/close") +
                                  " failed: io: peer disconnected [zuvor_error_kind=connection_closed attempts=" +
                                  std::to_string(attempts) + "]");
    EXPECT_EQ(server_.requests().size(), before + attempts);
  }
}

// When the connection was not established the server cannot have seen the request, so even PATCH,
// which is not repeated after a reset, gets all four attempts.
TEST_F(ForwarderTest, ConnectTimeoutIsRetriedForEveryMethod) {
  testing::StalledListener stalled;
  const auto started = std::chrono::steady_clock::now();
  auto result = send("PATCH", stalled.url("/stalled"), {}, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PATCH " + stalled.url("/stalled") +
                                " failed: timeout: connect [zuvor_error_kind=network_timeout attempts=4]");
  // Four connect timeouts and the three waits: a lower bound.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4 * kTestConnectTimeout + 7 * kTestBackoff);
}

// As with a connect timeout, nothing has been sent when the lookup fails, so a POST may be
// repeated. The top-level name invalid is reserved and does not resolve.
TEST_F(ForwarderTest, ADnsFailureIsRetriedForEveryMethod) {
  // Resolved where no network exists: the lookup fails at once and nothing
  // leaves the machine.
  const auto started = std::chrono::steady_clock::now();
  // The result is nested: the outer layer is empty when the private network could not be set up,
  // and the inner one is the outcome of the request itself.
  auto result = testing::in_private_network([&] { return send("POST", "http://backend.zuvor.invalid/x", {}, "x"); });
  if (!result) GTEST_SKIP() << "no private network namespace here";
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().starts_with("POST http://backend.zuvor.invalid/x failed: dns error: "))
      << result->error();
  EXPECT_TRUE(result->error().ends_with(" [zuvor_error_kind=dns_resolution attempts=4]")) << result->error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 7 * kTestBackoff);
}

// GET may be repeated after the whole-request timeout. The second attempt starts after the first
// has used up its 150 ms and still succeeds, so the deadline counts for each attempt and not for
// the call as a whole.
TEST_F(ForwarderTest, ATimeoutThenAnAnswerGivesTheAnswer) {
  server_.script({Reply::with(200, "first").after(kLateAnswer), Reply::with(201, "second")});
  auto result = impatient_.request("GET", server_.url("/flaky"), {}, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(body_text(*result), "second");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// A header whose value has non-ASCII bytes is left out entirely, not cleaned up, while a tab
// inside a value stays. The two x-a entries remain separate and in order. The list is compared
// whole, so it includes the content-length that comes with the empty reply.
TEST_F(ForwarderTest, ResponseHeadersAreLowerCasedAndNonAsciiValuesLeftOut) {
  server_.script({Reply::with(200, "", {{"X-A", "1"}, {"X-Bad", "caf\xC3\xA9"}, {"x-a", "2"}, {"X-Tab", "a\tb"}})});
  auto result = send("GET", server_.url("/headers"));
  ASSERT_TRUE(result) << result.error();
  Headers expected = {{"x-a", "1"}, {"x-a", "2"}, {"x-tab", "a\tb"}, {"content-length", "0"}};
  EXPECT_EQ(result->headers, expected);
}

// The requests run one after another through the same forwarder, so one kept connection can serve
// all five. This fails if the client is rebuilt for each call.
TEST_F(ForwarderTest, RequestsShareKeptConnections) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send("POST", server_.url("/again"), {}, "x"));
  EXPECT_EQ(server_.connections(), 1u);
}

// GET is retried after a reset, so without the cancel the call would sit in a 60 s wait before its
// second attempt. One recorded request shows that the wait ended and no further attempt followed.
TEST_F(ForwarderTest, ACancelEndsTheRetryWaits) {
  server_.on_request([](const testing::Received&) { return Reply::reset(); });
  // Long waits that the cancel must cut short.
  BackendForwarder patient(http::make_client(test_settings(20s)), RetryOptions{60s});
  std::stop_source stop;
  std::thread canceller([&] {
    // Waiting for the first arrival keeps the stop from coming before the request has gone out,
    // which would leave nothing to count.
    server_.wait_for_requests(1);
    stop.request_stop();
  });
  auto result = patient.request("GET", server_.url("/cancel"), {}, {}, stop.get_token());
  // Joined before the first assertion, because a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace zuvor::transfer
