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
//   {"id": …, "answer": "bytes", "size": <n>, "base64": "<base64>"} (also a body
//                                 that came through a pipe, read to its end)
//   {"id": …, "answer": "file", "size": <n>}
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
#include <vector>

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
    case shell::InvokeAnswer::Kind::file:
      line["answer"] = "file";
      line["size"] = answer.file.size_bytes;
      break;
    case shell::InvokeAnswer::Kind::stream:
      // Read whole beforehand (read_whole): what the page would get.
      line["answer"] = "error";
      line["error"] = "driver: a raw answer that was not read";
      break;
  }
  return line;
}

// A raw answer whose bytes still arrive, read to its end as the page would:
// its bytes, or the text its body failed with.
shell::InvokeAnswer read_whole(shell::InvokeAnswer answer) {
  if (answer.kind != shell::InvokeAnswer::Kind::stream) return answer;
  shell::Bytes bytes;
  std::uint8_t piece[64 * 1024];
  for (;;) {
    const auto got = answer.stream.read_blocking(piece, sizeof piece);
    if (got.status == shell::BodyPipeReader::Status::end) break;
    if (got.status == shell::BodyPipeReader::Status::failed) {
      return shell::InvokeAnswer::of_error(answer.stream.failure());
    }
    bytes.insert(bytes.end(), piece, piece + got.count);
  }
  return shell::InvokeAnswer::of_bytes(std::move(bytes), std::move(answer.headers));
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
  // A raw answer that still arrives is read on a thread of its own: the
  // thread that answered writes the rest of it, and waits while nobody reads.
  std::mutex readers_mutex;
  std::vector<std::thread> readers;  // guarded by readers_mutex; joined at the end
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
      dispatcher.invoke(std::move(*request),
                        shell::InvokeResponder([&out, &readers_mutex, &readers, id](shell::InvokeAnswer answer) {
                          if (answer.kind != shell::InvokeAnswer::Kind::stream)
                            return out.line(answer_line(id, answer));
                          std::lock_guard lock(readers_mutex);
                          readers.emplace_back([&out, id, answer = std::move(answer)]() mutable {
                            out.line(answer_line(id, read_whole(std::move(answer))));
                          });
                        }));
    }
  }  // waits for the pending answers
  for (std::thread& reader : readers) reader.join();
  return 0;
}
