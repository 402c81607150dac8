#include "platform/reporting/ingest_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace zuvor::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the serving loop looks at its stop flag and due answers.
constexpr int kPollInterval_ms = 10;

struct Connection {
  int fd;
  std::string received;
  bool complete = false;
  std::optional<SteadyClock::time_point> answer_at;  // empty: never
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// A complete request out of the bytes so far, or nothing yet.
std::optional<ReceivedRequest> parse_request(const std::string& bytes) {
  auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  ReceivedRequest request;
  std::string_view head(bytes.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto second_space = request_line.find(' ', first_space + 1);
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::size_t length = 0;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, line_end == std::string_view::npos ? head.size() - start : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (same_name(name, "content-length")) length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  std::size_t body_start = head_end + 4;
  if (bytes.size() < body_start + length) return std::nullopt;
  request.body = bytes.substr(body_start, length);
  return request;
}

void send_answer(int fd) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  std::size_t done = 0;
  while (done < kAnswer.size()) {
    ssize_t wrote = ::send(fd, kAnswer.data() + done, kAnswer.size() - done, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

IngestReceiver::IngestReceiver() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("ingest receiver: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("ingest receiver: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = OwnedThread<void>([this](std::stop_token stop) { serve(std::move(stop)); });
}

IngestReceiver::~IngestReceiver() {
  thread_.request_stop();
  static_cast<void>(thread_.join());
  ::close(listen_fd_);
}

std::string IngestReceiver::dsn() const {
  return "http://" + std::string(kPublicKey) + "@127.0.0.1:" + std::to_string(port_) + "/" + std::string(kProjectId);
}

void IngestReceiver::answer(AnswerMode mode, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  delay_ = delay;
}

std::vector<ReceivedRequest> IngestReceiver::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool IngestReceiver::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void IngestReceiver::serve(std::stop_token stop) {
  std::vector<Connection> connections;
  while (!stop.stop_requested()) {
    std::vector<pollfd> watched;
    watched.push_back(pollfd{listen_fd_, POLLIN, 0});
    for (const Connection& connection : connections) watched.push_back(pollfd{connection.fd, POLLIN, 0});
    ::poll(watched.data(), watched.size(), kPollInterval_ms);

    // Only the connections that were polled have a result this round.
    std::size_t polled = connections.size();
    if ((watched[0].revents & POLLIN) != 0) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections.push_back(Connection{fd, {}, false, std::nullopt});
    }
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& connection = connections[i];
      if ((watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        ::close(connection.fd);
        connection.fd = -1;
        continue;
      }
      connection.received.append(buffer, static_cast<std::size_t>(got));
      if (connection.complete) continue;
      std::optional<ReceivedRequest> request = parse_request(connection.received);
      if (!request) continue;
      connection.complete = true;
      std::lock_guard<std::mutex> lock(mutex_);
      if (mode_ != AnswerMode::never) connection.answer_at = SteadyClock::now() + delay_;
      requests_.push_back(std::move(*request));
      arrived_.notify_all();
    }
    auto now = SteadyClock::now();
    for (Connection& connection : connections) {
      if (connection.fd < 0 || !connection.answer_at || *connection.answer_at > now) continue;
      send_answer(connection.fd);
      ::close(connection.fd);
      connection.fd = -1;
    }
    std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
  }
  for (const Connection& connection : connections) ::close(connection.fd);
}

Result<ParsedEnvelope> parse_envelope(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    auto end = body.find('\n');
    if (end == std::string_view::npos) return fail("envelope", "last line has no line feed");
    lines.push_back(body.substr(0, end));
    body.remove_prefix(end + 1);
  }
  if (lines.size() != 3) return fail("envelope", std::to_string(lines.size()) + " lines instead of 3");
  ParsedEnvelope envelope;
  auto header = parse_json(lines[0]);
  if (!header) return fail("envelope header", header.error());
  auto item = parse_json(lines[1]);
  if (!item) return fail("item header", item.error());
  auto event = parse_json(lines[2]);
  if (!event) return fail("event", event.error());
  envelope.header = std::move(*header);
  envelope.item = std::move(*item);
  envelope.event = std::move(*event);
  envelope.payload_line = std::string(lines[2]);
  return envelope;
}

std::vector<Json> received_events(const IngestReceiver& receiver) {
  std::vector<Json> events;
  for (const ReceivedRequest& request : receiver.requests()) {
    auto envelope = parse_envelope(request.body);
    if (!envelope) {
      ADD_FAILURE() << envelope.error() << "\n" << request.body;
      continue;
    }
    events.push_back(std::move(envelope->event));
  }
  return events;
}

}  // namespace zuvor::testing
