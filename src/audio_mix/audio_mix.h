// The parts of audio capture and mixing that no device is needed for, shared
// by the screen recorder's audio thread and the audio-only recorder:
//
// - the per-source buffer that a stream's callback fills and the mixer empties;
// - conversion of device samples to signed 16-bit and the nearest-sample
//   resampling and channel mapping into the mix format;
// - the pending FIFOs, the mixing rule and the mixing clock;
// - the choice of a device by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/poison.h"

namespace zuvor::audio_mix {

// A chunk of signed 16-bit samples, already in the mix format.
using SampleChunk = std::vector<std::int16_t>;

// At most this many chunks (2.56 s of 10 ms fragments) wait in a source
// buffer; a stalled mixer then loses the oldest instead of growing memory.
inline constexpr std::size_t kSourceBufferMaxChunks = 256;
// A pending FIFO holds at most 5 s of 48 kHz stereo.
inline constexpr std::size_t kPendingMaxSamples = 480'000;
// How far the mixing clock runs behind real time, so that devices with a
// late or jittery delivery are still mixed in time.
inline constexpr auto kMixLag_ms = std::chrono::milliseconds(150);
// The mixing threads wake this often.
inline constexpr auto kMixTick_ms = std::chrono::milliseconds(10);
// The most frames mixed and written in one piece (4,096 bytes of stereo).
inline constexpr std::uint64_t kMaxMixFrames = 1024;

// Shared between one stream's data callback and the mixing thread.
struct AudioSourceBuffer {
  PoisonMutex<std::deque<SampleChunk>> chunks;
};

// Conversions of one sample to signed 16-bit.
std::int16_t sample_from_u16(std::uint16_t value);  // top bit flipped
std::int16_t sample_from_f32(float value);          // clamped, x 32,767, rounded half away from zero

// Converts one delivered buffer to `out_channels` at `out_rate` by taking the
// nearest earlier input frame (no filter) and appends it to the buffer,
// dropping the oldest chunks while 256 are held. A poisoned buffer drops the
// samples.
void resample_into_source_queue(AudioSourceBuffer& buffer, std::span<const std::int16_t> samples, std::uint32_t in_rate,
                                std::uint16_t in_channels, std::uint32_t out_rate, std::uint16_t out_channels);
// The conversion alone (what resample_into_source_queue appends).
SampleChunk resample_chunk(std::span<const std::int16_t> samples, std::uint32_t in_rate, std::uint16_t in_channels,
                           std::uint32_t out_rate, std::uint16_t out_channels);

// Every chunk held, oldest first (none when the lock is poisoned).
std::vector<SampleChunk> take_source_chunks(AudioSourceBuffer& buffer);

// One output sample per source per output sample: the sum of the sources
// that still have a sample, divided by the square root of their count,
// rounded half away from zero and clamped; 0 when none has one.
std::vector<std::int16_t> mix_remaining_sources(std::span<std::deque<std::int16_t>> pending, std::size_t frames,
                                                std::uint16_t channels);
// Little-endian bytes of the samples.
std::vector<std::uint8_t> samples_to_le_bytes(std::span<const std::int16_t> samples);

// The pending FIFOs of a mixing thread, one per source in source order.
class PendingSources {
 public:
  explicit PendingSources(std::size_t sources) : fifos_(sources) {}

  // Appends samples to one source's FIFO, dropping its oldest samples above
  // 480,000. True when something was dropped.
  bool append(std::size_t source, std::span<const std::int16_t> samples);
  // Takes every chunk of each buffer (in source order) into the FIFOs. True
  // when the cap dropped samples.
  bool intake(std::span<const std::shared_ptr<AudioSourceBuffer>> buffers);
  // Whether some FIFO holds one whole frame.
  bool has_frame(std::uint16_t channels) const;
  // The largest FIFO, rounded down to whole frames, in frames.
  std::size_t tail_frames(std::uint16_t channels) const;
  std::vector<std::int16_t> mix(std::size_t frames, std::uint16_t channels) {
    return mix_remaining_sources(fifos_, frames, channels);
  }
  std::span<std::deque<std::int16_t>> fifos() { return fifos_; }

 private:
  std::vector<std::deque<std::int16_t>> fifos_;
};

// The mixing clock: once started, frames fall due at `sample_rate` a second,
// 150 ms behind it; more than 2 s due restarts it.
class MixClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MixClock(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}

  bool running() const { return start_.has_value(); }
  void start(Clock::time_point now) {
    start_ = now;
    emitted_ = 0;
  }
  // Back to not started (a paused recorder).
  void reset() {
    start_.reset();
    emitted_ = 0;
  }
  // Frames due at `now`. Restarts the clock and answers 0 when the mixer has
  // fallen more than 2 s behind. 0 while not started.
  std::uint64_t due(Clock::time_point now);
  void note_emitted(std::uint64_t frames) { emitted_ += frames; }
  std::uint64_t emitted() const { return emitted_; }

 private:
  std::uint32_t sample_rate_;
  std::optional<Clock::time_point> start_;
  std::uint64_t emitted_ = 0;
};

// The name chosen among `names`: the requested one when listed, else the
// default when listed, else the first; none for an empty list. Exact, case-
// sensitive comparison.
std::optional<std::string> pick_device_name(const std::optional<std::string>& requested,
                                            const std::optional<std::string>& default_name,
                                            std::span<const std::string> names);

template <class DeviceT>
std::vector<std::string> collect_device_names(std::span<const std::pair<std::string, DeviceT>> devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& [name, device] : devices) names.push_back(name);
  return names;
}

}  // namespace zuvor::audio_mix
