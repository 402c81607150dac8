// Calls the real dispatcher the way the shell does and waits for the answer,
// with an event sink that keeps what it was given.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "platform/shell/invoke.h"
#include "support/json.h"

namespace zuvor::commands::testing {

struct SentEvent {
  std::string name;
  Json payload;
  std::string target;  // empty: every window
};

class RecordingSink : public shell::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload, {}});
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload, std::string(label)});
  }
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
};

struct Answered {
  shell::InvokeAnswer answer;
  std::thread::id thread;      // where the answer was given
  bool before_return = false;  // answered before the handler returned
};

// Generous: a recording's stop finalizes and remuxes, a screenshot encodes a
// full screen on a loaded machine.
inline constexpr std::chrono::seconds kAnswerTimeout_s{60};

inline Answered call_body(Dispatcher& dispatcher, std::string command, shell::InvokeBody body,
                          std::map<std::string, std::string> headers = {}) {
  auto promise = std::make_shared<std::promise<Answered>>();
  auto future = promise->get_future();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  shell::InvokeResponder responder([promise, returned](shell::InvokeAnswer answer) {
    promise->set_value({std::move(answer), std::this_thread::get_id(), !returned->load()});
  });
  dispatcher.invoke({"main", std::move(command), std::move(body), std::move(headers)}, std::move(responder));
  returned->store(true);
  if (future.wait_for(kAnswerTimeout_s) != std::future_status::ready) {
    return {shell::InvokeAnswer::of_error("test: no answer in time"), {}, false};
  }
  return future.get();
}

inline Answered call(Dispatcher& dispatcher, std::string command, std::string_view json_args = "{}") {
  auto parsed = parse_json(json_args, DuplicateKeys::keep);
  if (!parsed) return {shell::InvokeAnswer::of_error("test: bad JSON " + parsed.error()), {}, false};
  return call_body(dispatcher, std::move(command), shell::InvokeBody(std::move(*parsed)));
}

// The answer as one text for comparisons: the JSON text, "bytes:<size>",
// "file:<size>", "stream" or "error:<text>".
inline std::string text_of(const shell::InvokeAnswer& answer) {
  switch (answer.kind) {
    case shell::InvokeAnswer::Kind::json:
      return write_json(answer.json);
    case shell::InvokeAnswer::Kind::bytes:
      return "bytes:" + std::to_string(answer.bytes.size());
    case shell::InvokeAnswer::Kind::file:
      return "file:" + std::to_string(answer.file.size_bytes);
    case shell::InvokeAnswer::Kind::stream:
      return "stream";
    case shell::InvokeAnswer::Kind::error:
      break;
  }
  return "error:" + answer.error;
}

// What a raw answer's body brings the page: its bytes, and for a body that
// came through a pipe and broke off, the text the read failed with (what
// arrived before stays in `bytes`). Reads a pipe to its end.
struct RawBody {
  std::string bytes;
  std::string failure;
};
inline RawBody raw_body(shell::InvokeAnswer& answer) {
  if (answer.kind == shell::InvokeAnswer::Kind::bytes)
    return {std::string(answer.bytes.begin(), answer.bytes.end()), {}};
  RawBody body;
  if (answer.kind != shell::InvokeAnswer::Kind::stream) return body;
  std::uint8_t piece[64 * 1024];
  for (;;) {
    const auto got = answer.stream.read_blocking(piece, sizeof piece);
    if (got.status == shell::BodyPipeReader::Status::end) break;
    if (got.status == shell::BodyPipeReader::Status::failed) {
      body.failure = answer.stream.failure();
      break;
    }
    body.bytes.append(reinterpret_cast<const char*>(piece), got.count);
  }
  return body;
}

}  // namespace zuvor::commands::testing
