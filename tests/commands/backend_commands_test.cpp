// The backend request commands as a page calls them: argument and header
// checks with their texts, the answers, and the background chunk's event.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "commands/dispatcher.h"
#include "dispatch_helpers.h"
#include "fault_server/fault_server.h"
#include "platform/http/http_client.h"
#include "support/json.h"
#include "support/loopback_listener.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::call_body;
using testing::text_of;
using zuvor::testing::FaultServer;
using zuvor::testing::Reply;
using namespace std::chrono_literals;

// A sink whose events a test can wait for.
class WaitingSink : public testing::RecordingSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    RecordingSink::emit(event, payload);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return events().size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

// A forwarded answer as the page reads it: the JSON of its metadata header,
// its bytes (read to the end), whether they came through the answer's pipe
// and the text the pipe's read failed with; for an error, "error:<text>" and
// no bytes.
struct Forwarded {
  std::string meta;
  std::string body;
  bool streamed = false;
  std::string body_failure;
};
Forwarded forwarded(testing::Answered& answered) {
  shell::InvokeAnswer& answer = answered.answer;
  const bool streamed = answer.kind == shell::InvokeAnswer::Kind::stream;
  if (answer.kind != shell::InvokeAnswer::Kind::bytes && !streamed) return {text_of(answer), {}};
  std::string meta = "no metadata header";
  for (const auto& [name, value] : answer.headers) {
    if (name == "x-zuvor-http-meta") meta = value;
  }
  testing::RawBody body = testing::raw_body(answer);
  return {meta, std::move(body.bytes), streamed, std::move(body.failure)};
}

// Bodies longer than this go to the page as they arrive.
constexpr std::size_t kWhole_bytes = 256 * 1024;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 16));
  return bytes;
}

class BackendCommandsTest : public ::testing::Test {
 protected:
  std::string meta(std::string_view method, std::string_view path, std::string_view headers = "[]") const {
    return R"({"method":")" + std::string(method) + R"(","url":")" + server_.url(path) + R"(","headers":)" +
           std::string(headers) + "}";
  }
  testing::Answered raw(std::string command, std::string body, std::map<std::string, std::string> headers) {
    return call_body(dispatcher_, std::move(command), shell::InvokeBody(bytes_of(body)), std::move(headers));
  }

  FaultServer server_;
  WaitingSink sink_;
  Dispatcher dispatcher_{sink_};
};

TEST_F(BackendCommandsTest, JsonRequestAnswersTheResponseRecord) {
  server_.script({Reply::with(404)});
  auto answered = call(dispatcher_, "http_backend_request",
                       R"({"request":{"method":"post","url":")" + server_.url("/json") +
                           R"(","headers":[["content-type","text/plain"]],"body":[72,105]}})");
  EXPECT_EQ(forwarded(answered).meta, R"({"status":404,"headers":[["content-length","0"]]})");
  EXPECT_EQ(forwarded(answered).body, "");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "POST");
  EXPECT_EQ(server_.requests()[0].body, "Hi");
  EXPECT_EQ(server_.requests()[0].header("content-type"), "text/plain");

  server_.script({Reply::with(200, "{}")});
  answered =
      call(dispatcher_, "http_backend_request", R"({"request":["GET",")" + server_.url("/array") + R"(",[],null]})");
  EXPECT_EQ(forwarded(answered).meta, R"({"status":200,"headers":[["content-length","2"]]})");
  EXPECT_EQ(forwarded(answered).body, "{}");
}

TEST_F(BackendCommandsTest, ABadRequestArgumentSendsNothing) {
  const std::string prefix = "error:invalid args `request` for command `http_backend_request`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "command http_backend_request missing required key request"},
      {R"({"request":["GET","u",[]]})", "invalid length 3, expected struct BackendHttpRequest with 4 elements"},
      {R"({"request":{"method":"GET","url":"u"}})", "missing field `headers`"},
      {R"({"request":{"method":"GET","url":"u","headers":[],"body":[256]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"request":{"method":"GET","url":"u","headers":[["a"]]}})", "invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& [args, inner] : cases)
    EXPECT_EQ(text_of(call(dispatcher_, "http_backend_request", args).answer), prefix + inner);
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(BackendCommandsTest, RawCommandsCheckTheirBodyAndMetadataFirst) {
  struct Case {
    std::optional<std::string> meta;  // the header; absent when empty
    bool json_body;
    std::string_view error;  // after "<command>: "
  };
  const std::string good = meta("POST", "/raw");
  const Case cases[] = {
      {good, true, "expected raw body"},
      {std::nullopt, true, "expected raw body"},
      {std::nullopt, false, "missing metadata"},
      // A non-ASCII letter written as itself, and a line feed.
      {R"({"method":"GET","url":"http://127.0.0.1:1/caf)"
       "\xC3\xA9"
       R"(","headers":[]})",
       false, "missing metadata"},
      {"{\"method\":\"GET\",\n\"url\":\"u\",\"headers\":[]}", false, "missing metadata"},
      {"{}", false, "bad metadata: missing field `method`"},
      {R"(["POST","u"])", false, "bad metadata: invalid length 2, expected struct BackendHttpRawMeta with 3 elements"},
  };
  for (std::string command : {"http_backend_request_raw", "enqueue_transcript_chunk_bg"}) {
    for (const auto& c : cases) {
      std::map<std::string, std::string> headers;
      if (c.meta) headers["x-zuvor-http-meta"] = *c.meta;
      shell::InvokeBody body = c.json_body ? shell::InvokeBody(Json::object()) : shell::InvokeBody(bytes_of("x"));
      auto answered = call_body(dispatcher_, command, std::move(body), headers);
      EXPECT_EQ(text_of(answered.answer), "error:" + command + ": " + std::string(c.error)) << c.meta.value_or("-");
    }
    // A second document after the metadata is the reader's refusal.
    auto answered = raw(command, "x", {{"x-zuvor-http-meta", good + " {}"}});
    EXPECT_TRUE(text_of(answered.answer).starts_with("error:" + command + ": bad metadata: "))
        << text_of(answered.answer);
  }
  EXPECT_EQ(server_.connections(), 0u);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(BackendCommandsTest, RawRequestSendsItsBodyAsIs) {
  server_.on_request([](const zuvor::testing::Received& r) { return Reply::with(200, r.body); });
  // Blanks and tabs around the metadata are fine; an escaped non-ASCII
  // letter passes.
  auto answered = raw("http_backend_request_raw", std::string("\x00\xFF", 2),
                      {{"x-zuvor-http-meta", " \t" + meta("PUT", "/caf\\u00e9") + "\t "}});
  EXPECT_EQ(forwarded(answered).meta, R"({"status":200,"headers":[["content-length","2"]]})");
  EXPECT_EQ(forwarded(answered).body, std::string("\x00\xFF", 2));
  answered =
      raw("http_backend_request_raw", "",
          {{"x-zuvor-http-meta", R"(["POST",")" + server_.url("/empty") + R"(",[["content-type","audio/wav"]]])"}});
  EXPECT_EQ(forwarded(answered).meta, R"({"status":200,"headers":[["content-length","0"]]})");
  EXPECT_EQ(forwarded(answered).body, "");
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  // libcurl writes the bytes of the letter percent-encoded.
  EXPECT_EQ(received[0].target, "/caf%c3%a9");
  EXPECT_EQ(received[1].count("content-length"), 0u);
  EXPECT_EQ(received[1].header("content-type"), "audio/wav");
}

TEST_F(BackendCommandsTest, AnswersCarryTheBodyAsItsOwnBytes) {
  std::string binary;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  }
  const std::string at_limit = pattern(10 * 1024 * 1024);
  struct Case {
    std::string_view name;
    std::string body;  // what the server answers
    std::string kept;  // what reaches the page
    std::string content_type;
  };
  const Case cases[] = {
      {"binary", binary, binary, "application/octet-stream"},
      {"empty", "", "", "text/plain"},
      {"multibyte text", "Grüße, 日本語 ✓ 🎥\n", "Grüße, 日本語 ✓ 🎥\n", "text/plain; charset=utf-8"},
      {"json", R"({"title":"Café ☕","n":[1,2]})", R"({"title":"Café ☕","n":[1,2]})", "application/json"},
      {"just whole", at_limit.substr(0, kWhole_bytes), at_limit.substr(0, kWhole_bytes), "application/octet-stream"},
      {"just through the pipe", at_limit.substr(0, kWhole_bytes + 1), at_limit.substr(0, kWhole_bytes + 1),
       "application/octet-stream"},
      {"at the limit", at_limit, at_limit, "application/octet-stream"},
      // One byte over the limit: the answer stands, its body is left out.
      {"over the limit", at_limit + "x", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    for (const bool raw_command : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (raw_command ? " (raw command)" : " (JSON command)"));
      server_.script({Reply::with(201, c.body, {{"Content-Type", c.content_type}, {"X-Trace", "a\tb"}})});
      auto answered =
          raw_command ? raw("http_backend_request_raw", "", {{"x-zuvor-http-meta", meta("GET", "/body")}})
                      : call(dispatcher_, "http_backend_request",
                             R"({"request":{"method":"GET","url":")" + server_.url("/body") + R"(","headers":[]}})");
      const Forwarded got = forwarded(answered);
      ASSERT_FALSE(got.meta.starts_with("error:")) << got.meta;
      EXPECT_EQ(got.streamed, c.kept.size() > kWhole_bytes);
      EXPECT_EQ(got.body_failure, "");
      EXPECT_EQ(got.body.size(), c.kept.size());
      EXPECT_TRUE(got.body == c.kept);
      // The metadata is ASCII JSON: it travels as an answer header.
      EXPECT_TRUE(platform::http::is_visible_ascii(got.meta)) << got.meta;
      auto meta = parse_json(got.meta);
      ASSERT_TRUE(meta) << got.meta;
      EXPECT_EQ((*meta)["status"], 201);
      EXPECT_EQ((*meta)["headers"],
                Json::array({Json::array({"content-type", c.content_type}), Json::array({"x-trace", "a\tb"}),
                             Json::array({"content-length", std::to_string(c.body.size())})}));
    }
  }
  // A failure is still the command's error, its text as the forwarder
  // wrote it.
  auto refused = raw("http_backend_request_raw", "", {{"x-zuvor-http-meta", meta("HEAD", "/head")}});
  EXPECT_EQ(forwarded(refused).meta, "error:Unsupported HTTP method: HEAD");
  server_.script({Reply::reset()});
  auto reset = call(dispatcher_, "http_backend_request",
                    R"({"request":{"method":"POST","url":")" + server_.url("/reset") + R"(","headers":[]}})");
  EXPECT_TRUE(forwarded(reset).meta.starts_with("error:POST " + server_.url("/reset") + " failed: "))
      << forwarded(reset).meta;
  EXPECT_NE(forwarded(reset).meta.find("[zuvor_error_kind="), std::string::npos) << forwarded(reset).meta;
}

// A body that breaks off: a long one has gone to the page in part, whose
// read then fails with the reason; a short one had not left yet and the
// answer stands without it, as one that is too long.
TEST_F(BackendCommandsTest, ABodyThatBreaksOffFailsTheReadOrIsLeftOut) {
  const std::string long_body = pattern(3 * kWhole_bytes);
  const std::string over_limit = pattern(10 * 1024 * 1024 + 1);
  Reply closed = Reply::with(200, long_body);
  closed.cut_after = 2 * kWhole_bytes;
  Reply short_cut = Reply::with(200, long_body.substr(0, kWhole_bytes));
  short_cut.cut_after = kWhole_bytes / 2;
  // Without a length the limit is found on the way, after the page has
  // had most of it.
  Reply unannounced = Reply::with(200, over_limit);
  unannounced.close_delimited = true;
  Reply unannounced_at_limit = Reply::with(200, over_limit.substr(0, over_limit.size() - 1));
  unannounced_at_limit.close_delimited = true;
  struct Case {
    std::string_view name;
    Reply reply;
    bool streamed;
    // What the page gets before the end or the failure; with `some` only
    // the start of it, at most what the limit lets through.
    std::string body;
    std::string_view failure;  // how the failure's text begins
    bool some = false;
  };
  const Case cases[] = {
      {"closed", closed, true, long_body.substr(0, closed.cut_after), "response body: io: "},
      {"short", short_cut, false, {}, ""},
      {"unannounced over the limit", unannounced, true, over_limit.substr(0, over_limit.size() - 1),
       "response body: longer than 10485760 bytes", true},
      {"unannounced at the limit", unannounced_at_limit, true, unannounced_at_limit.body, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script({c.reply});
    auto answered = raw("http_backend_request_raw", "", {{"x-zuvor-http-meta", meta("GET", "/cut")}});
    const Forwarded got = forwarded(answered);
    ASSERT_FALSE(got.meta.starts_with("error:")) << got.meta;
    EXPECT_EQ(parse_json(got.meta).value()["status"], 200);
    EXPECT_EQ(got.streamed, c.streamed);
    EXPECT_TRUE(got.body_failure.starts_with(c.failure)) << got.body_failure;
    EXPECT_EQ(got.body_failure.empty(), c.failure.empty()) << got.body_failure;
    if (c.some) {
      EXPECT_GT(got.body.size(), kWhole_bytes);
      EXPECT_TRUE(std::string_view(c.body).starts_with(got.body));
    } else {
      EXPECT_EQ(got.body.size(), c.body.size());
      EXPECT_TRUE(got.body == c.body);
    }
  }
}

// A body that comes slowly reaches the page as it comes: the answer, with
// the status and headers, leaves while the server still holds most of the
// body, and the rest follows when the server sends it.
TEST_F(BackendCommandsTest, ASlowBodyReachesThePageAsItComes) {
  const std::string body = pattern(4 * 1024 * 1024);
  Reply slow = Reply::with(206, body, {{"Content-Type", "video/mp4"}});
  slow.pause_after = 3 * kWhole_bytes;
  server_.script({slow});
  auto answered = raw("http_backend_request_raw", "", {{"x-zuvor-http-meta", meta("GET", "/slow")}});
  ASSERT_EQ(answered.answer.kind, shell::InvokeAnswer::Kind::stream) << text_of(answered.answer);
  EXPECT_EQ(answered.answer.stream_length, body.size());
  const std::string head = answered.answer.headers.at(0).second;
  EXPECT_EQ(parse_json(head).value()["status"], 206) << head;
  // What the server has sent so far can be read before it sends the rest.
  std::string got(slow.pause_after, '\0');
  for (std::size_t at = 0; at < got.size();) {
    const auto read =
        answered.answer.stream.read_blocking(reinterpret_cast<std::uint8_t*>(got.data()) + at, got.size() - at);
    ASSERT_EQ(read.status, shell::BodyPipeReader::Status::bytes);
    at += read.count;
  }
  EXPECT_TRUE(got == body.substr(0, slow.pause_after));
  server_.release();
  const Forwarded rest = forwarded(answered);
  EXPECT_EQ(rest.body_failure, "");
  EXPECT_TRUE(got + rest.body == body);
}

TEST_F(BackendCommandsTest, OnlyHttpAndHttpsUrlsAreOpened) {
  zuvor::testing::LoopbackListener listener;
  const std::string port = std::to_string(listener.port());
  const std::string urls[] = {"file:///etc/passwd", "ftp://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port,
                              "dict://127.0.0.1:" + port + "/d", "127.0.0.1:" + port};
  for (const std::string& url : urls) {
    auto answered = raw("http_backend_request_raw", "",
                        {{"x-zuvor-http-meta", R"({"method":"GET","url":")" + url + R"(","headers":[]})"}});
    const std::string text = text_of(answered.answer);
    EXPECT_TRUE(text.starts_with("error:GET " + url + " failed: http: ")) << text;
    EXPECT_EQ(text.find("root:"), std::string::npos);
  }
  // A redirect to a local file is not followed either.
  server_.script({Reply::with(302, "", {{"Location", "file:///etc/passwd"}})});
  auto answered = raw("http_backend_request_raw", "", {{"x-zuvor-http-meta", meta("GET", "/redirect")}});
  EXPECT_EQ(text_of(answered.answer).find("root:"), std::string::npos);
  EXPECT_TRUE(text_of(answered.answer).starts_with("error:GET " + server_.url("/redirect") + " failed: "))
      << text_of(answered.answer);
  EXPECT_EQ(listener.stop_and_count(), 0u);
}

TEST_F(BackendCommandsTest, ChunkCommandAnswersNullAndReportsLater) {
  server_.on_request([](const zuvor::testing::Received& r) { return Reply::with(200, "got " + r.body); });
  auto answered = raw("enqueue_transcript_chunk_bg", "audio", {{"x-zuvor-http-meta", meta("POST", "/chunk")}});
  EXPECT_EQ(text_of(answered.answer), "null");
  EXPECT_TRUE(answered.before_return);
  ASSERT_TRUE(sink_.wait_for(1));
  // A chunk id that is not visible ASCII is the empty text; the chunk still goes.
  answered = raw("enqueue_transcript_chunk_bg", "",
                 {{"x-zuvor-http-meta", meta("POST", "/chunk")}, {"x-zuvor-chunk-id", "s:\xC3\xA9"}});
  EXPECT_EQ(text_of(answered.answer), "null");
  ASSERT_TRUE(sink_.wait_for(2));
  // Nothing listens on port 1: the failure comes as the event.
  answered = raw("enqueue_transcript_chunk_bg", "x",
                 {{"x-zuvor-http-meta", R"({"method":"POST","url":"http://127.0.0.1:1/x","headers":[]})"},
                  {"x-zuvor-chunk-id", "s:2"}});
  EXPECT_EQ(text_of(answered.answer), "null");
  ASSERT_TRUE(sink_.wait_for(3));

  std::map<std::string, Json> by_id;
  for (const auto& event : sink_.events()) {
    EXPECT_EQ(event.name, "transcript-chunk-bg-result");
    EXPECT_EQ(event.target, "");
    by_id[event.payload["chunkId"]] = event.payload;
  }
  ASSERT_EQ(sink_.events().size(), 3u);
  ASSERT_EQ(by_id.size(), 2u) << "the first two share the empty chunk id";
  EXPECT_EQ(write_json(by_id[""]), R"({"body":"got ","chunkId":"","error":null,"ok":true,"status":200})");
  EXPECT_EQ(by_id["s:2"]["ok"], false);
  EXPECT_EQ(by_id["s:2"]["status"], 0);
  EXPECT_TRUE(by_id["s:2"]["error"].get<std::string>().starts_with("POST http://127.0.0.1:1/x failed: io: "));
}

TEST(BackendCommandsExit, ARequestStillWaitingEndsWhenTheDispatcherGoes) {
  FaultServer server;
  server.hold();
  testing::RecordingSink sink;
  std::promise<shell::InvokeAnswer> answered;
  {
    Dispatcher dispatcher(sink);
    const std::string meta = R"({"method":"POST","url":")" + server.url("/held") + R"(","headers":[]})";
    dispatcher.invoke(
        {"main", "http_backend_request_raw", shell::InvokeBody(shell::Bytes{}), {{"x-zuvor-http-meta", meta}}},
        shell::InvokeResponder([&](shell::InvokeAnswer a) { answered.set_value(std::move(a)); }));
    ASSERT_TRUE(server.wait_for_requests(1));
  }  // the exit: the held request is cancelled, not waited for
  EXPECT_EQ(text_of(answered.get_future().get()),
            "error:POST " + server.url("/held") + " failed: io: request cancelled");
}

}  // namespace
}  // namespace zuvor::commands
