// A recording engine of the test's own for the quit flow: which recordings
// are active, the saves in flight, and stops that can fail, throw or wait
// until the test lets them go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/quit_flow.h"

namespace zuvor::app::testing {

class FakeEngine {
 public:
  std::atomic<bool> video{false};
  std::atomic<bool> audio{false};
  std::atomic<std::uint64_t> saves{0};
  // What a stop answers, and whether it throws instead.
  Status stop_result;
  bool stop_throws = false;
  // A stop waits for release() when this is set.
  bool stop_waits = false;
  // A stop leaves its recording active (a stop that did not take).
  bool stop_keeps_recording = false;

  // The stops so far: "video" or "audio".
  std::vector<std::string> stops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }
  // Waits until `count` stops have begun.
  bool wait_for_stops(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stops_.size() >= count; });
  }
  // Waits until the saves in flight have been looked at `count` times.
  bool wait_for_save_reads(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return save_reads_ >= count; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  RecordingEngine engine() {
    RecordingEngine e;
    e.is_video_recording = [this] { return video.load(); };
    e.is_audio_only_recording = [this] { return audio.load(); };
    e.saves_in_flight = [this] {
      std::uint64_t value = saves.load();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++save_reads_;
      }
      changed_.notify_all();
      return value;
    };
    e.stop_video_recording = [this] { return stop("video", video); };
    e.stop_audio_only_recording = [this] { return stop("audio", audio); };
    return e;
  }

 private:
  Status stop(const char* kind, std::atomic<bool>& active) {
    std::unique_lock<std::mutex> lock(mutex_);
    stops_.push_back(kind);
    changed_.notify_all();
    if (stop_waits) changed_.wait(lock, [&] { return released_; });
    if (stop_throws) throw std::runtime_error("the stop crashed");
    if (!stop_keeps_recording) active.store(false);
    return stop_result;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> stops_;  // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
  std::size_t save_reads_ = 0;      // guarded by mutex_
};

}  // namespace zuvor::app::testing
