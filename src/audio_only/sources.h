// The input side of the audio-only recorder: the microphone choice and the
// input streams (microphone, and the default output's loopback) that convert
// every fragment into the recording's format and queue it for the recorder
// thread. Conversion, buffers and mixing are the screen recorder's
// (video/audio_mix.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio_mix/audio_mix.h"
#include "platform/audio/audio_host.h"
#include "support/result.h"

namespace zuvor::audio_only {

namespace audio = platform::audio;
using audio_mix::AudioSourceBuffer;
using audio_mix::take_source_chunks;

// The microphone to record: the requested name (empty counts as none), else
// the default input, else the first. Errors: "list microphone input devices:
// ...", "No microphone input device is available", "Selected microphone input
// device disappeared".
Result<audio::Device> select_microphone(audio::Host& host, const std::optional<std::string>& requested);

// An unstarted stream that converts into `target_rate`/`target_channels` and
// appends to `buffer`. Errors: "Unsupported audio sample format: ..." and
// "build audio stream: ...".
Result<std::unique_ptr<audio::Stream>> build_audio_only_input_stream(
    audio::Host& host, const audio::Device& device, const audio::DeviceConfig& config, std::uint32_t target_rate,
    std::uint16_t target_channels, std::shared_ptr<audio_mix::AudioSourceBuffer> buffer, audio::ErrorCallback on_error);

void resample_into_audio_only_queue(audio_mix::AudioSourceBuffer& buffer, std::span<const std::int16_t> samples,
                                    std::uint32_t device_rate, std::uint16_t device_channels, std::uint32_t target_rate,
                                    std::uint16_t target_channels);

// Stream errors of the two sources, under "windows_audio_only_microphone_capture"
// and "windows_audio_only_computer_audio_capture".
void audio_only_mic_error_callback(const audio::StreamError& error);
void audio_only_loopback_error_callback(const audio::StreamError& error);

}  // namespace zuvor::audio_only
