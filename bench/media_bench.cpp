// Media benchmarks, run by hand: bench_media [work_dir]
//
// (1) Writer throughput: 600 synthetic 1920x1080 frames with 48 kHz stereo
//     audio through Fmp4Writer, against the ffmpeg CLI encoding the same
//     frames from a pipe:
//       ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - -c:v libx264
//              -profile:v main -b:v 3M -g 60 -bf 0 -preset veryfast -pix_fmt yuv420p
//     (-pix_fmt yuv420p because ffmpeg otherwise picks 4:4:4 for bgra input,
//     which the Main profile refuses),
//     with fragmented output. Figures: CPU-seconds per second of video for
//     both, and their ratio. ffmpeg is also run with -tune zerolatency, the
//     low-delay tune, for reference (the writer bounds its delay with its own
//     threading settings: see kX264Params in the sink writer).
//     The preset is veryfast for both: see kX264Preset in the sink writer.
// (2) Remux of a 60 s 1080p recording and of a 20-minute one (the 60 s one
//     twenty times over, packets copied with shifted times into a
//     fragmented file as the recorder writes it, about 450 MB):
//     remux_to_progressive_mp4 against the FFmpeg library's own copy loop
//     (what `ffmpeg -c copy` does with the packets: av_read_frame,
//     av_interleaved_write_frame, the trailer) in this process, so that
//     neither figure holds a process start or stream probing; wall time
//     min/median/max over the runs and the ratio of the medians. Both read
//     a file the page cache holds and write a new one, each after a sync.
//
//   bench_media [work_dir] [--remux-only] [--runs N]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "libav_remux.h"
#include "video/deferred_close.h"
#include "video/fmp4_test_support.h"
#include "video/fmp4_writer.h"
#include "video/remux.h"

namespace {

using namespace zuvor::video;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth_px = 1920;
constexpr std::uint32_t kHeight_px = 1080;
// Distinct pictures cycled through: enough that consecutive frames always
// differ, few enough to keep them all in memory (8 MB each).
constexpr std::uint32_t kDistinctPictures = 16;
constexpr std::uint32_t kBitrate_bps = 3'000'000;

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

class Pictures : public CapturedFrameSource {
 public:
  Pictures() {
    for (std::uint32_t i = 0; i < kDistinctPictures; ++i)
      pictures_.push_back(zuvor::testing::test_picture(kWidth_px, kHeight_px, i * 5));
  }
  void select(std::uint32_t frame) { current_ = frame % kDistinctPictures; }
  const std::vector<std::uint8_t>& current() const { return pictures_[current_]; }
  std::uint32_t width() const override { return kWidth_px; }
  std::uint32_t height() const override { return kHeight_px; }
  zuvor::Result<std::int64_t> system_relative_time() const override { return 0; }
  zuvor::Result<FrameImage> read_back() const override {
    return FrameImage{pictures_[current_].data(), kWidth_px * 4, kWidth_px, kHeight_px};
  }
  zuvor::Result<FrameImage> read_back_box(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) const override {
    return read_back();
  }

 private:
  std::vector<std::vector<std::uint8_t>> pictures_;
  std::uint32_t current_ = 0;
};

// Records `frames` frames with audio; returns the CPU-seconds it took.
double record(Pictures& pictures, const fs::path& path, std::uint32_t frames) {
  const double start = self_cpu();
  auto writer =
      open_fmp4_writer(path, kWidth_px, kHeight_px, kBitrate_bps, zuvor::audio_mix::RecordingAudioFormat{48'000, 2});
  if (!writer) {
    std::fprintf(stderr, "open: %s\n", writer.error().c_str());
    std::exit(1);
  }
  const std::vector<std::uint8_t> silence_chunk = zuvor::testing::test_pcm(48'000, 2, 0, 1600);
  for (std::uint32_t i = 0; i < frames; ++i) {
    pictures.select(i);
    const std::int64_t t = std::int64_t{i} * kVideoSampleDuration_ticks;
    if (auto w = write_video_frame(*writer, pictures, std::nullopt, t); !w) {
      std::fprintf(stderr, "write: %s\n", w.error().c_str());
      std::exit(1);
    }
    write_audio_chunk(*writer, t, silence_chunk);
  }
  if (auto f = finalize_fmp4_writer(std::move(*writer)); !f) std::fprintf(stderr, "finalize: %s\n", f.error().c_str());
  return self_cpu() - start;
}

// Runs a program; feeds it the pictures on stdin when frames > 0. Returns
// the child's CPU-seconds and wall seconds.
std::pair<double, double> run(const std::vector<std::string>& args, Pictures* pictures, std::uint32_t frames) {
  int in[2];
  if (pipe(in) != 0) std::exit(1);
  const auto wall_start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  for (std::uint32_t i = 0; pictures && i < frames; ++i) {
    pictures->select(i);
    const auto& p = pictures->current();
    std::size_t done = 0;
    while (done < p.size()) {
      const ssize_t n = write(in[1], p.data() + done, p.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", args[0].c_str());
  return {cpu_seconds(usage), wall};
}

std::vector<std::string> ffmpeg_encode(const fs::path& out, bool zerolatency) {
  std::vector<std::string> args{"ffmpeg", "-y",      "-v",         "error",   "-f",       "rawvideo", "-pix_fmt",
                                "bgra",   "-s",      "1920x1080",  "-r",      "30",       "-i",       "-",
                                "-c:v",   "libx264", "-profile:v", "main",    "-b:v",     "3M",       "-g",
                                "60",     "-bf",     "0",          "-preset", "veryfast", "-pix_fmt", "yuv420p"};
  if (zerolatency) args.insert(args.end(), {"-tune", "zerolatency"});
  args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", out.string()});
  return args;
}

// Wall seconds of each of `runs` remuxes of `source`: ours on a fresh copy
// (it works in place), the sample-by-sample copy on another, then the
// library's loop into a new file.
struct RemuxTimes {
  std::vector<double> ours, samples, libav;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print_times(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  std::printf("  %-28s min %.3f s  median %.3f s  max %.3f s\n", name, v.front(), v[v.size() / 2], v.back());
}

bool time_remuxes(const fs::path& source, const fs::path& dir, int runs, RemuxTimes& times) {
  for (int i = 0; i < runs; ++i) {
    const fs::path copy = dir / "remux-me.mp4";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    // Each timed step starts with nothing left to write back: the copy
    // just made would otherwise throttle the writes of whichever runs next.
    ::sync();
    auto start = std::chrono::steady_clock::now();
    auto size = remux_to_progressive_mp4(copy);
    times.ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!size) {
      std::fprintf(stderr, "remux: %s\n", size.error().c_str());
      return false;
    }
    // The replaced file's blocks are freed on the closing thread after the
    // remux has returned (what the stop of a recording waits for); that
    // work must not run into the next timed step.
    zuvor::video::wait_for_deferred_closes();
    // The sample-by-sample copy that files of another shape take.
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    ::sync();
    start = std::chrono::steady_clock::now();
    auto by_samples = copy_samples_to_progressive_mp4(copy);
    times.samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!by_samples) {
      std::fprintf(stderr, "sample copy: %s\n", by_samples.error().c_str());
      return false;
    }
    zuvor::video::wait_for_deferred_closes();
    // The library's loop writes a new file: the last run's output goes
    // first, so that truncating it is not timed.
    const fs::path out = dir / "libav-copy.mp4";
    fs::remove(out);
    ::sync();
    start = std::chrono::steady_clock::now();
    const bool copied = zuvor::bench::libav_remux(source, out);
    times.libav.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!copied) {
      std::fprintf(stderr, "the library's remux loop failed\n");
      return false;
    }
  }
  fs::remove(dir / "remux-me.mp4");
  fs::remove(dir / "libav-copy.mp4");
  return true;
}

void print_load() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine: load average %.1f %.1f %.1f on %ld cores\n", load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
}

// The recording length the 20-minute file is made of, and how often it is
// repeated: the 60 s recording twenty times over.
constexpr int kLongRepeats = 20;
constexpr int kDefaultRemuxRuns = 3;

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a failing ffmpeg must not end the benchmark
  fs::path dir = fs::temp_directory_path() / "zuvor-bench";
  bool remux_only = false;
  int runs = kDefaultRemuxRuns;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--remux-only") == 0) {
      remux_only = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      dir = argv[i];
    }
  }
  fs::create_directories(dir);
  Pictures pictures;
  print_load();

  if (!remux_only) {
    // (1) Writer throughput.
    constexpr std::uint32_t kFrames = 600;
    const double video_s = kFrames / 30.0;
    const double ours = record(pictures, dir / "writer.mp4", kFrames);
    const auto [ffmpeg_cpu, ffmpeg_wall] = run(ffmpeg_encode(dir / "ffmpeg.mp4", false), &pictures, kFrames);
    const auto [ffmpeg_zl_cpu, ffmpeg_zl_wall] = run(ffmpeg_encode(dir / "ffmpeg-zl.mp4", true), &pictures, kFrames);
    std::printf("writer: %u frames 1920x1080 (%.0f s of video), x264 preset veryfast\n", kFrames, video_s);
    std::printf("  Fmp4Writer (with audio)               %.3f CPU-s per video second\n", ours / video_s);
    std::printf("  ffmpeg CLI                            %.3f CPU-s per video second   ratio %.2f\n",
                ffmpeg_cpu / video_s, ours / ffmpeg_cpu);
    std::printf("  ffmpeg CLI -tune zerolatency          %.3f CPU-s per video second   ratio %.2f\n",
                ffmpeg_zl_cpu / video_s, ours / ffmpeg_zl_cpu);
    (void)ffmpeg_wall;
    (void)ffmpeg_zl_wall;
  }

  // (2) Remux of a 60 s and a 20-minute recording. The 60 s one is kept
  // between runs of the benchmark: encoding it is most of the time.
  const fs::path source = dir / "long.mp4";
  if (!fs::exists(source)) record(pictures, source, 1800);
  const fs::path twenty = dir / "twenty-minutes.mp4";
  if (!fs::exists(twenty) && !zuvor::bench::repeat_fragmented(source, twenty, kLongRepeats)) {
    std::fprintf(stderr, "could not make the 20-minute recording\n");
    return 1;
  }
  for (const auto& [name, file] : {std::pair{"60 s", source}, std::pair{"20 min", twenty}}) {
    RemuxTimes times;
    if (!time_remuxes(file, dir, runs, times)) return 1;
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    std::printf("remux: %s 1080p recording, %.1f MB, %d runs\n", name, mb, runs);
    print_times("remux_to_progressive_mp4", times.ours);
    print_times("  its sample-by-sample copy", times.samples);
    print_times("FFmpeg library copy loop", times.libav);
    const double ours = median_of(times.ours), libav = median_of(times.libav);
    std::printf("  ratio of the medians %.2f (goal <= 0.80: %s); ours %.2f ms per MB%s\n", ours / libav,
                ours / libav <= 0.8 ? "met" : "MISSED", ours * 1000 / mb,
                file == twenty ? (ours < 1.0 ? "; under 1 s: met" : "; under 1 s: MISSED") : "");
  }
  print_load();
  return 0;
}
