/*
 * Checks how the audio-only recorder picks its microphone, opens an input stream and reports
 * stream errors. A fake host supplies the device list, the default device and the failures, so no
 * sound hardware is involved. The stream test pushes samples through the fake stream and takes the
 * converted chunks out of the shared source buffer. A telemetry recorder shows which outcomes
 * leave only a breadcrumb and which count as failures.
 */
#include "audio_only/sources.h"

#include <gtest/gtest.h>

#include "fake_audio_host.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::audio_only {
namespace {

using audio::testing::FakeHost;
using testing::TelemetryRecorder;

TEST(AudioOnlySources, MicrophoneChoiceFailsWhereTheScreenRecorderGoesOn) {
  TelemetryRecorder telemetry;
  FakeHost empty;
  // A named device that is not listed is noted as a warning first. The call then fails as well,
  // because there is no default device to fall back to.
  EXPECT_EQ(select_microphone(empty, std::string("usb")).error(), "No microphone input device is available");
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_device_missing", telemetry::Level::warning), 1u);

  telemetry.clear();
  EXPECT_EQ(select_microphone(empty, std::string("")).error(), "No microphone input device is available");
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_device_missing"), 0u);

  empty.list_error = "server gone";
  // A listing that fails is told apart from an empty list: the host's own text is passed on behind
  // a prefix.
  EXPECT_EQ(select_microphone(empty, std::nullopt).error(), "list microphone input devices: server gone");
}

TEST(AudioOnlySources, ARequestedMicrophoneThatIsMissingFallsBackToTheDefault) {
  TelemetryRecorder telemetry;
  FakeHost host;
  host.inputs = {FakeHost::input_device("a"), FakeHost::input_device("b")};
  // The default is the second device, so the name "b" proves that the default was taken and not
  // simply the first entry.
  host.default_input = host.inputs[1];
  auto chosen = select_microphone(host, std::string("gone"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->name, "b");
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_device_missing", telemetry::Level::warning), 1u);
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_default_missing"), 0u);

  // The requested device exists this time and is chosen, yet the missing default still leaves a
  // warning. The default is therefore looked up even when a request can be met.
  host.default_input.reset();
  chosen = select_microphone(host, std::string("b"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->name, "b");
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_default_missing", telemetry::Level::warning), 1u);
}

TEST(AudioOnlySources, StreamsConvertIntoTheRecordingFormat) {
  FakeHost host;
  const auto device = FakeHost::input_device("mic");
  auto buffer = std::make_shared<audio_mix::AudioSourceBuffer>();
  // The recording keeps a device rate such as 22,050 Hz; a 44.1 kHz stereo
  // microphone is brought down to it.
  auto stream = build_audio_only_input_stream(host, device, {audio::SampleFormat::f32, 44100, 2}, 22050, 1, buffer,
                                              audio_only_mic_error_callback);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  // Four stereo frames at 44,100 Hz become two mono frames at 22,050 Hz. The frames left out, 1
  // and 3, are at full scale, so keeping the wrong ones would show clearly in the result.
  const std::vector<float> fragment = {0.5f, -0.5f, 1.0f, 1.0f, 0.25f, 0.25f, -1.0f, -1.0f};
  ASSERT_TRUE(host.streams()[0]->deliver(fragment));
  const auto chunks = audio_mix::take_source_chunks(*buffer);
  ASSERT_EQ(chunks.size(), 1u);
  // Frames 0 and 2, averaged to mono: (16384 - 16384) / 2 and 8192.
  EXPECT_EQ(chunks[0], (std::vector<std::int16_t>{0, 8192}));

  // The sample format is refused with its own message, without the "build audio stream" prefix
  // that a failure of the host gets below.
  EXPECT_EQ(
      build_audio_only_input_stream(host, device, {audio::SampleFormat::other, 48000, 2}, 48000, 2, buffer, nullptr)
          .error(),
      "Unsupported audio sample format: other");
  host.build_error = "no such entity";
  EXPECT_EQ(build_audio_only_input_stream(host, device, {audio::SampleFormat::i16, 48000, 2}, 48000, 2, buffer, nullptr)
                .error(),
            "build audio stream: no such entity");
}

TEST(AudioOnlySources, StreamErrorsUseTheAudioOnlyTags) {
  TelemetryRecorder telemetry;
  // A lost device is reported as a failure at error level. Overruns and underruns leave only
  // warning breadcrumbs, which is why the failure count for computer audio stays 0.
  audio_only_mic_error_callback({audio::StreamErrorKind::device_not_available, "Entity killed"});
  audio_only_loopback_error_callback({audio::StreamErrorKind::buffer_overrun, "overflow"});
  audio_only_loopback_error_callback({audio::StreamErrorKind::buffer_underrun, "underflow"});
  ASSERT_TRUE(telemetry.reported_once("windows_audio_only_microphone_capture"));
  const auto failure = telemetry.failures("windows_audio_only_microphone_capture").front();
  EXPECT_EQ(failure.message, "microphone stream error: Entity killed");
  EXPECT_EQ(failure.level, telemetry::Level::error);
  EXPECT_EQ(telemetry.breadcrumb_count("windows_audio_only_computer_audio_capture", telemetry::Level::warning), 2u);
  EXPECT_EQ(telemetry.failure_count("windows_audio_only_computer_audio_capture"), 0u);
}

}  // namespace
}  // namespace zuvor::audio_only
