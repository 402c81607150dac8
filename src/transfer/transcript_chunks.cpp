/*
 * Queues chunks and sends them from background threads, turning each outcome into a JSON payload
 * for emit_. enqueue checks the limits, may start a sender and wakes one; run takes a chunk under
 * mutex_, then sends and reports with the mutex released, so a slow request holds up neither
 * enqueue nor the other senders.
 */
#include "transfer/transcript_chunks.h"

#include <algorithm>
#include <system_error>

#include "support/panic.h"

namespace zuvor::transfer {
namespace {

void raise_high_water(std::atomic<std::size_t>& mark, std::size_t value) {
  std::size_t seen = mark.load();
  while (value > seen && !mark.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

Json transcript_chunk_result(const std::string& chunk_id, const Result<BackendHttpResponse>& outcome) {
  Json payload = Json::object();
  if (outcome) {
    std::string body(outcome->body.begin(), outcome->body.end());
    payload["body"] = is_utf8(body) ? std::move(body) : std::string();
    payload["chunkId"] = chunk_id;
    payload["error"] = nullptr;
    // An answer leaves error null whatever its status: a 404 gives ok false and status 404, while
    // a request without an answer gives status 0.
    payload["ok"] = outcome->status >= 200 && outcome->status <= 299;
    payload["status"] = outcome->status;
  } else {
    payload["body"] = nullptr;
    payload["chunkId"] = chunk_id;
    payload["error"] = outcome.error();
    payload["ok"] = false;
    payload["status"] = 0;
  }
  return payload;
}

TranscriptChunkSender::TranscriptChunkSender(const BackendForwarder& forwarder, Emit emit, ChunkSenderOptions options)
    : forwarder_(forwarder), emit_(std::move(emit)), options_(options) {}

TranscriptChunkSender::~TranscriptChunkSender() {
  std::vector<OwnedThread<void>> senders;
  {
    // The senders are moved out so that the joins run without mutex_: a waiting sender must take
    // it again to leave its wait.
    std::lock_guard lock(mutex_);
    senders = std::move(senders_);
  }
  // All stop together; each stop also cancels that sender's request.
  for (auto& sender : senders) sender.request_stop();
  for (auto& sender : senders) static_cast<void>(sender.join());
}

Status TranscriptChunkSender::enqueue(TranscriptChunk chunk) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= options_.max_queued || queued_bytes_ + chunk.body.size() > options_.max_queued_bytes) {
    return fail("too many chunks waiting to be sent");
  }
  // Compares waiting senders with chunks already queued: with one idle and none queued no thread
  // starts, but with one idle and one queued that sender is spoken for, so another starts if the
  // limit allows. A limit of 0 counts as 1.
  if (idle_ <= queue_.size() && senders_.size() < std::max<std::size_t>(options_.senders, 1)) {
    try {
      senders_.emplace_back([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
      // The senders already running will take the chunk.
      if (senders_.empty()) return fail(std::string("cannot start a sender thread: ") + e.what());
    }
  }
  queued_bytes_ += chunk.body.size();
  queue_.push_back(std::move(chunk));
  ready_.notify_one();
  return {};
}

void TranscriptChunkSender::run(std::stop_token stop) {
  while (true) {
    TranscriptChunk chunk;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      const bool have = ready_.wait(lock, stop, [&] { return !queue_.empty(); });
      --idle_;
      // The wait also returns true when a stop comes while chunks are queued; without the second
      // test a sender would go on to take one of them.
      if (!have || stop.stop_requested()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= chunk.body.size();
    }
    raise_high_water(most_in_flight_, in_flight_.fetch_add(1) + 1);
    Json payload;
    try {
      auto outcome = forwarder_.request(chunk.meta.method, chunk.meta.url, chunk.meta.headers, chunk.body, stop);
      payload = transcript_chunk_result(chunk.chunk_id, outcome);
    } catch (...) {
      // The chunk still gets its one result; the crash is reported.
      notify_caught_panic("transcript chunk sender");
      payload = transcript_chunk_result(chunk.chunk_id, fail("transcript chunk sender: " + current_exception_text()));
    }
    in_flight_.fetch_sub(1);
    // A chunk cut short by the shutdown has no outcome to tell.
    if (stop.stop_requested()) return;
    // A throw from emit_ must not end the thread; it is reported and the loop goes on to the next
    // chunk.
    try {
      emit_(payload);
    } catch (...) {
      notify_caught_panic("transcript chunk result");
    }
  }
}

}  // namespace zuvor::transfer
