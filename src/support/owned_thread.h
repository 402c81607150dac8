// A thread that belongs to the object that started it.
//
// Long-running work gets a stop flag and is joined by its owner; nothing runs
// detached. An exception escaping the thread's function is not lost and does
// not end the process: join() hands it back as the thread's "panicked"
// outcome with the exception's text. It is still a crash of that thread, so
// it is also passed, on the thread and at the moment it escapes, to the
// caught-panic observer (support/panic.h), which logs and reports it.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

#include "support/panic.h"

namespace zuvor {

struct Panicked {
  std::string message;
};

template <class T>
using ThreadOutcome = std::expected<T, Panicked>;

// The text of the exception being handled, for reports.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "<non-string panic payload>";
  }
}

template <class T = void>
class OwnedThread {
 public:
  OwnedThread() = default;

  // Starts fn(stop_token), or fn() when it takes no token, on a new thread. Throws std::system_error when the
  // system refuses a thread, like std::thread.
  template <class Fn>
  explicit OwnedThread(Fn&& fn) {
    std::packaged_task<T(std::stop_token)> task([f = std::forward<Fn>(fn)](std::stop_token stop) mutable -> T {
      try {
        if constexpr (std::is_invocable_v<std::decay_t<Fn>&, std::stop_token>) {
          return f(std::move(stop));
        } else {
          return f();
        }
      } catch (...) {
        notify_caught_panic("owned thread");
        throw;
      }
    });
    result_ = task.get_future();
    thread_ = std::jthread(std::move(task));
  }

  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      stop_and_join();
      thread_ = std::move(other.thread_);
      result_ = std::move(other.result_);
    }
    return *this;
  }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // An owner that forgot to join still stops and joins; the outcome is dropped.
  ~OwnedThread() { stop_and_join(); }

  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  std::stop_token stop_token() const { return thread_.get_stop_token(); }

  // Waits for the thread and returns what its function returned, or the text
  // of the exception that escaped it. Call once.
  ThreadOutcome<T> join() {
    if (thread_.joinable()) thread_.join();
    if (!result_.valid()) return std::unexpected(Panicked{"thread was not started"});
    try {
      if constexpr (std::is_void_v<T>) {
        result_.get();
        return {};
      } else {
        return result_.get();
      }
    } catch (...) {
      return std::unexpected(Panicked{current_exception_text()});
    }
  }

 private:
  void stop_and_join() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  std::jthread thread_;
  std::future<T> result_;
};

}  // namespace zuvor
