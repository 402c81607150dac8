// The recording audio thread on the real PulseAudio server of scripts/session:
// the sine source as microphone, a tone played into the null sink as
// computer audio.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "audio_mix/recording_audio.h"
#include "pulse_test_util.h"
#include "support/owned_thread.h"

namespace zuvor::audio_mix {
namespace {

using namespace std::chrono_literals;
namespace pa_testing = platform::audio::testing;

TEST(RecordingAudioDevices, AMixedCaptureHoldsTheMicrophoneAndTheComputerAudio) {
  if (auto why = pa_testing::pulse_unreachable()) GTEST_SKIP() << "no PulseAudio: " << *why;
  auto& host = audio::default_host();
  auto input = host.default_input_device();
  auto output = host.default_output_device();
  if (!input || input->name != "zuvor_sine" || !output || output->name != "zuvor_null") {
    GTEST_SKIP() << "not the test session's server";
  }
  const auto wav = std::filesystem::temp_directory_path() / ("zuvor-tone-" + std::to_string(getpid()) + ".wav");
  pa_testing::write_tone_wav(wav, 1000, 3.5);

  auto queue = std::make_shared<RecordingAudioQueue>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<AudioFormatReport> promise;
  auto report = promise.get_future();
  OwnedThread<void> thread([&host, inputs = RecordingAudioThreadInputs{true, true, std::nullopt, queue, stop,
                                                                       std::move(promise)}]() mutable {
    recording_audio_thread(host, std::move(inputs));
  });
  const auto format = report.get();
  ASSERT_TRUE(std::holds_alternative<RecordingAudioFormat>(format));
  EXPECT_EQ(std::get<RecordingAudioFormat>(format), (RecordingAudioFormat{48000, 2}));

  // The capture is open before the tone starts, and stays open through it.
  {
    pa_testing::Child player({"paplay", "--device=zuvor_null", wav.string()});
    ASSERT_TRUE(player.started());
    std::this_thread::sleep_for(3s);
    stop->store(true);
    ASSERT_TRUE(thread.join().has_value());
    player.wait();
  }
  std::filesystem::remove(wav);

  const auto bytes = queue->drain(AudioDrainPath::stop);
  const std::size_t frames = bytes.size() / 4;
  // About 3 s: the clock's 3 s less its 150 ms lag, then the final flush of
  // what is pending. The test sine source delivers 2 s blocks at once, so the
  // flush may add up to a second more.
  EXPECT_GE(static_cast<double>(frames) / 48000, 2.7);
  EXPECT_LE(static_cast<double>(frames) / 48000, 4.3);
  std::vector<double> left(frames);
  double energy = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<std::int16_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8));
    energy += left[i] * left[i];
  }
  ASSERT_GT(frames, 48000u);
  EXPECT_GT(std::sqrt(energy / frames), 1000.0) << "the mix is silent";
  // Skip the first half second, where the player may not have started.
  const std::span<const double> steady(left.data() + 24000, frames - 24000);
  EXPECT_NEAR(pa_testing::peak_frequency(steady, 48000, 400, 480), 440, 3);
  EXPECT_NEAR(pa_testing::peak_frequency(steady, 48000, 960, 1040), 1000, 3);
  const double mic = pa_testing::tone_level(steady, 440, 48000);
  const double computer = pa_testing::tone_level(steady, 1000, 48000);
  const double elsewhere = pa_testing::tone_level(steady, 700, 48000);
  EXPECT_GT(mic, 20 * elsewhere);
  EXPECT_GT(computer, 20 * elsewhere);
}

TEST(RecordingAudioDevices, TheMicrophoneListHasTheSineSourceAsDefault) {
  if (auto why = pa_testing::pulse_unreachable()) GTEST_SKIP() << "no PulseAudio: " << *why;
  auto list = list_recording_audio_inputs(audio::default_host());
  ASSERT_TRUE(list.has_value()) << list.error();
  const auto sine = std::ranges::find(*list, std::string("zuvor_sine"), &AudioInputInfo::id);
  if (sine == list->end()) GTEST_SKIP() << "not the test session's server";
  EXPECT_EQ(sine->label, "Sine source at 440 Hz");
  EXPECT_TRUE(sine->is_default);
  EXPECT_EQ(std::ranges::count(*list, std::string("zuvor_null.monitor"), &AudioInputInfo::id), 0);
}

}  // namespace
}  // namespace zuvor::audio_mix
