#include "platform/reporting/envelope_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/reporting/ingest_receiver.h"

namespace zuvor::platform::reporting {
namespace {

using std::chrono::milliseconds;
using testing::AnswerMode;
using testing::IngestReceiver;

constexpr milliseconds kShutdown_ms{2000};
// What a bounded shutdown may take on a loaded machine: the 2 s bound plus
// room for the scheduler, far below a transfer's own 15 s time-out.
constexpr milliseconds kShutdownAllowance_ms{3000};

ClientOptions options_for(const IngestReceiver& receiver) {
  ClientOptions options;
  options.dsn = parse_dsn(receiver.dsn()).value();
  options.release = "zuvor@0.0.697";
  options.client_name = "zuvor-native/test";
  return options;
}

std::shared_ptr<EnvelopeClient> start(const ClientOptions& options) {
  auto client = start_envelope_client(options);
  EXPECT_TRUE(client) << client.error();
  return client.value();
}

Event message_event(std::string message, Level level = Level::error) {
  Event event;
  event.level = level;
  event.message = std::move(message);
  return event;
}

testing::ParsedEnvelope only_envelope(const IngestReceiver& receiver) {
  auto requests = receiver.requests();
  EXPECT_EQ(requests.size(), 1u);
  if (requests.empty()) return {};
  auto envelope = testing::parse_envelope(requests.front().body);
  EXPECT_TRUE(envelope) << envelope.error() << "\n" << requests.front().body;
  return envelope.value_or(testing::ParsedEnvelope{});
}

TEST(EnvelopeClientTest, PostsOneEnvelopeOfThreeLinesWithTheAuthHeader) {
  IngestReceiver receiver;
  auto client = start(options_for(receiver));
  client->set_tag("process", "native");
  client->set_tag("os", "linux");
  client->set_user("user-7");
  client->add_breadcrumb(Breadcrumb{Clock::now(), "update_gate_check_timeout", Level::info, "gate slow"});
  Event event = message_event("write frame: disk full", Level::warning);
  event.tags = {{"failure", "windows_write"}, {"os", "overridden"}};
  event.extra = Json::parse(R"({"bytes":4096,"path":"/tmp/x"})");
  auto before = Clock::now();
  client->capture_event(std::move(event));
  client->close(kShutdown_ms);

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.header("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_key=" + std::string(IngestReceiver::kPublicKey) +
                ", sentry_client=zuvor-native/test");

  auto envelope = only_envelope(receiver);
  // Envelope header: event_id, dsn, sent_at in this order.
  ASSERT_EQ(envelope.header.size(), 3u);
  auto header = envelope.header.begin();
  EXPECT_EQ(header.key(), "event_id");
  EXPECT_EQ((++header).key(), "dsn");
  EXPECT_EQ((++header).key(), "sent_at");
  std::string event_id = envelope.header["event_id"];
  EXPECT_TRUE(std::regex_match(event_id, std::regex("[0-9a-f]{32}"))) << event_id;
  EXPECT_EQ(envelope.header["dsn"], receiver.dsn());
  std::string sent_at = envelope.header["sent_at"];
  EXPECT_TRUE(std::regex_match(sent_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << sent_at;
  // Item header: the length is the event line's size in bytes.
  EXPECT_EQ(envelope.item,
            Json::parse(R"({"type":"event","length":)" + std::to_string(envelope.payload_line.size()) + "}"));

  const Json& sent = envelope.event;
  EXPECT_EQ(sent["event_id"], event_id);
  ASSERT_TRUE(sent["timestamp"].is_number());
  double seconds = sent["timestamp"];
  EXPECT_NEAR(seconds, std::chrono::duration<double>(before.time_since_epoch()).count(), 5.0);
  EXPECT_EQ(sent["platform"], "native");
  EXPECT_EQ(sent["level"], "warning");
  EXPECT_EQ(sent["message"], Json::parse(R"({"formatted":"write frame: disk full"})"));
  EXPECT_EQ(sent["release"], "zuvor@0.0.697");
  EXPECT_EQ(sent["environment"], "production");
  EXPECT_EQ(sent["tags"], Json::parse(R"({"process":"native","os":"overridden","failure":"windows_write"})"));
  EXPECT_EQ(sent["user"], Json::parse(R"({"id":"user-7"})"));
  EXPECT_EQ(sent["extra"], Json::parse(R"({"bytes":4096,"path":"/tmp/x"})"));
  EXPECT_EQ(sent["contexts"]["os"]["name"], "Linux");
  ASSERT_EQ(sent["breadcrumbs"]["values"].size(), 1u);
  Json crumb = sent["breadcrumbs"]["values"][0];
  EXPECT_TRUE(crumb["timestamp"].is_number());
  crumb.erase("timestamp");
  EXPECT_EQ(crumb, Json::parse(R"({"type":"default","category":"update_gate_check_timeout","level":"info",
                                   "message":"gate slow"})"));
}

TEST(EnvelopeClientTest, EventTagsStayOnTheirEvent) {
  IngestReceiver receiver;
  auto client = start(options_for(receiver));
  client->set_tag("process", "native");
  Event tagged = message_event("first");
  tagged.tags = {{"failure", "quit_timeout"}};
  client->capture_event(std::move(tagged));
  client->capture_event(message_event("second"));
  client->close(kShutdown_ms);

  auto events = testing::received_events(receiver);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tags"], Json::parse(R"({"process":"native","failure":"quit_timeout"})"));
  EXPECT_EQ(events[1]["tags"], Json::parse(R"({"process":"native"})"));
}

TEST(EnvelopeClientTest, KeepsTheMostRecentHundredBreadcrumbs) {
  IngestReceiver receiver;
  auto client = start(options_for(receiver));
  for (int i = 0; i < 105; ++i) {
    client->add_breadcrumb(Breadcrumb{Clock::now(), "step", Level::debug, "crumb " + std::to_string(i)});
  }
  client->capture_event(message_event("with trail"));
  client->close(kShutdown_ms);

  auto envelope = only_envelope(receiver);
  const Json& values = envelope.event["breadcrumbs"]["values"];
  ASSERT_EQ(values.size(), 100u);
  EXPECT_EQ(values.front()["message"], "crumb 5");
  EXPECT_EQ(values.back()["message"], "crumb 104");
}

TEST(EnvelopeClientTest, SecretsAreRedactedBeforeTheyLeave) {
  IngestReceiver receiver;
  auto client = start(options_for(receiver));
  client->set_tag("link", "zuvor://auth?ticket=T1CKET");
  client->add_breadcrumb(Breadcrumb{Clock::now(), "http", Level::info, "cookie: sid=C00KIE"});
  Event event = message_event("refresh failed: authorization: Bearer S3CRET-T0KEN-VALUE");
  event.extra = Json::parse(R"({"body":{"refresh_token":"R3FRESH"},"note":"Bearer AN0THER-T0KEN"})");
  client->capture_event(std::move(event));
  client->close(kShutdown_ms);

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests.front().body;
  for (const char* secret : {"T1CKET", "C00KIE", "S3CRET", "R3FRESH", "AN0THER"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret << " was sent:\n" << body;
  }
  auto envelope = testing::parse_envelope(body);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->event["message"]["formatted"], "refresh failed: authorization: [redacted]");
  EXPECT_EQ(envelope->event["extra"]["body"]["refresh_token"], "[redacted]");
}

TEST(EnvelopeClientTest, CallersDoNotWaitForTheNetwork) {
  IngestReceiver receiver;
  receiver.answer(AnswerMode::never);
  auto client = start(options_for(receiver));
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) client->capture_event(message_event("queued " + std::to_string(i)));
  auto spent = std::chrono::steady_clock::now() - begin;
  // Queueing costs microseconds; waiting on the stuck receiver would cost the
  // transfer time-out.
  EXPECT_LT(spent, milliseconds(1000));
  EXPECT_TRUE(receiver.wait_for_requests(1, milliseconds(2000)));
  client->close(milliseconds(100));
}

struct ShutdownCase {
  const char* name;
  AnswerMode mode;
  milliseconds delay;
  std::size_t events;
  std::size_t expected_requests;  // what arrives before the client gives up
};

TEST(EnvelopeClientTest, ShutdownSendsWhatItCanWithinItsBound) {
  const ShutdownCase cases[] = {
      {"quick receiver", AnswerMode::at_once, milliseconds(0), 5, 5},
      {"slow but in time", AnswerMode::after_delay, milliseconds(200), 3, 3},
      {"slower than the bound", AnswerMode::after_delay, milliseconds(10000), 3, 1},
      {"never answers", AnswerMode::never, milliseconds(0), 3, 1},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    IngestReceiver receiver;
    receiver.answer(c.mode, c.delay);
    auto client = start(options_for(receiver));
    for (std::size_t i = 0; i < c.events; ++i) client->capture_event(message_event("event " + std::to_string(i)));
    auto begin = std::chrono::steady_clock::now();
    client->close(kShutdown_ms);
    auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(spent, kShutdownAllowance_ms);
    EXPECT_EQ(receiver.requests().size(), c.expected_requests);

    // Closed for good: later events go nowhere.
    client->capture_event(message_event("after close"));
    EXPECT_FALSE(receiver.wait_for_requests(c.expected_requests + 1, milliseconds(200)));
  }
}

TEST(EnvelopeClientTest, AnUnreachableHostIsDroppedQuietly) {
  std::string dead_dsn;
  {
    IngestReceiver gone;  // its port is free again once it is gone
    dead_dsn = gone.dsn();
  }
  ClientOptions options;
  options.dsn = parse_dsn(dead_dsn).value();
  options.release = "zuvor@0.0.697";
  options.client_name = "zuvor-native/test";
  auto client = start(options);
  client->capture_event(message_event("nobody listens"));
  EXPECT_TRUE(client->flush(kShutdown_ms));
  auto begin = std::chrono::steady_clock::now();
  client->close(kShutdown_ms);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(500));
}

}  // namespace
}  // namespace zuvor::platform::reporting
