// Recording audio figures:
// 1. CPU time per recorded second of converting and mixing two 48 kHz stereo
//    sources into the recording queue (no devices; always runs).
// 2. End-to-end latency from a sample written into the null sink to its
//    arrival in the recording queue (needs the PulseAudio server of
//    scripts/session: bash scripts/session -- build/bench/bench_audio).
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "audio_mix/recording_audio.h"
#include "support/owned_thread.h"

using namespace zuvor;
using namespace std::chrono_literals;

namespace {

// Sums user and system CPU time over all threads of the process. Time spent blocked or asleep
// doesn't count, and only the difference of two readings means anything here.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs 60 * 100 = 6000 ticks back to back without pacing, so the wall time is far from 60 s; only
// the CPU time is divided by the audio length.
void mixing_cpu() {
  constexpr int kLength_s = 60;
  constexpr std::uint32_t kRate_hz = 48000;
  constexpr std::uint16_t kChannels = 2;
  constexpr std::size_t kFragmentFrames = kRate_hz / 100;
  std::vector<std::int16_t> fragment_a(kFragmentFrames * kChannels);
  std::vector<std::int16_t> fragment_b(kFragmentFrames * kChannels);
  // The index runs over interleaved samples, so left and right get neighbouring points of the
  // sine. The peaks add up to 18000, within the 16-bit limit of 32767.
  for (std::size_t i = 0; i < fragment_a.size(); ++i) {
    fragment_a[i] = static_cast<std::int16_t>(10000 * std::sin(i * 0.05));
    fragment_b[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.13));
  }
  // Made before the clock starts, so that only the conversion back to 16 bits is measured.
  std::vector<float> float_fragment(fragment_b.size());
  std::ranges::transform(fragment_b, float_fragment.begin(), [](std::int16_t s) { return s / 32768.0f; });

  std::vector<std::shared_ptr<audio_mix::AudioSourceBuffer>> buffers = {
      std::make_shared<audio_mix::AudioSourceBuffer>(), std::make_shared<audio_mix::AudioSourceBuffer>()};
  audio_mix::PendingSources pending(2);
  audio_mix::RecordingAudioQueue queue;
  std::uint64_t bytes_out = 0;
  const double start = cpu_seconds();
  for (int second = 0; second < kLength_s; ++second) {
    // 100 ticks of 10 ms: each device delivers one fragment (one of them in
    // float, as real sinks often are), the mixer takes and mixes 480 frames.
    for (int tick = 0; tick < 100; ++tick) {
      // Input and output formats are equal, so the figure holds no change of rate or channel
      // count.
      audio_mix::resample_into_source_queue(*buffers[0], fragment_a, kRate_hz, kChannels, kRate_hz, kChannels);
      // Allocated anew in each tick, so the allocation is part of the measured cost.
      std::vector<std::int16_t> converted(float_fragment.size());
      std::ranges::transform(float_fragment, converted.begin(), audio_mix::sample_from_f32);
      audio_mix::resample_into_source_queue(*buffers[1], converted, kRate_hz, kChannels, kRate_hz, kChannels);
      pending.intake(buffers);
      const auto mixed = pending.mix(kFragmentFrames, kChannels);
      queue.push(audio_mix::samples_to_le_bytes(mixed));
    }
    // Drained once per simulated second. At two bytes a sample, a full second is 48000 * 2 * 2 =
    // 192000 bytes.
    bytes_out += queue.drain(audio_mix::AudioDrainPath::frame).size();
  }
  const double used = cpu_seconds() - start;
  // For example, 0.3 s of CPU over 60 s of audio prints as 5 ms per recorded second and 0.5% of a
  // core.
  std::printf(
      "mixing two 48 kHz stereo sources: %.3f ms CPU per recorded second (%.4f%% of one core), %d s, %llu bytes\n",
      used * 1000 / kLength_s, used * 100 / kLength_s, kLength_s, static_cast<unsigned long long>(bytes_out));
}

void null_sink_latency() {
  auto& host = platform::audio::default_host();
  auto output = host.default_output_device();
  if (!output || output->name != "zuvor_null") {
    std::printf("latency: skipped (no PulseAudio session with the null sink zuvor_null)\n");
    return;
  }
  auto queue = std::make_shared<audio_mix::RecordingAudioQueue>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<audio_mix::AudioFormatReport> promise;
  // The future must be taken before the promise is moved into the thread's inputs below.
  auto report = promise.get_future();
  OwnedThread<void> thread([&host, inputs = audio_mix::RecordingAudioThreadInputs{false, true, std::nullopt, queue,
                                                                                  stop, std::move(promise)}]() mutable {
    audio_mix::recording_audio_thread(host, std::move(inputs));
  });
  // Blocks until the audio thread reports, so nothing is played before its start has succeeded or
  // failed.
  if (!std::holds_alternative<audio_mix::RecordingAudioFormat>(report.get())) {
    std::printf("latency: the audio thread did not start\n");
    return;
  }

  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // 20 ms is 3840 bytes in this format. Writes block while the buffer is full, which paces the
  // loops below at about real time; the fields set to -1 leave the choice to the server.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));  // a short playback buffer
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* player =
      pa_simple_new(nullptr, "zuvor bench", PA_STREAM_PLAYBACK, "zuvor_null", "latency", &spec, nullptr, &attr, &error);
  if (player == nullptr) {
    std::printf("latency: cannot play into zuvor_null: %s\n", pa_strerror(error));
    return;
  }
  constexpr std::size_t kBlockFrames = 480;  // 10 ms
  const std::vector<std::int16_t> silence(kBlockFrames * 2, 0);
  std::vector<std::int16_t> tone(kBlockFrames * 2);
  // 1000 Hz is 48 frames a cycle, so the block holds ten whole cycles and joins the silence
  // without a jump. Frame 1 is already about 2610, above the threshold of `loud`.
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<std::int16_t>(20000 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000));
  }
  auto loud = [](const std::vector<std::uint8_t>& bytes) {
    // Joins little-endian byte pairs; the cast restores the sign, so 0x78 0xEC becomes -5000 and
    // counts as loud. An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (std::abs(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) > 2000) return true;
    }
    return false;
  };

  std::vector<double> raw_ms;
  std::vector<double> capture_ms;
  for (int round = 0; round < 5; ++round) {
    // A second of silence lets everything settle and empties the queue.
    for (int i = 0; i < 100; ++i) {
      pa_simple_write(player, silence.data(), silence.size() * 2, &error);
      queue->drain(audio_mix::AudioDrainPath::frame);
    }
    // The tone enters the sink after what the player still has buffered.
    const pa_usec_t buffered = pa_simple_get_latency(player, &error);
    // Read before the write, so any time the write blocks counts towards the raw latency.
    const auto written = std::chrono::steady_clock::now();
    pa_simple_write(player, tone.data(), tone.size() * 2, &error);
    std::optional<std::chrono::steady_clock::time_point> seen;
    // Silence keeps the stream fed while the tone travels; the search gives up after 200 blocks,
    // roughly two seconds.
    for (int i = 0; i < 200 && !seen; ++i) {
      pa_simple_write(player, silence.data(), silence.size() * 2, &error);
      // Look every millisecond within this 10 ms block.
      for (int j = 0; j < 10 && !seen; ++j) {
        // Draining removes what it returns, so each look sees only new audio, and the arrival is
        // known to about a millisecond.
        if (loud(queue->drain(audio_mix::AudioDrainPath::frame)))
          seen = std::chrono::steady_clock::now();
        else
          std::this_thread::sleep_for(1ms);
      }
    }
    // A round without a hit adds to neither list, so both keep the same length.
    if (!seen) continue;
    const double raw = std::chrono::duration<double, std::milli>(*seen - written).count();
    raw_ms.push_back(raw);
    // `buffered` is in microseconds: a raw 65 ms with 20000 buffered gives 45 ms.
    capture_ms.push_back(raw - static_cast<double>(buffered) / 1000.0);
  }
  pa_simple_free(player);
  // Must precede the join, which would otherwise wait for a thread not yet told to end.
  stop->store(true);
  (void)thread.join();
  if (raw_ms.empty()) {
    std::printf("latency: the tone never reached the queue\n");
    return;
  }
  // The lists are sorted separately, so the two medians may come from different rounds. With an
  // even count, size / 2 picks the upper middle value.
  std::ranges::sort(raw_ms);
  std::ranges::sort(capture_ms);
  std::printf(
      "null sink to queue latency over %zu tries: median %.1f ms (from entering the sink; %.1f ms from the "
      "player's write), min %.1f ms, max %.1f ms; includes the mixer's %lld ms lag\n",
      capture_ms.size(), capture_ms[capture_ms.size() / 2], raw_ms[raw_ms.size() / 2], capture_ms.front(),
      capture_ms.back(), static_cast<long long>(audio_mix::kMixLag_ms.count()));
}

}  // namespace

// The mixing figure comes first because it needs no server; a skipped latency test still exits
// with 0.
int main() {
  mixing_cpu();
  null_sink_latency();
  return 0;
}
