// The recording audio queue: mixed PCM from the audio thread to the writer
// side (frame handler and frame-repeat pump). It bounds memory by dropping
// the oldest whole chunks when the writer falls behind, and keeps the writer
// side's timing so that the one report of a recording's first drop says why.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/poison.h"
#include "telemetry/telemetry.h"

namespace zuvor::audio_mix {

using AudioClock = std::chrono::steady_clock;

enum class AudioDrainPath : std::uint8_t { frame = 0, pump = 1, paused = 2, pre_roll = 3, stop = 4 };
enum class WriterCallKind : std::uint8_t { video = 0, repeat_video = 1, audio = 2 };

// "frame", "pump", "paused", "pre_roll", "stop".
std::string_view drain_path_name(AudioDrainPath path);
// "video", "repeat_video", "audio".
std::string_view writer_call_name(WriterCallKind kind);

// 10 s of 48 kHz stereo 16-bit audio: enough to ride out a slow encoder
// without letting a stalled writer eat memory.
inline constexpr std::uint64_t kAudioQueueLimit_bytes = 1'920'000;
// 48 kHz stereo 16-bit until the mixer tells the real rate.
inline constexpr std::uint64_t kDefaultAudio_bytes_per_s = 192'000;
// A writer call or a pump lock wait this long is worth noting in a report.
inline constexpr auto kSlowWriterCall_ms = std::chrono::milliseconds(250);

inline constexpr std::string_view kAudioDroppedTag = "windows_audio_dropped";
inline constexpr std::string_view kQueueDropMessage =
    "audio discarded under backpressure (encoder queue full); this recording's audio may be incomplete";

// Each recording reports its first queue drop and its first mixer drop once.
// The session start clears both.
inline std::atomic<bool> queue_drop_reported{false};
inline std::atomic<bool> mixer_drop_reported{false};

// The queue's state; every field is guarded by the queue's lock.
struct AudioQueueState {
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t queued_bytes = 0;
  std::uint64_t limit_bytes = kAudioQueueLimit_bytes;
  std::uint64_t bytes_per_second = kDefaultAudio_bytes_per_s;
  std::uint64_t dropped_bytes = 0;
  AudioClock::time_point created_at{};
  std::uint64_t frames = 0;
  std::optional<AudioClock::time_point> first_frame_at;
  std::optional<AudioClock::time_point> last_frame_at;
  std::optional<AudioClock::time_point> last_drain_at;
  AudioDrainPath last_drain_path = AudioDrainPath::frame;
  std::uint64_t last_drain_bytes = 0;
  WriterCallKind in_flight_call = WriterCallKind::video;
  std::optional<AudioClock::time_point> in_flight_since;
  std::uint64_t video_writes = 0;
  std::uint64_t repeat_writes = 0;
  std::uint64_t audio_writes = 0;
  AudioClock::duration max_video_write{};
  AudioClock::duration max_repeat_write{};
  AudioClock::duration max_audio_write{};
  std::uint64_t slow_calls = 0;
  std::uint64_t pump_lock_busy = 0;
  AudioClock::duration max_pump_lock_wait{};
};

// A snapshot of the queue, durations in whole milliseconds.
struct AudioQueueStats {
  std::uint64_t queued_ms = 0;
  std::uint64_t queue_limit_ms = 0;
  std::uint64_t dropped_ms = 0;
  std::uint64_t audio_running_ms = 0;
  std::uint64_t frames = 0;
  std::uint64_t max_video_write_ms = 0;
  std::uint64_t max_repeat_write_ms = 0;
  std::uint64_t max_audio_write_ms = 0;
  std::uint64_t audio_writes = 0;
  std::uint64_t slow_calls = 0;
  std::uint64_t pump_lock_busy = 0;
  std::uint64_t max_pump_lock_wait_ms = 0;
  std::optional<AudioDrainPath> last_drain_path;  // with the next two, only after a drain
  std::optional<std::uint64_t> since_last_drain_ms;
  std::optional<std::uint64_t> last_drain_ms;
  std::optional<std::uint64_t> since_first_frame_ms;  // with the next, only after a frame
  std::optional<std::uint64_t> since_last_frame_ms;
  std::optional<WriterCallKind> in_flight_call;  // with the next, only during a writer call
  std::optional<std::uint64_t> in_flight_ms;
};

// The queue-side step of a push, lock held: appends the chunk, first dropping
// the oldest whole chunks while it would not fit. True when something was
// dropped. An empty chunk changes nothing.
bool queue_push_chunk(AudioQueueState& state, std::vector<std::uint8_t> chunk);

AudioQueueStats queue_stats_snapshot(const AudioQueueState& state, AudioClock::time_point now);
telemetry::ExtraData audio_queue_stats_json(const AudioQueueStats& stats);

class RecordingAudioQueue {
 public:
  RecordingAudioQueue();

  // From the mixer thread. A drop is reported once per recording.
  void push(std::vector<std::uint8_t> chunk);
  // Everything queued, in one contiguous buffer (empty when poisoned).
  std::vector<std::uint8_t> drain(AudioDrainPath path);
  // Zero leaves the rate unchanged.
  void set_bytes_per_second(std::uint64_t value);
  void note_capture_frame(AudioClock::time_point now);
  void begin_writer_call(WriterCallKind kind);
  void end_writer_call(WriterCallKind kind);
  void note_pump_lock_wait(AudioClock::time_point woke_at, bool acquired);

  // A snapshot at `now` (none when the lock is poisoned).
  std::optional<AudioQueueStats> stats(AudioClock::time_point now);
  // The lock itself, for tests and for the rare caller that needs several
  // fields at one instant.
  PoisonMutex<AudioQueueState>& state() { return state_; }

 private:
  PoisonMutex<AudioQueueState> state_;
};

// The operations under their system-wide names.
inline void push_recording_audio(RecordingAudioQueue& queue, std::vector<std::uint8_t> chunk) {
  queue.push(std::move(chunk));
}
inline std::vector<std::uint8_t> drain_recording_audio(RecordingAudioQueue& queue, AudioDrainPath path) {
  return queue.drain(path);
}
inline void set_audio_bytes_per_second(RecordingAudioQueue& queue, std::uint64_t value) {
  queue.set_bytes_per_second(value);
}

}  // namespace zuvor::audio_mix
