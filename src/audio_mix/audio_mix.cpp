/*
 * Turns the samples of several audio sources into one signed 16-bit PCM stream. Samples are
 * converted and resampled into a source's locked chunk queue, moved from there into one FIFO per
 * source, mixed frame by frame and written out as bytes. The FIFOs and the clock take no lock, so
 * one thread must own them. The clock does not count output by itself: unless the caller reports
 * emitted frames, the same frames fall due again.
 */
#include "audio_mix/audio_mix.h"

#include <algorithm>
#include <cmath>

#include "support/json.h"

namespace zuvor::audio_mix {

namespace {

// The clamp comes before the cast because converting an out-of-range double to an integer is
// undefined in C++.
std::int16_t clamp_to_i16(double value) {
  const double rounded = std::round(value);  // half away from zero
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

}  // namespace

// Moves the unsigned midpoint to zero: 0 becomes -32768, 0x8000 becomes 0 and 0xFFFF becomes
// 32767.
std::int16_t sample_from_u16(std::uint16_t value) { return static_cast<std::int16_t>(value ^ 0x8000u); }

std::int16_t sample_from_f32(float value) {
  // NaN counts as silence rather than as whatever the casts would make of it.
  if (std::isnan(value)) return 0;
  const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  return clamp_to_i16(clamped * 32767.0);
}

SampleChunk resample_chunk(std::span<const std::int16_t> s, std::uint32_t in_rate, std::uint16_t in_channels,
                           std::uint32_t out_rate, std::uint16_t out_channels) {
  SampleChunk out;
  // Besides avoiding division by zero, this ensures at least one whole input frame, without which
  // in_frames - 1 would wrap.
  if (s.empty() || in_rate == 0 || in_channels == 0 || out_channels == 0 || out_rate == 0 || s.size() < in_channels) {
    return out;
  }
  const std::uint64_t in_frames = s.size() / in_channels;
  // 480 frames from 48,000 to 44,100 Hz give 441. The remainder is not carried to the next chunk,
  // and a tiny chunk still yields one frame.
  const std::uint64_t out_frames = std::max<std::uint64_t>(1, in_frames * out_rate / in_rate);
  out.reserve(out_frames * out_channels);
  for (std::uint64_t i = 0; i < out_frames; ++i) {
    // From 48,000 to 16,000 Hz, output frame 2 reads input frame 6; when upsampling, input frames
    // repeat.
    const std::uint64_t src = std::min(in_frames - 1, i * in_rate / out_rate);
    const std::size_t base = src * in_channels;
    for (std::uint16_t j = 0; j < out_channels; ++j) {
      if (out_channels == in_channels) {
        out.push_back(s[base + j]);
      } else if (in_channels == 1) {
        out.push_back(s[base]);
      } else if (out_channels == 1) {
        std::int32_t sum = 0;
        for (std::uint16_t c = 0; c < in_channels; ++c) sum += s[base + c];
        out.push_back(static_cast<std::int16_t>(sum / in_channels));
      } else {
        // Stereo to six channels gives 0, 1, 1, 1, 1, 1; six to stereo keeps the first two and
        // discards the rest.
        out.push_back(s[base + std::min<std::size_t>(j, in_channels - 1)]);
      }
    }
  }
  return out;
}

void resample_into_source_queue(AudioSourceBuffer& buffer, std::span<const std::int16_t> samples, std::uint32_t in_rate,
                                std::uint16_t in_channels, std::uint32_t out_rate, std::uint16_t out_channels) {
  // Converted before locking, so the lock is held only for the queue update.
  SampleChunk chunk = resample_chunk(samples, in_rate, in_channels, out_rate, out_channels);
  if (chunk.empty()) return;
  auto guard = buffer.chunks.lock();
  if (!guard) return;
  while ((*guard)->size() >= kSourceBufferMaxChunks) (*guard)->pop_front();
  (*guard)->push_back(std::move(chunk));
}

std::vector<SampleChunk> take_source_chunks(AudioSourceBuffer& buffer) {
  auto guard = buffer.chunks.lock();
  if (!guard) return {};
  std::vector<SampleChunk> taken(std::make_move_iterator((*guard)->begin()), std::make_move_iterator((*guard)->end()));
  (*guard)->clear();
  return taken;
}

std::vector<std::int16_t> mix_remaining_sources(std::span<std::deque<std::int16_t>> pending, std::size_t frames,
                                                std::uint16_t channels) {
  const std::size_t count = frames * channels;
  std::vector<std::int16_t> out(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t sum = 0;
    int active = 0;
    // A source that runs dry midway stops counting from that sample on, so the divisor can change
    // within one call.
    for (auto& fifo : pending) {
      if (fifo.empty()) continue;
      sum += fifo.front();
      fifo.pop_front();
      ++active;
    }
    if (active == 0) continue;
    // Two sources at 20,000 give 40,000 / 1.414, so 28,284; three at 32,767 would give about
    // 56,755 and are clamped.
    out[i] = clamp_to_i16(static_cast<double>(sum) / std::max(std::sqrt(static_cast<double>(active)), 1.0));
  }
  return out;
}

std::vector<std::uint8_t> samples_to_le_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

bool PendingSources::append(std::size_t source, std::span<const std::int16_t> samples) {
  auto& fifo = fifos_.at(source);
  fifo.insert(fifo.end(), samples.begin(), samples.end());
  if (fifo.size() <= kPendingMaxSamples) return false;
  // The cap is even, so stereo FIFOs filled in whole frames also lose whole frames and keep left
  // and right in place.
  fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo.size() - kPendingMaxSamples));
  return true;
}

bool PendingSources::intake(std::span<const std::shared_ptr<AudioSourceBuffer>> buffers) {
  bool dropped = false;
  for (std::size_t i = 0; i < buffers.size() && i < fifos_.size(); ++i) {
    // append stands left of the || so that it still runs once a drop has been seen; swapped, later
    // chunks would be lost.
    for (const auto& chunk : take_source_chunks(*buffers[i])) dropped = append(i, chunk) || dropped;
  }
  return dropped;
}

bool PendingSources::has_frame(std::uint16_t channels) const {
  if (channels == 0) return false;
  return std::ranges::any_of(fifos_, [&](const auto& fifo) { return fifo.size() >= channels; });
}

std::size_t PendingSources::tail_frames(std::uint16_t channels) const {
  if (channels == 0) return 0;
  std::size_t largest = 0;
  // Measures the longest FIFO, so shorter sources simply fall silent while the tail is mixed.
  for (const auto& fifo : fifos_) largest = std::max(largest, fifo.size());
  return largest / channels;
}

std::uint64_t MixClock::due(Clock::time_point now) {
  if (!start_) return 0;
  const auto elapsed = now - *start_;
  if (elapsed < kMixLag_ms) return 0;
  // In 64 bits, nanoseconds times 48,000 would overflow after about 4.4 days.
  const auto lagged_ns =
      static_cast<u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - kMixLag_ms).count());
  // Counted from the start each time, so rounding never builds up: 250 ms in at 48,000 Hz, the
  // target is 4,800 frames; with 4,320 emitted, 480 are due.
  const auto target = static_cast<std::uint64_t>(lagged_ns * sample_rate_ / 1'000'000'000u);
  const std::uint64_t due = target > emitted_ ? target - emitted_ : 0;
  // The restart also zeroes the emitted count, so nothing falls due for another 150 ms. The FIFOs
  // are not touched.
  if (due > 2ull * sample_rate_) {
    start(now);
    return 0;
  }
  return due;
}

std::optional<std::string> pick_device_name(const std::optional<std::string>& requested,
                                            const std::optional<std::string>& default_name,
                                            std::span<const std::string> names) {
  if (names.empty()) return std::nullopt;
  if (requested) {
    if (auto it = std::ranges::find(names, *requested); it != names.end()) return *it;
  }
  if (default_name) {
    if (auto it = std::ranges::find(names, *default_name); it != names.end()) return *it;
  }
  return names.front();
}

}  // namespace zuvor::audio_mix
