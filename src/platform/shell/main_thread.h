// Posting work to the main thread, the thread that runs the shell's loop and
// owns every window.
#pragma once

#include <functional>

#include "support/result.h"

namespace zuvor::shell {

using MainTask = std::move_only_function<void()>;

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Any thread. Queues the task behind the ones already queued; tasks run
  // one at a time in that order. Once the loop has stopped taking tasks the
  // answer is an error and the task is destroyed unrun.
  virtual Status post(MainTask task) = 0;
  // Whether the calling thread is the main thread.
  virtual bool is_current() const = 0;
};

}  // namespace zuvor::shell
