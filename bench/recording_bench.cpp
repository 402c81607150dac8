// The headline benchmark, run by hand inside scripts/session:
//
//   bench_recording [--seconds N] [--mic] [--keep DIR]
//
// A full-screen animated picture (ffplay playing lavfi testsrc2 at
// 1920x1080, 30 frames a second) is recorded for N seconds (60 by default)
// by our screen recorder (full screen, with computer audio: the default
// sink's monitor) and, at the same time on the same display, by
//
//   ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -i $DISPLAY
//          -f pulse -i <default sink>.monitor -c:v libx264 -preset veryfast
//          -profile:v main -b:v 3M -g 60 -bf 0 -pix_fmt yuv420p -c:a aac
//
// (the same preset as our writer, see kX264Preset in the sink writer; the
// same audio source). --mic records the default source instead (in
// scripts/session a sine source that hands over 2 s of audio at a time;
// ffmpeg's input loop then waits on it and grabs only a few distinct
// pictures a second). Each recorder runs in a child process of its own, so
// that its CPU time and peak RSS are its own. Figures for both: CPU-seconds
// per recorded second, peak RSS, frames written, unique frames (ffmpeg's
// mpdecimate), and the time from the stop to a playable file (ours: the stop
// call, which finalizes and remuxes; ffmpeg: SIGINT to exit). Then the
// ratios and the goals: CPU at most 0.8 times ffmpeg's, peak RSS at most
// ffmpeg's, unique frames at least ffmpeg's, stop to playable under 1 s.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "video/recorder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The default length: long enough that start-up and stop costs hardly
// count in the per-second figures.
constexpr int kDefaultLength_s = 60;
// How long the player gets to open its full-screen window before the first
// recording starts.
constexpr auto kPlayerSettle_ms = std::chrono::milliseconds(2000);
// How long ffmpeg gets to finish after SIGINT before it is killed.
constexpr auto kFfmpegStopLimit_ms = std::chrono::milliseconds(20000);

// A child process: its pid and, when asked for, the read end of its stdout.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts argv[0] from PATH with stdin from the null device, and stdout to a
// pipe (capture; stderr then stays ours, for the tools' and our recorder's
// error lines) or, with stderr, to the null device.
std::optional<Child> spawn(const std::vector<std::string>& args, bool capture) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (capture && pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!capture) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) close(fds[1]);
  if (rc != 0) {
    if (capture) close(fds[0]);
    return std::nullopt;
  }
  return Child{pid, capture ? fds[0] : -1};
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// The child's stdout (when captured) and its resource use, once it ended.
struct Finished {
  int status = 0;
  std::string out;
  rusage usage{};
};

Finished finish(Child child) {
  Finished done;
  if (child.out >= 0) done.out = read_all(child.out);
  wait4(child.pid, &done.status, 0, &done.usage);
  return done;
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A tool's stdout.
std::optional<std::string> run_tool(const std::vector<std::string>& args) {
  auto child = spawn(args, true);
  if (!child) return std::nullopt;
  auto done = finish(*child);
  if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) return std::nullopt;
  return done.out;
}

long number_or(const std::optional<std::string>& text, long fallback) {
  if (!text) return fallback;
  try {
    return std::stol(*text);
  } catch (...) {
    return fallback;
  }
}

struct FileFigures {
  long frames = -1;
  long unique_frames = -1;
  double duration_s = 0;
};

FileFigures probe(const fs::path& file) {
  FileFigures f;
  f.frames = number_or(run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                 "stream=nb_read_packets", "-of", "csv=p=0", file.string()}),
                       -1);
  f.unique_frames =
      number_or(run_tool({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + file.string() + ",mpdecimate",
                          "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}),
                -1);
  auto duration =
      run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  if (duration) f.duration_s = std::atof(duration->c_str());
  return f;
}

struct Figures {
  double cpu_s = 0;
  double peak_rss_mb = 0;
  double stop_to_playable_s = 0;
  FileFigures file;
  double cpu_per_recorded_s() const { return file.duration_s > 0 ? cpu_s / file.duration_s : 0; }
};

// The recording child: records the full screen with computer audio or the
// microphone for `seconds` into `dir`, then prints the stop's wall time and
// the file.
int zuvor_child(int seconds, bool mic, const fs::path& dir) {
  zuvor::video::RecordingAudioOptions audio;
  audio.microphone = mic;
  audio.computer = !mic;
  if (auto started = zuvor::video::start_windows_recording(dir, zuvor::video::FullscreenScope{}, audio); !started) {
    std::fprintf(stderr, "[bench] start: %s\n", started.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto t0 = Clock::now();
  auto stopped = zuvor::video::stop_windows_recording();
  const double stop_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!stopped) {
    std::fprintf(stderr, "[bench] stop: %s\n", stopped.error().c_str());
    return 1;
  }
  std::printf("%.3f\n%s\n", stop_s, stopped->path.c_str());
  return 0;
}

// Our recorder's child, started; it records for the given time by itself.
std::optional<Child> start_ours(int seconds, bool mic, const fs::path& dir) {
  return spawn({"/proc/self/exe", "--zuvor-child", std::to_string(seconds), mic ? "mic" : "computer", dir.string()},
               true);
}

std::optional<Figures> finish_ours(Child child) {
  auto done = finish(child);
  if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) return std::nullopt;
  Figures f;
  const auto newline = done.out.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  f.stop_to_playable_s = std::atof(done.out.substr(0, newline).c_str());
  std::string file = done.out.substr(newline + 1);
  while (!file.empty() && file.back() == '\n') file.pop_back();
  f.cpu_s = cpu_seconds(done.usage);
  f.peak_rss_mb = static_cast<double>(done.usage.ru_maxrss) / 1024.0;
  f.file = probe(file);
  return f;
}

std::optional<Child> start_ffmpeg(const std::string& display, const std::string& audio_source, const fs::path& file) {
  return spawn(
      {"ffmpeg",      "-nostdin",  "-y",       "-loglevel",  "error", "-f",    "x11grab",    "-framerate", "30",
       "-video_size", "1920x1080", "-i",       display,      "-f",    "pulse", "-i",         audio_source, "-c:v",
       "libx264",     "-preset",   "veryfast", "-profile:v", "main",  "-b:v",  "3M",         "-g",         "60",
       "-bf",         "0",         "-pix_fmt", "yuv420p",    "-c:a",  "aac",   file.string()},
      false);
}

// Stops ffmpeg (it finishes its file on the first SIGINT; a stuck one is
// killed) and measures it.
Figures stop_ffmpeg(Child child, const fs::path& file) {
  const auto t0 = Clock::now();
  kill(child.pid, SIGINT);
  int status = 0;
  rusage usage{};
  while (wait4(child.pid, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() - t0 > kFfmpegStopLimit_ms) kill(child.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Figures f;
  f.stop_to_playable_s = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu_s = cpu_seconds(usage);
  f.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.file = probe(file);
  return f;
}

void print_row(const char* name, const Figures& f) {
  std::printf("%-8s %9.3f %11.1f %8ld %8ld %10.2f %10.3f\n", name, f.cpu_per_recorded_s(), f.peak_rss_mb, f.file.frames,
              f.file.unique_frames, f.file.duration_s, f.stop_to_playable_s);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--zuvor-child") == 0)
    return zuvor_child(std::atoi(argv[2]), std::strcmp(argv[3], "mic") == 0, argv[4]);
  int seconds = kDefaultLength_s;
  bool mic = false;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--mic") == 0) {
      mic = true;
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_recording [--seconds N] [--mic] [--keep DIR]\n");
      return 2;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) {
    std::fprintf(stderr, "[bench] no DISPLAY: run it inside scripts/session\n");
    return 1;
  }
  std::string audio_source = "default";
  if (!mic) {
    auto sink = run_tool({"pactl", "get-default-sink"});
    if (!sink || sink->empty()) {
      std::fprintf(stderr, "[bench] no default PulseAudio sink: run it inside scripts/session\n");
      return 1;
    }
    while (!sink->empty() && (sink->back() == '\n' || sink->back() == ' ')) sink->pop_back();
    audio_source = *sink + ".monitor";
  }
  const fs::path dir = keep ? *keep : fs::temp_directory_path() / ("zuvor-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  auto player =
      spawn({"ffplay", "-loglevel", "quiet", "-an", "-fs", "-f", "lavfi", "testsrc2=s=1920x1080:r=30"}, false);
  if (!player) {
    std::fprintf(stderr, "[bench] could not start ffplay\n");
    return 1;
  }
  std::this_thread::sleep_for(kPlayerSettle_ms);

  // Both at once, so that both see the same pictures at the same pace
  // whatever else the machine is doing.
  const fs::path ffmpeg_file = dir / "ffmpeg.mp4";
  auto ffmpeg = start_ffmpeg(display, audio_source, ffmpeg_file);
  auto ours_child = start_ours(seconds, mic, dir);
  std::optional<Figures> ours;
  std::optional<Figures> theirs;
  if (ffmpeg && ours_child) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    theirs = stop_ffmpeg(*ffmpeg, ffmpeg_file);
    ours = finish_ours(*ours_child);
  } else if (ffmpeg) {
    (void)stop_ffmpeg(*ffmpeg, ffmpeg_file);
  } else if (ours_child) {
    (void)finish_ours(*ours_child);
  }
  kill(player->pid, SIGTERM);
  (void)finish(*player);
  if (!ours || !theirs) {
    std::fprintf(stderr, "[bench] %s recording failed\n", !ours ? "our" : "the ffmpeg");
    return 1;
  }

  std::printf("%d s of testsrc2 1920x1080@30, full screen, audio from %s, both recorders at once\n", seconds,
              audio_source.c_str());
  std::printf("%-8s %9s %11s %8s %8s %10s %10s\n", "", "CPU-s/s", "peak RSS MB", "frames", "unique", "length s",
              "stop->play s");
  print_row("zuvor", *ours);
  print_row("ffmpeg", *theirs);
  // An encoder that is handed the same picture again spends little on it:
  // when one recorder caught fewer distinct pictures, CPU per recorded
  // second flatters it, and CPU per distinct picture tells the rest.
  auto ms_per_unique = [](const Figures& f) {
    return f.file.unique_frames > 0 ? f.cpu_s * 1000.0 / static_cast<double>(f.file.unique_frames) : 0.0;
  };
  std::printf("CPU per unique frame: zuvor %.1f ms, ffmpeg %.1f ms\n", ms_per_unique(*ours), ms_per_unique(*theirs));
  const double cpu_ratio = ours->cpu_per_recorded_s() / theirs->cpu_per_recorded_s();
  const double rss_ratio = ours->peak_rss_mb / theirs->peak_rss_mb;
  const double unique_ratio =
      static_cast<double>(ours->file.unique_frames) / static_cast<double>(std::max(1L, theirs->file.unique_frames));
  std::printf(
      "ratios zuvor/ffmpeg: CPU %.2f (goal <= 0.80: %s), peak RSS %.2f (goal <= 1: %s), unique frames %.2f "
      "(goal >= 1: %s), stop to playable %.3f s (goal < 1 s: %s)\n",
      cpu_ratio, verdict(cpu_ratio <= 0.8), rss_ratio, verdict(rss_ratio <= 1.0), unique_ratio,
      verdict(unique_ratio >= 1.0), ours->stop_to_playable_s, verdict(ours->stop_to_playable_s < 1.0));
  if (!keep) fs::remove_all(dir);
  return 0;
}
