/*
 * Runs a TranscriptChunkSender against a local fault server and checks the JSON payload it emits
 * for a chunk. A test enqueues chunks, the sender posts them through the fixture's forwarder, and
 * the emitter stores the payloads in a mutex-guarded list that the test waits on. The cases cover
 * a full pool, the payload shape for answers and failures, a reset connection, a full queue and
 * destruction with answers still held. Sender and queue limits are set per test, so that the order
 * of events can be forced by holding the server's answers.
 */
#include "transfer/transcript_chunks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "fault_server/fault_server.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;
using testing::FaultServer;
using testing::Reply;
using namespace std::chrono_literals;

// Keeps the result payloads and lets a test wait for a number of them.
class Results {
 public:
  // The returned callback captures this, so the Results object must outlive the sender that holds
  // it. The tests keep to this by making the sender a local of the test body, destroyed before the
  // fixture's members.
  TranscriptChunkSender::Emit emitter() {
    return [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
      changed_.notify_all();
    };
  }
  // Returns true as soon as at least count payloads are stored, also when they arrived before the
  // call, and false on timeout. More than count may be present on return.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return payloads_.size() >= count; });
  }
  // Hands out a copy made under the lock, so a test can walk it while sender threads still append.
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> payloads_;
};

// The body is copied byte for byte into the chunk, so an empty string gives a chunk without bytes.
TranscriptChunk post_chunk(const FaultServer& server, std::string id, std::string body, std::string method = "POST") {
  return {{std::move(method), server.url("/transcript"), {{"content-type", "audio/wav"}}},
          std::move(id),
          Bytes(body.begin(), body.end())};
}

// The default for max_queued is read from a fresh ChunkSenderOptions, so tests that choose just
// the number of senders keep the real queue limit.
ChunkSenderOptions options(std::size_t senders, std::size_t max_queued = ChunkSenderOptions{}.max_queued) {
  ChunkSenderOptions chosen;
  chosen.senders = senders;
  chosen.max_queued = max_queued;
  return chosen;
}

class ChunkSenderTest : public ::testing::Test {
 protected:
  FaultServer server_;
  BackendForwarder forwarder_{http::make_client(backend_agent_settings()), RetryOptions{5ms}};
  Results results_;
};

TEST_F(ChunkSenderTest, TwoHundredChunksReportOnceEachWithAtMostThePoolInFlight) {
  constexpr std::size_t kChunks = 200;
  // Answers take a moment so that senders overlap; each answer names its
  // chunk, so a result can be matched to the request that made it.
  server_.on_request([](const testing::Received& request) {
    return Reply::with(200, "{\"got\":\"" + request.body + "\"}").after(2ms);
  });
  const ChunkSenderOptions defaults;
  TranscriptChunkSender sender(forwarder_, results_.emitter(), defaults);
  for (std::size_t i = 0; i < kChunks; ++i) {
    // The loop does not wait for room, so the default queue must take the chunks as fast as they
    // come; one refusal ends the test here.
    ASSERT_TRUE(sender.enqueue(post_chunk(server_, "share:" + std::to_string(i), "chunk-" + std::to_string(i))));
  }
  ASSERT_TRUE(results_.wait_for(kChunks));
  std::map<std::string, int> seen;
  for (const Json& payload : results_.all()) {
    const std::string id = payload["chunkId"].get<std::string>();
    ++seen[id];
    EXPECT_EQ(payload["ok"], true);
    EXPECT_EQ(payload["status"], 200);
    // substr(6) skips the six characters of "share:", so id "share:17" must come with the body
    // {"got":"chunk-17"}. A result paired with another chunk's answer fails here.
    EXPECT_EQ(payload["body"], "{\"got\":\"chunk-" + id.substr(6) + "\"}");
  }
  // 200 different ids, with a count of 1 for each, show that no chunk was lost or reported twice.
  EXPECT_EQ(seen.size(), kChunks);
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  // The default pool: three senders.
  ASSERT_EQ(defaults.senders, 3u);
  EXPECT_LE(sender.most_in_flight(), 3u);
  EXPECT_GE(sender.most_in_flight(), 1u);
  // The senders keep their connections: never more than one each.
  EXPECT_LE(server_.connections(), 3u);
}

TEST_F(ChunkSenderTest, ResultsTellAnswersAndFailuresApart) {
  // Three replies serve four chunks, because the HEAD chunk must fail before it reaches the
  // server. The second reply's bytes are not valid UTF-8.
  server_.script({Reply::with(413, R"({"error":"too large"})"), Reply::with(200, "\xFF\xFE"), Reply::with(204)});
  TranscriptChunkSender sender(forwarder_, results_.emitter(), options(1));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "a:0", "x")));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "a:1", "x")));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "", "")));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "a:3", "x", "HEAD")));
  ASSERT_TRUE(results_.wait_for(4));
  const auto all = results_.all();
  // One sender: the results keep the order of the chunks.
  EXPECT_EQ(write_json(all[0]),
            R"({"body":"{\"error\":\"too large\"}","chunkId":"a:0","error":null,"ok":false,"status":413})");
  // A body that is not UTF-8 becomes an empty string while ok stays true: ok follows the status,
  // not the readability of the body.
  EXPECT_EQ(write_json(all[1]), R"({"body":"","chunkId":"a:1","error":null,"ok":true,"status":200})");
  EXPECT_EQ(write_json(all[2]), R"({"body":"","chunkId":"","error":null,"ok":true,"status":204})");
  // Without an answer the status is 0, the body is null and not "", and error holds the text. The
  // 413 above is an answer, so there error is null although ok is false.
  EXPECT_EQ(write_json(all[3]),
            R"({"body":null,"chunkId":"a:3","error":"Unsupported HTTP method: HEAD","ok":false,"status":0})");
  // The empty chunk went as a POST without a body; HEAD sent nothing.
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].body, "");
  EXPECT_EQ(received[2].count("content-length"), 0u);
}

TEST_F(ChunkSenderTest, APostChunkIsRetriedOnlyForConnectPhaseFailures) {
  // The handler runs once a request has arrived, so the reset falls after the connect phase, where
  // sending the POST again could deliver the chunk twice.
  server_.on_request([](const testing::Received&) { return Reply::reset(); });
  TranscriptChunkSender sender(forwarder_, results_.emitter());
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "r:0", "x")));
  ASSERT_TRUE(results_.wait_for(1));
  const Json payload = results_.all()[0];
  EXPECT_EQ(payload["ok"], false);
  EXPECT_EQ(payload["status"], 0);
  EXPECT_TRUE(payload["body"].is_null());
  EXPECT_TRUE(payload["error"].get<std::string>().ends_with("[zuvor_error_kind=network_timeout attempts=1]"))
      << payload["error"];
  // The server's own count backs up the attempts=1 in the error text.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ChunkSenderTest, AFullQueueRefusesTheChunkAndKeepsTheRest) {
  server_.hold();
  // One sender and room for two waiting chunks: with one chunk in flight, the fourth is the first
  // that finds no place.
  TranscriptChunkSender sender(forwarder_, results_.emitter(), options(1, 2));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "q:0", "x")));
  // The first is being sent once the server holds it; two more fill the queue.
  ASSERT_TRUE(server_.wait_for_requests(1));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "q:1", "x")));
  ASSERT_TRUE(sender.enqueue(post_chunk(server_, "q:2", "x")));
  // At this point q:0 is in flight and q:1 and q:2 fill the queue. Without the wait above, q:0
  // might still be queued and q:2 would be refused instead.
  auto refused = sender.enqueue(post_chunk(server_, "q:3", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many chunks waiting to be sent");
  server_.release();
  ASSERT_TRUE(results_.wait_for(3));
  std::vector<std::string> ids;
  for (const Json& payload : results_.all()) ids.push_back(payload["chunkId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"q:0", "q:1", "q:2"}));
}

TEST_F(ChunkSenderTest, DestroyingTheSenderCancelsWithoutResults) {
  server_.hold();
  {
    // Two senders take two of the five chunks and the other three stay queued, so destruction
    // meets both kinds.
    TranscriptChunkSender sender(forwarder_, results_.emitter(), options(2));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.enqueue(post_chunk(server_, "d:" + std::to_string(i), "x")));
    ASSERT_TRUE(server_.wait_for_requests(2));
    // Leaving the scope must not wait for the held answers.
  }
  // Released after the scope on purpose: a destructor that waited for the answers would block
  // before reaching this line.
  server_.release();
  EXPECT_TRUE(results_.all().empty());
  // Still two requests, so the three queued chunks were dropped and not sent on the way out.
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace zuvor::transfer
