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
// "file:<size>" or "error:<text>".
inline std::string text_of(const shell::InvokeAnswer& answer) {
  switch (answer.kind) {
    case shell::InvokeAnswer::Kind::json:
      return write_json(answer.json);
    case shell::InvokeAnswer::Kind::bytes:
      return "bytes:" + std::to_string(answer.bytes.size());
    case shell::InvokeAnswer::Kind::file:
      return "file:" + std::to_string(answer.file.size_bytes);
    case shell::InvokeAnswer::Kind::error:
      break;
  }
  return "error:" + answer.error;
}

}  // namespace zuvor::commands::testing
