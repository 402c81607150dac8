// What the upload tests share: files of a known pattern, a progress sink that
// keeps its events, and upload timing with recorded waits instead of sleeps.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/storage_upload.h"

namespace zuvor::testing {

// A file of `size` bytes whose every 8-byte word differs from its
// neighbours, so that a byte stored at the wrong offset changes the digest.
inline std::filesystem::path write_pattern_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t word = 0x9E3779B97F4A7C15ULL;
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& value : block) {
      word ^= word << 13;
      word ^= word >> 7;
      word ^= word << 17;
      value = word;
    }
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

class RecordedEvents {
 public:
  struct Stamped {
    transfer::UploadProgressEvent event;
    std::chrono::steady_clock::time_point at;
  };

  transfer::ProgressSink sink() {
    return [this](const transfer::UploadProgressEvent& event) {
      std::function<void(const transfer::UploadProgressEvent&)> hook;
      {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::chrono::steady_clock::now()});
        hook = hook_;
      }
      if (hook) hook(event);
    };
  }
  void on_event(std::function<void(const transfer::UploadProgressEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<transfer::UploadProgressEvent> all() const {
    std::lock_guard lock(mutex_);
    std::vector<transfer::UploadProgressEvent> events;
    for (const auto& stamped : events_) events.push_back(stamped.event);
    return events;
  }
  std::vector<Stamped> stamped() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Stamped> events_;
  std::function<void(const transfer::UploadProgressEvent&)> hook_;
};

// The upload rules with short timeouts where a test sets them, waits that
// are recorded and not slept, and a wall clock on a whole second (no
// jitter).
class FastTiming {
 public:
  std::optional<std::chrono::milliseconds> send_timeout;
  std::optional<std::chrono::milliseconds> receive_timeout;
  // A progress clock that moves 200 ms at every look: every read sends an
  // event.
  bool event_every_read = false;

  transfer::UploadTiming timing() {
    transfer::UploadTiming timing;
    timing.settings = [this](std::uint64_t bytes) {
      auto settings = transfer::upload_client_settings(bytes);
      if (send_timeout) settings.send_timeout = *send_timeout;
      if (receive_timeout) settings.receive_timeout = *receive_timeout;
      return settings;
    };
    timing.sleep = [this](std::chrono::milliseconds wait, std::stop_token) {
      std::lock_guard lock(state_->mutex);
      state_->waits.push_back(wait.count());
    };
    timing.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
    if (event_every_read) {
      timing.steady_clock = [state = state_] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(200 * state->ticks.fetch_add(1)));
      };
    }
    return timing;
  }
  std::vector<std::int64_t> waits_ms() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->waits.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::int64_t> waits;
    std::atomic<std::int64_t> ticks{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zuvor::testing
