// Helpers of the tests that talk to a real PulseAudio server (the one
// scripts/session starts: null sink `zuvor_null` as default sink and the
// 440 Hz sine source `zuvor_sine` as default source).
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/pulse_host.h"

namespace zuvor::platform::audio::testing {

// Whether a PulseAudio server answers; the reason when it does not.
inline std::optional<std::string> pulse_unreachable() {
  auto host = make_pulse_host();
  auto devices = host->input_devices();
  if (!devices) return devices.error();
  return std::nullopt;
}

// Runs a program to its end (arguments as a list, no shell); its exit code,
// or -1 when it could not be run.
inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A started program that is waited for on destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Child() { wait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ != 0; }
  int wait() {
    if (pid_ == 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
};

// A 16-bit PCM WAV of a sine tone.
inline void write_tone_wav(const std::filesystem::path& path, double frequency_hz, double seconds,
                           std::uint32_t rate = 48000, std::uint16_t channels = 2, double amplitude = 0.5) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency_hz * i / rate)));
    for (std::uint16_t c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(sample));
  }
}

// The magnitude of one frequency in a mono signal (Goertzel), per sample.
inline double tone_level(std::span<const double> signal, double frequency_hz, double rate) {
  const double w = 2 * std::numbers::pi * frequency_hz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double x : signal) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return std::sqrt(std::max(power, 0.0)) / static_cast<double>(signal.size());
}

// The strongest frequency within [low, high] Hz, scanned in 0.5 Hz steps.
inline double peak_frequency(std::span<const double> signal, double rate, double low, double high) {
  double best = low;
  double best_level = -1;
  for (double f = low; f <= high; f += 0.5) {
    const double level = tone_level(signal, f, rate);
    if (level > best_level) {
      best_level = level;
      best = f;
    }
  }
  return best;
}

}  // namespace zuvor::platform::audio::testing
