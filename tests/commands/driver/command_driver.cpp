// Runs the real dispatcher without a window, for tests and for checks from
// outside: one JSON request per line on stdin, answers and events as JSON
// lines on stdout. The thread that reads stdin plays the main thread.
//
// A request line:
//   {"id": <any>, "command": "<name>", "args": <JSON>}             JSON payload
//   {"id": <any>, "command": "<name>", "bytes_base64": "<base64>"} raw payload
//   optional: "headers": {"x-zuvor-…": "…"}, "window": "<label>" (default "main")
// A driver line: {"sleep_ms": <n>} waits before reading on.
// Output lines:
//   {"id": …, "answer": "json", "value": <JSON>}
//   {"id": …, "answer": "bytes", "size": <n>, "base64": "<base64>"}
//   {"id": …, "answer": "error", "error": "<text>"}
//   {"event": "<name>", "payload": <JSON>, "target": null or "<label>"}
//   {"driver_error": "<text>"} for a line it could not read
// At the end of stdin it waits for every pending answer, then exits 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "support/json.h"

namespace {

using namespace zuvor;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const shell::Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

Result<shell::Bytes> unbase64(std::string_view text) {
  shell::Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::strchr(kAlphabet, c);
    if (at == nullptr || c == '\0') return fail("bytes_base64", "not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(at - kAlphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// One writer for answers and events, which come from several threads.
class Output {
 public:
  void line(const Json& value) {
    std::string text = write_json(value);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PrintingSink : public shell::EventSink {
 public:
  explicit PrintingSink(Output& out) : out_(out) {}
  void emit(std::string_view event, const Json& payload) override { print(event, payload, Json(nullptr)); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    print(event, payload, Json(std::string(label)));
  }

 private:
  void print(std::string_view event, const Json& payload, Json target) {
    Json line = Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    line["target"] = std::move(target);
    out_.line(line);
  }
  Output& out_;
};

Json answer_line(const Json& id, const shell::InvokeAnswer& answer) {
  Json line = Json::object();
  line["id"] = id;
  switch (answer.kind) {
    case shell::InvokeAnswer::Kind::json:
      line["answer"] = "json";
      line["value"] = answer.json;
      break;
    case shell::InvokeAnswer::Kind::bytes:
      line["answer"] = "bytes";
      line["size"] = answer.bytes.size();
      line["base64"] = base64(answer.bytes);
      break;
    case shell::InvokeAnswer::Kind::error:
      line["answer"] = "error";
      line["error"] = answer.error;
      break;
  }
  return line;
}

Result<shell::InvokeRequest> read_request(const Json& line) {
  shell::InvokeRequest request;
  request.window_label = "main";
  if (auto it = line.find("window"); it != line.end() && it->is_string()) request.window_label = *it;
  auto command = line.find("command");
  if (command == line.end() || !command->is_string()) return fail("request", "no command name");
  request.command = *command;
  if (auto raw = line.find("bytes_base64"); raw != line.end()) {
    if (!raw->is_string()) return fail("bytes_base64", "not a string");
    auto bytes = unbase64(raw->get<std::string>());
    if (!bytes) return fail(bytes.error());
    request.body = std::move(*bytes);
  } else if (auto args = line.find("args"); args != line.end()) {
    request.body = *args;
  } else {
    request.body = Json::object();
  }
  if (auto headers = line.find("headers"); headers != line.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (value.is_string()) request.headers[name] = value.get<std::string>();
    }
  }
  return request;
}

}  // namespace

int main() {
  Output out;
  PrintingSink sink(out);
  {
    commands::Dispatcher dispatcher(sink);
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Argument objects keep a repeated key, as a page's JSON may carry one.
      auto line = parse_json(text, DuplicateKeys::keep);
      if (!line || !line->is_object()) {
        Json error = Json::object();
        error["driver_error"] = line ? std::string("a request is a JSON object") : line.error();
        out.line(error);
        continue;
      }
      if (auto sleep = line->find("sleep_ms"); sleep != line->end() && sleep->is_number_unsigned()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep->get<std::uint64_t>()));
        continue;
      }
      auto request = read_request(*line);
      if (!request) {
        Json error = Json::object();
        error["driver_error"] = request.error();
        out.line(error);
        continue;
      }
      Json id = line->contains("id") ? (*line)["id"] : Json(nullptr);
      dispatcher.invoke(std::move(*request), shell::InvokeResponder([&out, id](shell::InvokeAnswer answer) {
                          out.line(answer_line(id, answer));
                        }));
    }
  }  // waits for the pending answers
  return 0;
}
