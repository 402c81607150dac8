// The format the mixer hands to the writer.
#pragma once

#include <cstdint>

namespace zuvor::audio_mix {

// The mix format of a recording's audio: signed 16-bit little-endian
// samples, interleaved by frame.
struct RecordingAudioFormat {
  std::uint32_t sample_rate = 48000;  // 44100 or 48000
  std::uint16_t channels = 2;         // 1 or 2

  bool operator==(const RecordingAudioFormat&) const = default;
};

}  // namespace zuvor::audio_mix
