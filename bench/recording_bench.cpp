// The headline benchmark, run by hand inside scripts/session:
//
//   bench_recording [--seconds N] [--runs R] [--mic] [--keep DIR]
//
// A full-screen animated picture (ffplay playing lavfi testsrc2 at
// 1920x1080, 30 frames a second) is recorded for N seconds (20 by default)
// by our screen recorder (full screen, with computer audio: the default
// sink's monitor) and by ffmpeg's x11grab with the same audio source, one
// after the other on the same screen (at once they would compete for the
// machine), R times (3 by default; the order rotates from run to run). The
// peer is ffmpeg twice:
//
//   ffmpeg -thread_queue_size 64 -f x11grab -framerate 30 -video_size 1920x1080
//          -i $DISPLAY -thread_queue_size 64 -f pulse -i <default sink>.monitor
//          -c:v libx264 -preset veryfast -profile:v main -b:v 3M -g 60 -bf 0
//          -pix_fmt yuv420p -fps_mode:v passthrough -c:a aac
//
// once with x264's defaults beside the preset ("ffmpeg") and once with our
// writer's x264 parameters (-x264-params, see kX264Params in the sink
// writer: 4 frame threads, no lookahead, no mbtree; "ffmpeg=enc"), the
// equal-settings peer that the goals are judged against. The thread queue:
// with two live inputs and the default queue of 8 packets ffmpeg's x11grab
// thread blocks on a full queue and the output fills with repeats of the
// last picture (about a third of the pictures distinct). The frame-rate
// mode: beside the audio input x11grab's pictures come with uneven times,
// and ffmpeg's default constant-rate output drops some of them and repeats
// others to fill the gaps (83 % distinct in 12 s, against 96 % with
// "passthrough", which writes every grabbed picture once). The peer's own
// distinct-frame share is printed as a sanity line. --mic records the
// default source instead (in scripts/session a sine source). Each recorder
// runs in a child process of its own, so that its CPU time and peak RSS are
// its own. Figures: CPU-seconds per recorded second, peak RSS, frames
// written, distinct frames (ffmpeg's mpdecimate), and the time from the stop
// to a playable file (ours: the stop call, which finalizes and remuxes;
// ffmpeg: SIGINT to exit). Then the ratios over the runs (min/median/max)
// and the goals at equal encoder settings: CPU at most 0.8 times the peer's,
// at least as many distinct frames, peak RSS at most half the peer's, stop
// to playable under 1 s.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/sink_writer.h"
#include "video/recorder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The default length: long enough that start-up and stop costs hardly
// count in the per-second figures, short enough for three runs of three
// recordings in a few minutes.
constexpr int kDefaultLength_s = 20;
// Runs of the three recordings; the ratios are shown over them.
constexpr int kDefaultRuns = 3;
// The peer's input queues. x11grab's packets are whole 8 MB pictures; 64 of
// them are 2 s of video, enough for the encoder to catch up after the audio
// input's bursts without x11grab ever waiting (the default 8 is not), and
// the queue fills only while the encoder is behind, so the peer's memory
// stays its own encoder's unless the machine cannot keep up.
constexpr int kPeerThreadQueue_packets = 64;
// The share of distinct pictures a fair peer catches on its own: testsrc2
// changes every frame, so anything far below all of them is the peer
// starving its own input rather than the machine.
constexpr double kPeerSaneDistinct_share = 0.95;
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

// ffmpeg with both inputs queued deeply enough; `ours_encoder`: with our
// writer's x264 parameters instead of x264's defaults.
std::optional<Child> start_ffmpeg(const std::string& display, const std::string& audio_source, const fs::path& file,
                                  bool ours_encoder) {
  const std::string queue = std::to_string(kPeerThreadQueue_packets);
  std::vector<std::string> args{"ffmpeg",
                                "-nostdin",
                                "-y",
                                "-loglevel",
                                "error",
                                "-thread_queue_size",
                                queue,
                                "-f",
                                "x11grab",
                                "-framerate",
                                "30",
                                "-video_size",
                                "1920x1080",
                                "-i",
                                display,
                                "-thread_queue_size",
                                queue,
                                "-f",
                                "pulse",
                                "-i",
                                audio_source,
                                "-c:v",
                                "libx264",
                                "-preset",
                                zuvor::platform::media::kX264Preset,
                                "-profile:v",
                                "main",
                                "-b:v",
                                "3M",
                                "-g",
                                "60",
                                "-bf",
                                "0",
                                "-pix_fmt",
                                "yuv420p",
                                "-fps_mode:v",
                                "passthrough"};
  if (ours_encoder) {
    args.push_back("-x264-params");
    args.push_back(zuvor::platform::media::kX264Params);
  }
  for (const char* a : {"-c:a", "aac"}) args.push_back(a);
  args.push_back(file.string());
  return spawn(args, false);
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
  std::printf("  %-11s %9.3f %11.1f %8ld %8ld %10.2f %12.3f\n", name, f.cpu_per_recorded_s(), f.peak_rss_mb,
              f.file.frames, f.file.unique_frames, f.file.duration_s, f.stop_to_playable_s);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

double cpu_ms_per_unique(const Figures& f) {
  return f.file.unique_frames > 0 ? f.cpu_s * 1000.0 / static_cast<double>(f.file.unique_frames) : 0.0;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

void print_spread(const char* name, const std::vector<double>& v) {
  const Spread s = spread(v);
  std::printf("  %-44s min %.2f  median %.2f  max %.2f\n", name, s.min, s.median, s.max);
}

void print_load() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine: load average %.1f %.1f %.1f on %ld cores\n", load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
}

enum class Recorder { ours, ffmpeg, ffmpeg_equal };
constexpr Recorder kRecorders[] = {Recorder::ours, Recorder::ffmpeg, Recorder::ffmpeg_equal};
constexpr const char* kRecorderNames[] = {"zuvor", "ffmpeg", "ffmpeg=enc"};

// One recording by one recorder, alone on the screen.
std::optional<Figures> record(Recorder who, int seconds, bool mic, const std::string& display,
                              const std::string& audio_source, const fs::path& dir, int run) {
  if (who == Recorder::ours) {
    const fs::path own = dir / ("zuvor-" + std::to_string(run));
    fs::create_directories(own);
    auto child = start_ours(seconds, mic, own);
    if (!child) return std::nullopt;
    return finish_ours(*child);
  }
  const bool equal = who == Recorder::ffmpeg_equal;
  const fs::path file = dir / ((equal ? "ffmpeg-enc-" : "ffmpeg-") + std::to_string(run) + ".mp4");
  auto child = start_ffmpeg(display, audio_source, file, equal);
  if (!child) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return stop_ffmpeg(*child, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--zuvor-child") == 0)
    return zuvor_child(std::atoi(argv[2]), std::strcmp(argv[3], "mic") == 0, argv[4]);
  int seconds = kDefaultLength_s;
  int runs = kDefaultRuns;
  bool mic = false;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--mic") == 0) {
      mic = true;
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_recording [--seconds N] [--runs R] [--mic] [--keep DIR]\n");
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

  print_load();
  std::printf("%d s of testsrc2 1920x1080@30, full screen, audio from %s, one recorder at a time, %d runs\n", seconds,
              audio_source.c_str(), runs);
  std::printf("  %-11s %9s %11s %8s %8s %10s %12s\n", "", "CPU-s/s", "peak RSS MB", "frames", "distinct", "length s",
              "stop->play s");
  // Per run: the figures of each recorder, in kRecorders order.
  std::vector<std::array<Figures, 3>> done;
  bool failed = false;
  for (int run = 0; run < runs && !failed; ++run) {
    std::array<Figures, 3> figures;
    std::printf("run %d\n", run + 1);
    for (int k = 0; k < 3; ++k) {
      const int index = (run + k) % 3;
      auto f = record(kRecorders[index], seconds, mic, display, audio_source, dir, run);
      if (!f) {
        std::fprintf(stderr, "[bench] the %s recording failed\n", kRecorderNames[index]);
        failed = true;
        break;
      }
      figures[index] = *f;
    }
    if (failed) break;
    for (int index = 0; index < 3; ++index) print_row(kRecorderNames[index], figures[index]);
    done.push_back(figures);
  }
  kill(player->pid, SIGTERM);
  (void)finish(*player);
  if (!keep) fs::remove_all(dir);
  if (done.empty()) return 1;

  auto column = [&](auto pick) {
    std::vector<double> v;
    for (const auto& r : done) v.push_back(pick(r));
    return v;
  };
  constexpr int kOurs = 0, kPeer = 1, kEqual = 2;
  const double expected_frames = 30.0 * seconds;
  std::printf("sanity: distinct frames of the %d expected, each recorder alone (peer goal >= %.0f %%)\n",
              static_cast<int>(expected_frames), kPeerSaneDistinct_share * 100);
  for (int index : {kOurs, kPeer, kEqual}) {
    const auto share = column(
        [&](const auto& r) { return 100.0 * static_cast<double>(r[index].file.unique_frames) / expected_frames; });
    std::printf("  %-11s min %.1f %%  median %.1f %%  max %.1f %%%s\n", kRecorderNames[index], spread(share).min,
                spread(share).median, spread(share).max,
                index == kOurs ? ""
                : spread(share).min >= kPeerSaneDistinct_share * 100
                    ? "  (a fair peer)"
                    : "  (BELOW: the peer starves its input or the machine is too busy)");
  }
  // An encoder that is handed the same picture again spends little on it:
  // CPU per distinct picture tells what CPU per second alone would hide.
  std::printf("CPU per distinct frame, ms (median): zuvor %.1f, ffmpeg %.1f, ffmpeg=enc %.1f\n",
              spread(column([&](const auto& r) { return cpu_ms_per_unique(r[kOurs]); })).median,
              spread(column([&](const auto& r) { return cpu_ms_per_unique(r[kPeer]); })).median,
              spread(column([&](const auto& r) { return cpu_ms_per_unique(r[kEqual]); })).median);
  std::printf("ratios zuvor / peer over %zu runs\n", done.size());
  auto ratio = [&](int peer, auto figure) {
    return column([&](const auto& r) { return figure(r[kOurs]) / std::max(1e-9, figure(r[peer])); });
  };
  auto cpu = [](const Figures& f) { return f.cpu_per_recorded_s(); };
  auto rss = [](const Figures& f) { return f.peak_rss_mb; };
  auto distinct = [](const Figures& f) { return static_cast<double>(f.file.unique_frames); };
  print_spread("CPU per recorded second, x264 defaults", ratio(kPeer, cpu));
  print_spread("peak RSS, x264 defaults", ratio(kPeer, rss));
  print_spread("distinct frames, x264 defaults", ratio(kPeer, distinct));
  const auto cpu_equal = ratio(kEqual, cpu);
  const auto rss_equal = ratio(kEqual, rss);
  const auto distinct_equal = ratio(kEqual, distinct);
  print_spread("CPU per recorded second, equal encoder", cpu_equal);
  print_spread("CPU per distinct frame, equal encoder",
               ratio(kEqual, [](const Figures& f) { return cpu_ms_per_unique(f); }));
  print_spread("peak RSS, equal encoder", rss_equal);
  print_spread("distinct frames, equal encoder", distinct_equal);
  const auto stop = column([&](const auto& r) { return r[kOurs].stop_to_playable_s; });
  std::printf(
      "goals at equal encoder settings (medians): CPU %.2f (<= 0.80: %s), distinct frames %.2f (>= 1: %s), peak RSS "
      "%.2f (<= 0.5: %s), stop to playable %.3f s (< 1 s: %s)\n",
      spread(cpu_equal).median, verdict(spread(cpu_equal).median <= 0.8), spread(distinct_equal).median,
      verdict(spread(distinct_equal).median >= 1.0), spread(rss_equal).median, verdict(spread(rss_equal).median <= 0.5),
      spread(stop).median, verdict(spread(stop).median < 1.0));
  print_load();
  return failed ? 1 : 0;
}
