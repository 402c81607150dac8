// Writes a fragmented recording of synthetic frames and audio until it is
// killed, at the pace of 30 frames a second of media time (as fast as the
// encoder goes). After each frame it prints the media time written so far in
// 100-ns units, one line each, so its parent knows what was written.
//
//   fmp4_record_child OUTPUT.mp4
#include <cstdio>

#include "fmp4_test_support.h"
#include "video/fmp4_writer.h"

int main(int argc, char** argv) {
  using namespace zuvor::video;
  if (argc != 2) return 2;
  auto writer = open_fmp4_writer(argv[1], 320, 240, 1'000'000, RecordingAudioFormat{48'000, 2});
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  std::uint64_t audio_frames = 0;
  for (std::uint32_t i = 0;; ++i) {
    const std::int64_t t = std::int64_t{i} * kVideoSampleDuration_ticks;
    zuvor::testing::SyntheticFrame frame(320, 240, i, t);
    if (!write_video_frame(*writer, frame, std::nullopt, t)) return 1;
    write_audio_chunk(*writer, t, zuvor::testing::test_pcm(48'000, 2, audio_frames, 1600));
    audio_frames += 1600;
    std::printf("%lld\n", static_cast<long long>(t + kVideoSampleDuration_ticks));
    std::fflush(stdout);
  }
}
