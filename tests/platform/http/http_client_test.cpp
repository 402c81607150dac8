// The libcurl agent against a loopback server: what goes on the wire, what
// never does, connection reuse under the idle rules, the phase timeouts,
// cancel, streamed bodies, the body limit and the failure descriptions.
#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fault_server/fault_server.h"
#include "support/loopback_listener.h"
#include "support/private_network.h"

namespace zuvor::platform::http {
namespace {

using testing::FaultServer;
using testing::Reply;
using namespace std::chrono_literals;

// Fields left alone keep their defaults, so a test that needs headers, a limit or a cancel token
// sets them on the returned request before sending it.
Request get(std::string url) {
  Request request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

// The body's characters are copied one for one into Bytes, so nul bytes survive and the request
// doesn't depend on the argument staying alive.
Request with_body(std::string method, std::string url, std::string body) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = Bytes(body.begin(), body.end());
  return request;
}

// The default settings with some changed.
template <class Change>
Settings settings(Change change) {
  // `change` has to take its argument by reference, as the lambdas here do. One that took a copy
  // would leave the defaults in place without a compile error.
  Settings changed;
  change(changed);
  return changed;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The listener really accepts on the port that most of these URLs name, so a client that tried one
// of the schemes would be counted. A closed port would prove nothing, since the failure would look
// the same.
TEST(HttpClient, OnlyHttpAndHttpsUrlsAreOpened) {
  testing::LoopbackListener listener;
  const std::string port = std::to_string(listener.port());
  auto client = make_client();
  // The second entry repeats the first in capitals, because URL schemes are matched without regard
  // to case. The last two have no scheme at all and must fail as request errors too, not as failed
  // connections.
  const std::string refused[] = {"file:///etc/passwd",
                                 "FILE:///etc/passwd",
                                 "ftp://127.0.0.1:" + port + "/x",
                                 "gopher://127.0.0.1:" + port + "/",
                                 "telnet://127.0.0.1:" + port,
                                 "ldap://127.0.0.1:" + port,
                                 "scp://127.0.0.1:" + port + "/etc/passwd",
                                 "not a url",
                                 ""};
  for (const auto& url : refused) {
    auto outcome = client->send(get(url));
    ASSERT_FALSE(outcome) << url;
    EXPECT_EQ(outcome.error().kind, ErrorKind::request) << url;
    EXPECT_TRUE(outcome.error().description.starts_with("http: ")) << outcome.error().description;
  }
  // Checked from both ends: the listener saw nobody arrive, and the client itself reports no
  // connection opened for any of the URLs.
  EXPECT_EQ(listener.stop_and_count(), 0u);
  EXPECT_EQ(client->connections_opened(), 0u);
}

TEST(HttpClient, RedirectsFollowOnlyToHttp) {
  FaultServer server;
  // The three replies serve two sends in order: the first send uses up the 302, the second gets
  // the 307 and then the 200. If the refused redirect led to another request, the later replies
  // would shift and the checks below would fail.
  server.script({Reply::with(302, "", {{"Location", "file:///etc/passwd"}}),
                 Reply::with(307, "", {{"Location", "/final"}}), Reply::with(200, "here")});
  auto client = make_client();
  auto refused = client->send(get(server.url("/to-file")));
  ASSERT_FALSE(refused);
  // A passwd file normally starts with the root entry, so this text in the error would mean the
  // file had been opened and read.
  EXPECT_EQ(refused.error().description.find("root:"), std::string::npos);
  // A 307 repeats the method and the body, read again from its start.
  auto followed = client->send(with_body("POST", server.url("/moved"), "again"));
  ASSERT_TRUE(followed) << followed.error().description;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(text(followed->body), "here");
  const auto received = server.requests();
  // The requests are /to-file, /moved and /final, so index 2 is the one made by following the 307.
  // The refused file redirect adds none.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].target, "/final");
  EXPECT_EQ(received[2].method, "POST");
  EXPECT_EQ(received[2].body, "again");
}

TEST(HttpClient, NoRedirectsReturnsTheRedirect) {
  FaultServer server;
  server.script({Reply::with(302, "", {{"Location", "/elsewhere"}})});
  // With no redirects allowed, a 302 is a normal answer handed to the caller, not a "too many
  // redirects" failure. The single request counted below shows that /elsewhere was never asked
  // for.
  auto client = make_client(settings([](Settings& s) { s.max_redirects = 0; }));
  auto outcome = client->send(get(server.url("/r")));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, HeadersThatCouldSplitARequestAreRefusedBeforeConnecting) {
  FaultServer server;
  auto client = make_client();
  // The first four entries break the rules for a name: a space, a colon, nothing at all, a
  // parenthesis. The others break those for a value: line breaks in each form, a nul, DEL and
  // bytes outside ASCII. The nul case gives its length of 3, since the literal alone would end
  // after "a".
  const std::pair<std::string, std::string> bad[] = {
      {"X Bad", "1"},
      {"X:Bad", "1"},
      {"", "1"},
      {"X(", "1"},
      {"x-ok", "a\r\nHost: evil"},
      {"x-ok", "a\nb"},
      {"x-ok", "a\rb"},
      {"x-ok", std::string("a\0b", 3)},
      {"x-ok", "\x7F"},
      {"x-ok", "caf\xC3\xA9"},
  };
  for (const auto& header : bad) {
    Request request = get(server.url("/h"));
    // The bad header stands between two good ones, so a check that looked at just the first or the
    // last entry would let it through.
    request.headers = {{"x-first", "fine"}, header, {"x-last", "fine"}};
    auto outcome = client->send(std::move(request));
    ASSERT_FALSE(outcome) << header.first;
    EXPECT_EQ(outcome.error().kind, ErrorKind::request);
    EXPECT_TRUE(outcome.error().description.starts_with("http: invalid HTTP header ")) << outcome.error().description;
    // The value never shows in the text (it may be a secret).
    if (!header.second.empty() && header.second != "1") {
      // Searching for an empty text succeeds at position 0, and a lone "1" could be in the
      // description for other reasons, so the condition above leaves both out.
      EXPECT_EQ(outcome.error().description.find(header.second), std::string::npos);
    }
  }
  Request bad_method = get(server.url("/m"));
  bad_method.method = "GE T";
  EXPECT_FALSE(client->send(std::move(bad_method)));
  // This covers the bad method as well as the ten bad headers: all are turned down before a
  // connection is opened, not after part of the request is out.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, FramingIsTheClientsOwn) {
  FaultServer server;
  auto client = make_client();
  // A body above libcurl's threshold for "Expect: 100-continue".
  const std::string big(2 * 1024 * 1024, 'z');
  for (const std::string method : {"PUT", "POST"}) {
    Request request = with_body(method, server.url("/up"), big);
    // The first three headers would contradict how the body is really sent: a length of 5 for a
    // body of 2097152 bytes, for instance. X-Empty is here because libcurl takes a plain "Name:"
    // with no value as an order to drop that header, so an empty one needs its own form to reach
    // the wire.
    request.headers = {
        {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}, {"Expect", "100-continue"}, {"X-Empty", ""}};
    auto outcome = client->send(std::move(request));
    ASSERT_TRUE(outcome) << outcome.error().description;
  }
  for (const auto& received : server.requests()) {
    EXPECT_EQ(received.count("expect"), 0u);
    EXPECT_EQ(received.count("transfer-encoding"), 0u);
    // The length comes from the body, 2097152, and the caller's 5 is gone. If the 5 were sent, the
    // server would take the rest of the body for the start of another request.
    EXPECT_EQ(received.header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(received.body.size(), big.size());
    EXPECT_EQ(received.count("x-empty"), 1u);
    // No form type slipped in for a POST.
    EXPECT_EQ(received.count("content-type"), 0u);
  }
}

TEST(HttpClient, ResponseHeadersComeLowerCasedInOrder) {
  FaultServer server;
  // The same name comes twice in different case with another header between them, so merging the
  // two or sorting the list would show.
  server.script({Reply::with(200, "", {{"X-Multi", "1"}, {"Set-Cookie", "a=b"}, {"X-MULTI", "2"}})});
  auto outcome = make_client()->send(get(server.url("/h")));
  ASSERT_TRUE(outcome);
  // Both x-multi entries stay separate and in their places. The content-length was not scripted:
  // the server adds it after the scripted headers, "0" for the empty body.
  Headers expected = {{"x-multi", "1"}, {"set-cookie", "a=b"}, {"x-multi", "2"}, {"content-length", "0"}};
  EXPECT_EQ(outcome->headers, expected);
}

TEST(HttpClient, BodyLimitKeepsTheHeadAndDropsTheBody) {
  FaultServer server;
  // One byte over the limit of 1000 and then exactly 1000, which pins the limit as inclusive: 1001
  // is too long and 1000 still fits.
  server.script(
      {Reply::with(200, std::string(1001, 'b'), {{"X-Head", "kept"}}), Reply::with(200, std::string(1000, 'b'))});
  auto client = make_client();
  Request over = get(server.url("/big"));
  over.body_limit = 1000;
  auto too_long = client->send(std::move(over));
  // A body over the limit does not make the send fail. The outcome holds the status and headers,
  // and the problem is in body_error, so a caller has to look there before using the empty body.
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->status, 200);
  EXPECT_TRUE(too_long->body.empty());
  ASSERT_TRUE(too_long->body_error);
  EXPECT_EQ(too_long->headers.front().first, "x-head");
  Request exact = get(server.url("/big"));
  exact.body_limit = 1000;
  auto fits = client->send(std::move(exact));
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->body_error);
  EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(HttpClient, BodiesStreamBothWays) {
  FaultServer server;
  // The answer is the uploaded body twice over, 20 bytes for 10, so a chunk lost, repeated or out
  // of order in either direction changes the result.
  server.on_request([](const testing::Received& r) { return Reply::with(200, r.body + r.body); });
  auto client = make_client();
  Request request;
  request.method = "PUT";
  request.url = server.url("/stream");
  const std::string source = "0123456789";
  std::size_t offset = 0;
  // Three bytes a read, as a file reader would hand them over.
  request.body = BodyReader{source.size(),
                            [&](std::uint8_t* buffer, std::size_t capacity) -> std::expected<std::size_t, ReadFailure> {
                              // For the 10 bytes this gives reads of 3, 3, 3 and 1, and 0 if asked
                              // again. The smallest of the three values keeps the copy inside both
                              // the client's buffer and the source.
                              const std::size_t count = std::min({capacity, std::size_t(3), source.size() - offset});
                              std::copy_n(source.data() + offset, count, buffer);
                              offset += count;
                              return count;
                            },
                            {}};
  std::string streamed;
  request.on_body = [&](std::span<const std::uint8_t> chunk) {
    streamed.append(chunk.begin(), chunk.end());
    return true;
  };
  auto outcome = client->send(std::move(request));
  ASSERT_TRUE(outcome) << outcome.error().description;
  EXPECT_EQ(streamed, source + source);
  // With on_body set the bytes go to the callback alone. The body in the outcome stays empty, so
  // nothing is held in memory twice.
  EXPECT_TRUE(outcome->body.empty());
}

TEST(HttpClient, AFailingReaderEndsTheRequestWithItsKind) {
  FaultServer server;
  auto client = make_client();
  Request request;
  request.method = "PUT";
  request.url = server.url("/cancelled");
  // A hundred bytes are declared so that the client has a reason to call the reader, which then
  // fails on its first call.
  request.body = BodyReader{100,
                            [](std::uint8_t*, std::size_t) -> std::expected<std::size_t, ReadFailure> {
                              return std::unexpected(ReadFailure{IoKind::interrupted, "upload cancelled"});
                            },
                            {}};
  auto outcome = client->send(std::move(request));
  ASSERT_FALSE(outcome);
  // The reader's own kind and text come through, with just "io: " put in front. A caller can
  // therefore tell a cancelled upload from a broken connection.
  EXPECT_EQ(outcome.error().kind, ErrorKind::io);
  EXPECT_EQ(outcome.error().io, IoKind::interrupted);
  EXPECT_EQ(outcome.error().description, "io: upload cancelled");
}

TEST(HttpClient, KeptConnectionsFollowTheIdleRules) {
  FaultServer server;
  auto client = make_client(settings([](Settings& s) { s.max_idle_per_host = 3; }));
  // Each send finishes before the next begins, so all four can share one connection.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->send(get(server.url("/seq"))));
  EXPECT_EQ(server.connections(), 1u);

  // Five at once need five connections; three stay kept afterwards.
  const auto burst = [&] {
    // While the server holds its answers no connection becomes free, so five requests must be open
    // at the same time. Without this a quick answer could let one request reuse another's
    // connection, and the counts below would vary from run to run.
    server.hold();
    std::vector<std::future<Outcome>> running;
    // The server's list keeps growing, so the wait counts from here: up to 9 in the first burst,
    // after the four sends above, and up to 14 in the second.
    const std::size_t before = server.requests().size();
    for (int i = 0; i < 5; ++i) {
      running.push_back(std::async(std::launch::async, [&] { return client->send(get(server.url("/burst"))); }));
    }
    ASSERT_TRUE(server.wait_for_requests(before + 5));
    server.release();
    for (auto& r : running) ASSERT_TRUE(r.get());
  };
  burst();
  const auto after_first = server.connections();
  EXPECT_EQ(after_first, 5u);  // the one kept, four new
  burst();
  // Three of the five connections were kept, so the second burst opens two more and the total goes
  // from 5 to 7. A limit that was ignored would leave it at 5.
  EXPECT_EQ(server.connections(), after_first + 2);

  // A connection idle for the limit is not reused.
  auto short_idle = make_client(settings([](Settings& s) { s.max_idle = 20ms; }));
  // A server of its own makes the connection count start from zero again.
  FaultServer other;
  ASSERT_TRUE(short_idle->send(get(other.url("/a"))));
  std::this_thread::sleep_for(40ms);  // the idle time itself is what is tested
  ASSERT_TRUE(short_idle->send(get(other.url("/b"))));
  EXPECT_EQ(other.connections(), 2u);
  EXPECT_EQ(short_idle->connections_opened(), 2u);
}

TEST(HttpClient, EachPhaseTimeoutNamesItsPhase) {
  FaultServer server;
  // The answer comes after 2 s and the limits under test are 100 ms, so the timeout wins by a wide
  // margin even on a slow machine.
  server.on_request([](const testing::Received&) { return Reply::with(200, "late").after(2s); });
  struct Case {
    Settings settings;
    std::optional<std::chrono::milliseconds> request_timeout;
    std::string_view description;
  };
  // The second case shows that a request's own timeout takes the place of the 60 s from the
  // settings and is described the same way. The third turns the whole timeout off, so that the
  // receive phase alone can end the request.
  const Case cases[] = {
      {settings([](Settings& s) { s.whole_timeout = 100ms; }), std::nullopt, "timeout: global"},
      {settings([](Settings& s) { s.whole_timeout = 60s; }), 100ms, "timeout: global"},
      {settings([](Settings& s) {
         s.whole_timeout = std::nullopt;
         s.receive_timeout = 100ms;
       }),
       std::nullopt, "timeout: receive response"},
  };
  for (const auto& c : cases) {
    Request request = get(server.url("/slow"));
    request.timeout = c.request_timeout;
    auto outcome = make_client(c.settings)->send(std::move(request));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::timeout);
    EXPECT_EQ(outcome.error().description, c.description);
  }
  // A streamed body of a declared length: the wait for the answer begins
  // after its last byte, not at a read of 0 that libcurl never makes.
  {
    // Held by shared pointer, so the count of bytes handed over stays a single one even if the
    // reader is copied.
    auto streamed = std::make_shared<std::size_t>(0);
    Request request;
    request.method = "PUT";
    request.url = server.url("/slow-put");
    request.body =
        BodyReader{10,
                   [streamed](std::uint8_t* buffer, std::size_t capacity) -> std::expected<std::size_t, ReadFailure> {
                     const std::size_t n = std::min<std::size_t>(capacity, 10 - *streamed);
                     std::fill_n(buffer, n, 'x');
                     *streamed += n;
                     return n;
                   },
                   {}};
    auto outcome = make_client(settings([](Settings& s) {
                     s.whole_timeout = std::nullopt;
                     // The long send timeout is what gives the case its force. If the client still
                     // counted itself as sending after the tenth byte, the 60 s would apply, the
                     // answer would arrive after 2 s and the send would succeed.
                     s.send_timeout = 60s;
                     s.receive_timeout = 100ms;
                   }))->send(std::move(request));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().description, "timeout: receive response");
  }
  testing::StalledListener stalled;
  auto outcome = make_client(settings([](Settings& s) { s.connect_timeout = 100ms; }))->send(get(stalled.url("/")));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().description, "timeout: connect");
}

TEST(HttpClient, ACancelStopsAWaitingRequestAtOnce) {
  FaultServer server;
  server.hold();
  // With no whole timeout, the cancel is what has to end the request.
  auto client = make_client(settings([](Settings& s) { s.whole_timeout = std::nullopt; }));
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] {
    Request request = get(server.url("/held"));
    request.cancel = stop.get_token();
    return client->send(std::move(request));
  });
  // The request must have reached the server before the stop. Otherwise the test might cancel one
  // that was not yet sent, which is a different path.
  ASSERT_TRUE(server.wait_for_requests(1));
  stop.request_stop();
  // The server still holds its answer here, so a cancel that went unnoticed would leave this wait
  // hanging instead of giving a wrong result.
  auto outcome = running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().io, IoKind::interrupted);
  EXPECT_EQ(outcome.error().description, "io: request cancelled");
}

TEST(HttpClient, BrokenConnectionsAreDescribedForClassifying) {
  FaultServer server;
  Reply truncated = Reply::with(200, std::string(100, 't'));
  truncated.cut_after = 10;
  Reply reset_mid_body = truncated;
  reset_mid_body.reset_cut = true;
  // Replies are handed out in order, not by path, so the sends below must keep this order. The
  // last two break off after 10 of 100 body bytes and differ in how the connection ends.
  server.script({Reply::reset(), Reply::close(), truncated, reset_mid_body});
  auto client = make_client();

  auto reset = client->send(get(server.url("/reset")));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, ErrorKind::io);
  EXPECT_TRUE(reset.error().description.starts_with("io: ")) << reset.error().description;
  // Lower-cased first, so the capitals of the system's error text don't matter.
  EXPECT_NE(lower_ascii(reset.error().description).find("connection reset"), std::string::npos);

  auto closed = client->send(get(server.url("/close")));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().description, "io: peer disconnected");

  // Once the head is in, a broken body is the answer's body error.
  for (const char* path : {"/truncated", "/reset-mid-body"}) {
    auto cut = client->send(get(server.url(path)));
    ASSERT_TRUE(cut) << path;
    EXPECT_EQ(cut->status, 200);
    // The bytes that arrived before the break are not handed over, so a caller can't take a part
    // for the whole.
    EXPECT_TRUE(cut->body.empty());
    ASSERT_TRUE(cut->body_error) << path;
    EXPECT_EQ(cut->body_error->kind, ErrorKind::io);
  }
}

TEST(HttpClient, AnUnresolvableNameIsADnsError) {
  // Names under .invalid are reserved and never resolve. The private network also keeps the lookup
  // from depending on the machine's own DNS.
  auto outcome = testing::in_private_network([] { return make_client()->send(get("http://nowhere.zuvor.invalid/")); });
  // There are two layers here: the outer value is empty when the private network could not be set
  // up, and the inner one is the result of the send.
  if (!outcome) GTEST_SKIP() << "no private network namespace here";
  ASSERT_FALSE(*outcome);
  EXPECT_TRUE(outcome->error().description.starts_with("dns error: ")) << outcome->error().description;
}

TEST(HttpHeaders, LogFormHidesSecrets) {
  const Headers headers = {{"Authorization", "Bearer abc"}, {"cookie", "s=1"},       {"X-Zuvor-Http-Meta", "{}"},
                           {"Set-Cookie", "t=2"},           {"content-type", "a/b"}, {"x-odd", "a\r\nb"}};
  // Names are matched without regard to case but printed as they were given. The value with a line
  // break is replaced whole, which keeps a header from starting a line of its own in the log.
  EXPECT_EQ(headers_for_log(headers),
            "Authorization: [redacted], cookie: [redacted], X-Zuvor-Http-Meta: [redacted], Set-Cookie: [redacted], "
            "content-type: a/b, x-odd: [not printable]");
}

}  // namespace
}  // namespace zuvor::platform::http
