// A TCP listener on 127.0.0.1 that counts the connections made to it and
// closes each one at once: the witness that code handed a URL never reached
// out. Closing at once also lets such code fail fast instead of waiting for
// an answer.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/owned_thread.h"
#include "support/unique_fd.h"

namespace zuvor::testing {

class LoopbackListener {
 public:
  // Throws std::runtime_error when no socket can be had.
  LoopbackListener()
      : listen_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!listen_.valid() || !wake_.valid()) throw std::runtime_error("loopback listener: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_.get(), SOMAXCONN) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("loopback listener: bind");
    port_ = ntohs(address.sin_port);
    thread_ = OwnedThread<>([this](std::stop_token stop) { serve(stop); });
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { stop(); }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Stops listening and answers how many connections arrived, those still
  // waiting to be accepted included.
  std::size_t stop_and_count() {
    stop();
    return connections_.load();
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    (void)thread_.join();
    accept_waiting();
  }

  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) accept_waiting();
    }
  }

  void accept_waiting() {
    for (;;) {
      UniqueFd peer(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) return;
      connections_.fetch_add(1);
    }
  }

  UniqueFd listen_;
  UniqueFd wake_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  OwnedThread<> thread_;
};

}  // namespace zuvor::testing
