// Keyframe and audio extraction from a 60 s 1080p recording, against the
// ffmpeg command line doing the same jobs:
//   keyframes: `ffmpeg -ss T -i f -frames:v 1 out.webp` once per time;
//   audio:     `ffmpeg -i f -vn -c:a copy out.m4a`.
// Wall times, median of a few runs each.
//
//   bench_extract [RECORDING.mp4]
// A recording that does not exist yet is written there with the engine's
// writer (which takes a minute or two) and kept for the next run; without
// a path one is written to a temporary folder and removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/media_test_util.h"
#include "recording_maker.h"
#include "video/audio_extract.h"
#include "video/keyframes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs of each measurement; the median is reported.
constexpr int kRuns = 5;

double seconds_of(const std::function<bool()>& job) {
  const auto start = Clock::now();
  if (!job()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(const std::function<bool()>& job) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    const double s = seconds_of(job);
    if (s < 0) return -1;
    runs.push_back(s);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
  auto run = zuvor::testing::run_program(args, std::chrono::minutes(5));
  if (run.exit_code != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", run.output.c_str());
  return run.exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvor::video;
  const fs::path dir = zuvor::testing::fresh_temp_dir("zuvor-extract-bench");
  const fs::path recording = argc > 1 ? fs::path(argv[1]) : dir / "zuvor-60s-1080p.mp4";
  if (!fs::exists(recording)) {
    std::printf("writing a 60 s 1920x1080 30 fps recording with audio...\n");
    std::fflush(stdout);
    const double made = seconds_of([&] {
      const std::string error = testing::make_recording(recording, {1920, 1080, 1800, 30, true});
      if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
      return error.empty();
    });
    if (made < 0) return 1;
    std::printf("  written in %.1f s, %.1f MB\n", made, fs::file_size(recording) / 1e6);
  }

  auto probe = zuvor::testing::ffprobe(recording);
  if (!probe) return 1;
  const double duration = zuvor::testing::format_duration_s(*probe);
  const std::vector<double> times = default_keyframe_times(duration);
  std::printf("recording: %s, %.2f s; %zu keyframe times\n", recording.c_str(), duration, times.size());

  std::size_t ours_bytes = 0;
  const double ours = median([&] {
    auto keyframes = extract_default_keyframes(recording.string());
    if (!keyframes || keyframes->size() != times.size()) return false;
    ours_bytes = 0;
    for (const auto& k : *keyframes) ours_bytes += k.bytes.size();
    return true;
  });
  const double cli = median([&] {
    for (std::size_t i = 0; i < times.size(); ++i) {
      const fs::path out = dir / ("cli-" + std::to_string(i) + ".webp");
      if (!ffmpeg({"-ss", std::to_string(times[i]), "-i", recording.string(), "-frames:v", "1", out.string()}))
        return false;
    }
    return true;
  });
  // The same with the seek left at the keyframe before T, as ours lands.
  const double cli_keyframe = median([&] {
    for (std::size_t i = 0; i < times.size(); ++i) {
      const fs::path out = dir / ("cli-fast-" + std::to_string(i) + ".webp");
      if (!ffmpeg({"-noaccurate_seek", "-ss", std::to_string(times[i]), "-i", recording.string(), "-frames:v", "1",
                   out.string()}))
        return false;
    }
    return true;
  });
  std::size_t cli_bytes = 0;
  for (std::size_t i = 0; i < times.size(); ++i)
    cli_bytes += fs::file_size(dir / ("cli-" + std::to_string(i) + ".webp"));
  std::printf(
      "keyframes (%zu images): ours %.3f s (1280x720 q85, %zu KB), ffmpeg -ss per time %.3f s (1920x1080, "
      "%zu KB); ours / ffmpeg = %.2f\n",
      times.size(), ours, ours_bytes / 1024, cli, cli_bytes / 1024, ours / cli);
  std::printf("  ffmpeg -noaccurate_seek -ss per time (lands on the keyframe, as ours) %.3f s; ours / that = %.2f\n",
              cli_keyframe, ours / cli_keyframe);

  const double audio_ours = median([&] {
    auto path = audio_m4a_path(recording);
    return path && path->has_value();
  });
  const double audio_cli = median([&] {
    return ffmpeg({"-i", recording.string(), "-vn", "-c:a", "copy", (dir / "cli-audio.m4a").string()});
  });
  std::printf("audio track: ours %.3f s (%.2f MB), ffmpeg -vn -c:a copy %.3f s (%.2f MB); ours / ffmpeg = %.2f\n",
              audio_ours, fs::file_size(audio_track_path(recording)) / 1e6, audio_cli,
              fs::file_size(dir / "cli-audio.m4a") / 1e6, audio_ours / audio_cli);

  const double chunks = median([&] {
    auto cut = extract_audio_chunks(recording, 10'000, 60'000);
    return cut && cut->size() == 6;
  });
  std::printf("audio chunks (6 x 10 s): ours %.3f s\n", chunks);

  fs::remove(audio_track_path(recording));
  for (std::uint32_t i = 0; i < 6; ++i) fs::remove(audio_chunk_path(recording, i));
  fs::remove_all(dir);
  return 0;
}
