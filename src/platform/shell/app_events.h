// Native listeners of the events that pages send with "__event_emit": the
// application's code hears what a page reports (the camera overlay's
// "zuvor:camera-overlay:stream-ready") without a page of its own.
//
// Any thread may add or remove a listener. The shell delivers on the main
// thread, right after it has handed the event on to the pages, so a listener
// must not wait for the main thread; it only records or forwards. The lock
// is taken alone and never held while a listener runs, so a listener that a
// delivery has already copied may run once after its removal: whatever it
// forwards to must cope with a receiver that has gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zuvor::shell {

using AppEventListener = std::function<void(const Json& payload)>;

class AppEventListeners {
 public:
  // The id that unlisten takes back; never 0.
  std::uint64_t listen(std::string event, AppEventListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, Entry{std::move(event), std::move(listener)});
    return id;
  }

  // An id that is not listening is ignored.
  void unlisten(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
  }

  // Calls every listener of `event`, in the order they were added.
  void deliver(std::string_view event, const Json& payload) {
    std::vector<AppEventListener> matching;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [id, entry] : listeners_) {
        if (entry.event == event) matching.push_back(entry.listener);
      }
    }
    for (const auto& listener : matching) listener(payload);
  }

  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_.size();
  }

 private:
  struct Entry {
    std::string event;
    AppEventListener listener;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> listeners_;  // guarded by mutex_; ids grow, so map order is insertion order
  std::uint64_t next_id_ = 1;                 // guarded by mutex_
};

}  // namespace zuvor::shell
