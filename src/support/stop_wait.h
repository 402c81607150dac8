// A wait that a stop request ends early: the backoffs, pauses and periods
// of threads that must leave at once when their owner stops them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zuvor {

// Waits `period` unless `stop` is requested first; true when the whole
// period passed.
inline bool wait_unless_stopped(std::chrono::milliseconds period, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zuvor
