// What travels between a page and the native command dispatcher.
//
// The shell turns every page-side call into one InvokeRequest and hands it,
// with a responder, to the dispatcher hook the application installs. The
// dispatcher may answer from any thread; the shell carries the answer to the
// main thread and gives it to the page exactly once.
//
// On the wire (the page's side, WebKitGTK):
//   POST zuvor://localhost/ipc/<command, percent-encoded>
//     Content-Type: application/json         body = the arguments as JSON text
//                                            (an empty body means {})
//     Content-Type: application/octet-stream body = raw bytes
//     x-zuvor-* headers                      passed to the command unchanged
//   answer 200 application/json         -> a JSON value
//   answer 200 application/octet-stream -> raw bytes, with the command's own
//                                          x-zuvor-* answer headers beside them
//                                          (a body still arriving fails its
//                                          read when it breaks off)
//   answer 400 text/plain;charset=utf-8 -> the command's error text
//   answer 403 text/plain;charset=utf-8 -> refused: the page is not ours
// Events reach a page through the script the shell injects at document start:
//   window.__zuvorNative = { label, subscribe(fn(event, payload)) -> unsubscribe,
//                            deliver(event, payload) }
// and the shell calls window.__zuvorNative.deliver(event, payload) in it.
// A page emits to other windows with the command "__event_emit" and the
// arguments {event, payload, target (a window label, or null for all)}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/shell/body_pipe.h"
#include "support/file_io.h"
#include "support/json.h"

namespace zuvor::shell {

using Bytes = std::vector<std::uint8_t>;

// A JSON argument object, or a raw body.
using InvokeBody = std::variant<Json, Bytes>;

struct InvokeRequest {
  std::string window_label;  // label of the window whose page called
  std::string command;       // the command name, decoded
  InvokeBody body;
  // Request headers whose names begin "x-zuvor-", names in lower case.
  std::map<std::string, std::string> headers;
};

// Headers a raw answer carries beside its bytes, named "x-zuvor-*", values
// of tab and visible ASCII only (what a header can hold).
using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

// A command's answer: JSON, raw bytes, an error text, the content of an
// open file, which reaches the page as raw bytes read from the file while
// the page takes them in, or raw bytes that still arrive through a pipe.
struct InvokeAnswer {
  enum class Kind { json, bytes, error, file, stream };
  Kind kind = Kind::json;
  Json json;
  Bytes bytes;
  std::string error;
  OpenedFile file;
  BodyPipeReader stream;
  // For a stream: its length when known ahead (the page is told it).
  std::optional<std::uint64_t> stream_length;
  // For the raw kinds (bytes, file, stream): what the command tells beside
  // them.
  AnswerHeaders headers;

  static InvokeAnswer of_json(Json value) {
    InvokeAnswer a;
    a.kind = Kind::json;
    a.json = std::move(value);
    return a;
  }
  static InvokeAnswer of_bytes(Bytes value, AnswerHeaders headers = {}) {
    InvokeAnswer a;
    a.kind = Kind::bytes;
    a.bytes = std::move(value);
    a.headers = std::move(headers);
    return a;
  }
  static InvokeAnswer of_file(OpenedFile value) {
    InvokeAnswer a;
    a.kind = Kind::file;
    a.file = std::move(value);
    return a;
  }
  static InvokeAnswer of_stream(BodyPipeReader reader, std::optional<std::uint64_t> length,
                                AnswerHeaders headers = {}) {
    InvokeAnswer a;
    a.kind = Kind::stream;
    a.stream = std::move(reader);
    a.stream_length = length;
    a.headers = std::move(headers);
    return a;
  }
  static InvokeAnswer of_error(std::string text) {
    InvokeAnswer a;
    a.kind = Kind::error;
    a.error = std::move(text);
    return a;
  }
};

// Answers one request exactly once. Move-only; callable from any thread. A
// responder dropped without answering answers "command dropped without an
// answer", so a page never waits for ever.
class InvokeResponder {
 public:
  using Deliver = std::function<void(InvokeAnswer)>;

  InvokeResponder() = default;
  explicit InvokeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
  InvokeResponder(InvokeResponder&& other) noexcept : deliver_(std::move(other.deliver_)) { other.deliver_ = nullptr; }
  InvokeResponder& operator=(InvokeResponder&& other) noexcept {
    if (this != &other) {
      drop();
      deliver_ = std::move(other.deliver_);
      other.deliver_ = nullptr;
    }
    return *this;
  }
  InvokeResponder(const InvokeResponder&) = delete;
  InvokeResponder& operator=(const InvokeResponder&) = delete;
  ~InvokeResponder() { drop(); }

  void answer(InvokeAnswer answer) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(answer));
  }
  void json(Json value) { answer(InvokeAnswer::of_json(std::move(value))); }
  void bytes(Bytes value) { answer(InvokeAnswer::of_bytes(std::move(value))); }
  void file(OpenedFile value) { answer(InvokeAnswer::of_file(std::move(value))); }
  void error(std::string text) { answer(InvokeAnswer::of_error(std::move(text))); }
  bool answered() const { return !deliver_; }

 private:
  void drop() {
    if (deliver_) answer(InvokeAnswer::of_error("command dropped without an answer"));
  }
  Deliver deliver_;
};

// The dispatcher hook: called on the main thread for every request.
using InvokeHandler = std::function<void(InvokeRequest, InvokeResponder)>;

// Events from native code to the pages. Callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window's page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // To the page of the window with this label only (nothing when none).
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

}  // namespace zuvor::shell
