/*
 * Passes descriptors through a mutex-guarded queue to one thread that closes them in arrival
 * order. The first descriptor starts that thread. It returns only when it is stopping and the
 * queue is empty, so whatever is left at exit is still closed.
 */
#include "video/deferred_close.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/owned_thread.h"

namespace zuvor::video {
namespace {

class Closer {
 public:
  ~Closer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) (void)thread_.join();
  }

  void add(UniqueFd fd) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fd));
      if (!thread_.joinable()) thread_ = OwnedThread<>([this] { run(); });
    }
    wake_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !closing_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      UniqueFd fd = std::move(queue_.front());
      queue_.pop_front();
      // Set before the lock is dropped, so wait_idle does not take an empty queue for idle while
      // the popped descriptor is still being closed.
      closing_ = true;
      lock.unlock();
      fd.reset();
      lock.lock();
      closing_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<UniqueFd> queue_;
  bool closing_ = false;
  bool stopping_ = false;
  OwnedThread<> thread_;
};

Closer& closer() {
  static Closer instance;
  return instance;
}

}  // namespace

void close_later(UniqueFd fd) {
  if (fd.valid()) closer().add(std::move(fd));
}

void wait_for_deferred_closes() { closer().wait_idle(); }

}  // namespace zuvor::video
