// Background transcript chunks: a page hands over one chunk of a live
// recording's audio with the request that posts it, and learns the outcome
// later from one result event tagged with the chunk id it chose.
//
// A few sender threads take the chunks from a queue in order and send each
// through the backend forwarder (its agent, method rule, retries and failure
// texts). Several run at once, so results may come back in another order than
// the chunks went in; pages match them by chunk id. Every accepted chunk gets
// exactly one result, unless the sender is destroyed first: then requests in
// flight are cancelled, chunks still queued are dropped, and neither reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/owned_thread.h"
#include "support/result.h"
#include "transfer/backend_request.h"

namespace zuvor::transfer {

struct TranscriptChunk {
  BackendHttpRawMeta meta;
  std::string chunk_id;
  Bytes body;
};

// The payload of a chunk's result event, keys in ascending order:
//   answered: {"body":"<text or empty>","chunkId":"...","error":null,"ok":<2xx>,"status":N}
//   failed:   {"body":null,"chunkId":"...","error":"<failure text>","ok":false,"status":0}
// A body that is not UTF-8 is the empty text.
Json transcript_chunk_result(const std::string& chunk_id, const Result<BackendHttpResponse>& outcome);

struct ChunkSenderOptions {
  // As many senders as the backend agent keeps connections to one host, so
  // that a busy queue finds a kept connection for every sender.
  std::size_t senders = 3;
  // A queue that grows past these means the backend is unreachable for long;
  // the page is told at once instead of memory growing without end. A chunk
  // is a few seconds of audio (tens to hundreds of KiB).
  std::size_t max_queued = 512;
  std::size_t max_queued_bytes = 128u * 1024 * 1024;
};

class TranscriptChunkSender {
 public:
  // Receives each result payload, on a sender thread.
  using Emit = std::function<void(const Json& payload)>;

  // `forwarder` must outlive the sender. No thread starts before the first
  // chunk.
  TranscriptChunkSender(const BackendForwarder& forwarder, Emit emit, ChunkSenderOptions options = {});
  // Cancels what is in flight, drops what is queued, joins the senders.
  ~TranscriptChunkSender();
  TranscriptChunkSender(const TranscriptChunkSender&) = delete;
  TranscriptChunkSender& operator=(const TranscriptChunkSender&) = delete;

  // Queues the chunk and returns at once. Fails, taking nothing, when the
  // queue is full or no sender thread can be had.
  Status enqueue(TranscriptChunk chunk);

  // The most chunks that were being sent at one time so far.
  std::size_t most_in_flight() const { return most_in_flight_.load(); }

 private:
  void run(std::stop_token stop);

  const BackendForwarder& forwarder_;
  Emit emit_;
  const ChunkSenderOptions options_;
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::size_t> most_in_flight_{0};

  // A plain mutex: senders wait on it with a condition variable; nothing
  // that can throw runs while it is held except queue growth, which leaves
  // the queue as it was.
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<TranscriptChunk> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;       // guarded by mutex_
  std::size_t idle_ = 0;               // guarded by mutex_: senders waiting for a chunk
  // Last: stopped and joined before anything they use goes away.
  std::vector<OwnedThread<void>> senders_;  // guarded by mutex_
};

}  // namespace zuvor::transfer
