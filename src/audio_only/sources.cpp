/*
 * Chooses the microphone for an audio-only recording and connects its inputs to the shared
 * audio_mix code. The choice is made on device names and then mapped back to a device from the
 * same listing. Stream building and resampling pass straight through to audio_mix, while the two
 * error callbacks differ only in the telemetry label and text they report under.
 */
#include "audio_only/sources.h"

#include <utility>
#include <vector>

#include "audio_mix/recording_audio.h"
#include "telemetry/telemetry.h"

namespace zuvor::audio_only {

// Lists the devices, lets pick_device_name choose among the requested, default and listed names,
// then looks the chosen name up again. A failed listing ends the call, while a missing default
// does not.
Result<audio::Device> select_microphone(audio::Host& host, const std::optional<std::string>& requested_name) {
  const std::optional<std::string> requested =
      requested_name && !requested_name->empty() ? requested_name : std::optional<std::string>{};
  auto devices = host.input_devices();
  if (!devices) return fail("list microphone input devices", devices.error());
  std::vector<std::pair<std::string, audio::Device>> named;
  for (const auto& device : *devices) {
    // Selection works by name alone, so a device that reports no name cannot be chosen.
    if (device.name) named.emplace_back(*device.name, device);
  }
  std::optional<std::string> default_name;
  if (auto device = host.default_input_device()) default_name = device->name;
  const auto names = audio_mix::collect_device_names<audio::Device>(named);
  const auto chosen = audio_mix::pick_device_name(requested, default_name, names);
  // Compares two optionals, so this also holds when nothing at all was chosen; the missing request
  // is then recorded before the error below is returned.
  if (requested && chosen != requested) {
    telemetry::add_breadcrumb("windows_microphone_device_missing", telemetry::Level::warning,
                              "Selected microphone was not available; falling back to another input.");
  }
  if (!chosen) return fail(std::string("No microphone input device is available"));
  if (!default_name) {
    telemetry::add_breadcrumb("windows_microphone_default_missing", telemetry::Level::warning,
                              "No default microphone was configured; using the first available input.");
  }
  // With two devices of the same name, the one listed first is returned.
  for (const auto& [name, device] : named) {
    if (name == *chosen) return device;
  }
  // Reached when the chosen name has no entry in `named`. The default's name comes from a separate
  // query, so it need not appear in the listing.
  return fail(std::string("Selected microphone input device disappeared"));
}

// The buffer is shared ownership: the caller keeps its own pointer to drain the queue that the
// stream fills.
Result<std::unique_ptr<audio::Stream>> build_audio_only_input_stream(
    audio::Host& host, const audio::Device& device, const audio::DeviceConfig& config, std::uint32_t target_rate,
    std::uint16_t target_channels, std::shared_ptr<audio_mix::AudioSourceBuffer> buffer,
    audio::ErrorCallback on_error) {
  return audio_mix::build_recording_input_stream(host, device, config, target_rate, target_channels, std::move(buffer),
                                                 std::move(on_error));
}

void resample_into_audio_only_queue(audio_mix::AudioSourceBuffer& buffer, std::span<const std::int16_t> samples,
                                    std::uint32_t device_rate, std::uint16_t device_channels, std::uint32_t target_rate,
                                    std::uint16_t target_channels) {
  audio_mix::resample_into_source_queue(buffer, samples, device_rate, device_channels, target_rate, target_channels);
}

// Reports the error and does nothing else; this callback neither stops the recording nor signals
// the recorder thread.
void audio_only_mic_error_callback(const audio::StreamError& error) {
  audio_mix::report_stream_error("windows_audio_only_microphone_capture", "microphone stream error: ", error);
}

void audio_only_loopback_error_callback(const audio::StreamError& error) {
  audio_mix::report_stream_error("windows_audio_only_computer_audio_capture",
                                 "computer audio loopback stream error: ", error);
}

}  // namespace zuvor::audio_only
