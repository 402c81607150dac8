// Helpers for tests of media files: synthetic pictures and PCM, running
// ffprobe (arguments as a list, no shell, stdin from /dev/null, a time
// limit) and reading its JSON.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace zuvor::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: killed or not started
  std::string output;  // stdout and stderr together
};

inline ProgramRun run_program(const std::vector<std::string>& args,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  ProgramRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// ffprobe's JSON for the file (streams, format, and packets when asked).
inline std::optional<Json> ffprobe(const std::filesystem::path& file, bool packets = false) {
  std::vector<std::string> args{"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
  if (packets) args.push_back("-show_packets");
  args.push_back(file.string());
  auto run = run_program(args);
  if (run.exit_code != 0) return std::nullopt;
  auto json = parse_json(run.output, DuplicateKeys::keep);
  if (!json) return std::nullopt;
  return *json;
}

inline const Json* stream_of_type(const Json& probe, const std::string& type) {
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

inline double format_duration_s(const Json& probe) { return std::stod(probe["format"].value("duration", "0")); }

// Packets of one stream type ("video", "audio") in the probe.
inline std::vector<Json> packets_of(const Json& probe, const std::string& type) {
  std::vector<Json> out;
  std::optional<int> index;
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) index = s.value("index", -1);
  if (!index) return out;
  for (const auto& p : probe["packets"])
    if (p.value("stream_index", -1) == *index) out.push_back(p);
  return out;
}

// A BGRA picture that changes with `seed`: a moving gradient, opaque.
inline std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + seed * 3);
      p[1] = static_cast<std::uint8_t>(y + seed);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 7);
      p[3] = 255;
    }
  return pixels;
}

// Interleaved s16le sine, `frames` sample frames.
inline std::vector<std::uint8_t> test_pcm(std::uint32_t rate, std::uint16_t channels, std::uint64_t first_frame,
                                          std::uint32_t frames) {
  std::vector<std::uint8_t> bytes(std::size_t{frames} * channels * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / rate;
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    for (std::uint16_t c = 0; c < channels; ++c) {
      bytes[(std::size_t{i} * channels + c) * 2] = static_cast<std::uint8_t>(v & 0xFF);
      bytes[(std::size_t{i} * channels + c) * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
  }
  return bytes;
}

// A fresh directory under the system's temporary directory.
inline std::filesystem::path fresh_temp_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zuvor::testing
