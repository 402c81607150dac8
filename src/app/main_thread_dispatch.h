// Window work from another thread: run_on_main_thread_blocking posts a
// closure to the main thread and waits for its result.
//
// The caller keeps the receiving end of a one-message channel; the posted
// task owns the sending end. When the task runs, the closure's result goes
// back through the channel. When the task is destroyed without running (the
// application is exiting), the sending end closes and the caller gets
// "main thread dropped sender: receiving on a closed channel". There is no
// time limit.
//
// Never call it on the main thread: the main thread would wait for a task
// only it can run. Such a call answers an error at once instead.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/shell/main_thread.h"
#include "support/result.h"

namespace zuvor::app {

namespace detail {

template <class T>
class OneShot {
 public:
  void send(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_ || closed_) return;
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The value, or nothing when the sender closed without one.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return value_.has_value() || closed_; });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

// The sending end: closes the channel when destroyed, sent or not.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<OneShot<T>> channel) : channel_(std::move(channel)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (channel_) channel_->close();
  }
  void send(T value) { channel_->send(std::move(value)); }

 private:
  std::shared_ptr<OneShot<T>> channel_;
};

// std::optional cannot hold void.
struct Unit {};

}  // namespace detail

inline constexpr std::string_view kMainThreadReentryError =
    "run_on_main_thread: called on the main thread, which would wait for itself";

template <class Work, class T = std::invoke_result_t<Work>>
Result<T> run_on_main_thread_blocking(shell::MainThread& main, Work work) {
  if (main.is_current()) return fail(std::string(kMainThreadReentryError));
  using Slot = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;
  auto channel = std::make_shared<detail::OneShot<Slot>>();
  detail::Sender<Slot> sender(channel);
  Status posted = main.post([work = std::move(work), sender = std::move(sender)]() mutable {
    if constexpr (std::is_void_v<T>) {
      work();
      sender.send(detail::Unit{});
    } else {
      sender.send(work());
    }
  });
  if (!posted) return fail("run_on_main_thread", posted.error());
  std::optional<Slot> value = channel->receive();
  if (!value) return fail("main thread dropped sender", "receiving on a closed channel");
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

}  // namespace zuvor::app
