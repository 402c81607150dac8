// Finished recordings made by the engine's own writer for the tests of what
// happens to a recording after it stopped: synthetic patterned frames (see
// test_picture, seeded with the frame's number) and a 440 Hz tone, written as
// a fragmented MP4 and remuxed in place, as a stop leaves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fmp4_test_support.h"
#include "video/fmp4_writer.h"
#include "video/remux.h"

namespace zuvor::video::testing {

struct RecordingParams {
  std::uint32_t width = 320;
  std::uint32_t height = 240;
  std::uint32_t frames = 100;
  // Frames a second of media time; the writer forces a keyframe every 2 s
  // whatever the rate, so a low rate keeps large test recordings cheap.
  std::uint32_t fps = 10;
  bool audio = true;
};

// 100-ns time of frame i.
inline std::int64_t frame_time(const RecordingParams& params, std::uint32_t i) {
  return std::int64_t{i} * kTicksPerSecond / params.fps;
}

// "" on success, else what failed.
inline std::string make_recording(const std::filesystem::path& path, const RecordingParams& params) {
  constexpr std::uint32_t kRate_hz = 48'000;
  constexpr std::uint16_t kChannels = 2;
  // Enough bits that a keyframe of the pattern decodes close to its source.
  constexpr std::uint32_t kBitrate_bps = 8'000'000;
  auto writer =
      open_fmp4_writer(path, params.width, params.height, kBitrate_bps,
                       params.audio ? std::optional(RecordingAudioFormat{kRate_hz, kChannels}) : std::nullopt);
  if (!writer) return writer.error();
  std::uint64_t audio_frames = 0;
  const std::uint32_t per_frame = kRate_hz / params.fps;
  for (std::uint32_t i = 0; i < params.frames; ++i) {
    const std::int64_t t = frame_time(params, i);
    zuvor::testing::SyntheticFrame frame(params.width, params.height, i, t);
    auto written = write_video_frame(*writer, frame, std::nullopt, t);
    if (!written) return written.error();
    if (params.audio) {
      write_audio_chunk(*writer, t, zuvor::testing::test_pcm(kRate_hz, kChannels, audio_frames, per_frame));
      audio_frames += per_frame;
    }
  }
  if (auto done = finalize_fmp4_writer(std::move(*writer)); !done) return done.error();
  if (auto remuxed = remux_to_progressive_mp4(path); !remuxed) return remuxed.error();
  return "";
}

}  // namespace zuvor::video::testing
