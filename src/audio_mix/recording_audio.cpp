/*
 * Runs the audio side of a recording on its own thread: it picks the devices, opens one stream per
 * source and mixes what they capture into a byte queue. Each stream's callback converts its
 * samples to the mix format and appends them to a shared AudioSourceBuffer; the thread loop moves
 * those buffers into PendingSources, and a MixClock decides how many frames go out per pass. The
 * report promise is fulfilled once, before mixing begins, and an atomic stop flag ends the loop.
 * After that, one last flush is capped by real time and the streams are closed.
 */
#include "audio_mix/recording_audio.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace zuvor::audio_mix {

namespace {

constexpr std::string_view kListInputsStep = "list microphone input devices";
constexpr std::string_view kMixerDropMessage =
    "audio discarded under backpressure (mixer source buffer full); this recording's audio may be incomplete";

std::optional<std::string> default_input_name(audio::Host& host) {
  auto device = host.default_input_device();
  if (!device) return std::nullopt;
  return device->name;
}

// The stream's callback writes into the same buffer the mixer drains. The stream is declared last,
// so a destroyed entry closes it before giving up its share of the buffer.
struct OpenSource {
  std::shared_ptr<AudioSourceBuffer> buffer;
  std::unique_ptr<audio::Stream> stream;
};

void report_mixer_drop() {
  // exchange returns the old value, so only the caller that turns the flag from false to true goes
  // on to report.
  if (mixer_drop_reported.exchange(true)) return;
  telemetry::capture_failure(kAudioDroppedTag, kMixerDropMessage, telemetry::Level::warning);
}

// Mixes `frames` frames and hands them to the queue as one chunk.
void push_mixed(PendingSources& pending, RecordingAudioQueue& queue, std::size_t frames, std::uint16_t channels) {
  const auto samples = pending.mix(frames, channels);
  queue.push(samples_to_le_bytes(samples));
}

}  // namespace

// Asks a copy of the clock what would be due slightly later than now and caps the pending frames
// with that. With 96000 frames pending and 4800 due, 4800 go; with 3000 pending, all 3000 go,
// since the cap never adds frames.
std::uint64_t final_flush_frames(const MixClock& clock, MixClock::Clock::time_point now, std::uint64_t pending) {
  if (!clock.running()) return pending;
  // A copy, so that a clock that fell far behind is not restarted here.
  MixClock probe = clock;
  // Lag and slack move the queried time forward, so that frames held back by the mixing lag count
  // as due; at 48000 Hz the 50 ms of slack alone are worth 2400 frames.
  const std::uint64_t due = probe.due(now + kMixLag_ms + kFinalFlushSlack_ms);
  // Restarted: the mixer stalled for seconds and the clock says nothing
  // about what is real; keep everything.
  if (probe.emitted() == 0 && clock.emitted() != 0) return pending;
  return std::min(pending, due);
}

Json to_json(const AudioInputInfo& info) {
  Json json = Json::object();
  json["id"] = info.id;
  json["label"] = info.label;
  json["is_default"] = info.is_default;
  return json;
}

Result<std::vector<AudioInputInfo>> list_recording_audio_inputs(audio::Host& host) {
  const auto default_name = default_input_name(host);
  auto devices = host.input_devices();
  if (!devices) return fail(kListInputsStep, devices.error());
  std::vector<AudioInputInfo> inputs;
  for (const auto& device : *devices) {
    if (!device.name) continue;
    // The id is the device's unique name; the label is what the system shows
    // for it, or the name when it has no description.
    inputs.push_back(AudioInputInfo{*device.name, device.label.empty() ? *device.name : device.label,
                                    default_name.has_value() && *default_name == *device.name});
  }
  return inputs;
}

Result<std::optional<audio::Device>> select_recording_microphone(audio::Host& host,
                                                                 const std::optional<std::string>& requested_id) {
  // An empty string becomes no request, which also keeps it from being reported as a missing
  // device below.
  const std::optional<std::string> requested =
      requested_id && !requested_id->empty() ? requested_id : std::optional<std::string>{};
  auto devices = host.input_devices();
  if (!devices) return fail(kListInputsStep, devices.error());
  std::vector<std::pair<std::string, audio::Device>> named;
  for (const auto& device : *devices) {
    if (device.name) named.emplace_back(*device.name, device);
  }
  const auto default_name = default_input_name(host);
  const auto names = collect_device_names<audio::Device>(named);
  const auto chosen = pick_device_name(requested, default_name, names);
  // An empty chosen differs from the request too, so a request made while no named device is
  // present leaves this breadcrumb and then returns none.
  if (requested && chosen != requested) {
    telemetry::add_breadcrumb("windows_microphone_device_missing", telemetry::Level::warning,
                              "Selected microphone was not available; falling back to another input.");
  }
  if (!chosen) return std::optional<audio::Device>{};
  if (!default_name) {
    telemetry::add_breadcrumb("windows_microphone_default_missing", telemetry::Level::warning,
                              "No default microphone was configured; using the first available input.");
  }
  // Maps the name back to its device; if two devices share a name, the first in the host's order
  // is taken.
  for (const auto& [name, device] : named) {
    if (name == *chosen) return std::optional<audio::Device>(device);
  }
  return std::optional<audio::Device>{};
}

// A 96000 Hz device with 6 channels gives 48000 Hz and 2 channels, a 44100 Hz mono device gives
// 44100 Hz and 1. A channel count of 0 passes through here and is refused when the stream is
// built.
RecordingAudioFormat mix_format_for(const audio::DeviceConfig& config) {
  return RecordingAudioFormat{config.sample_rate == 44100 ? 44100u : 48000u,
                              std::min<std::uint16_t>(config.channels, 2)};
}

Result<std::unique_ptr<audio::Stream>> build_recording_input_stream(audio::Host& host, const audio::Device& device,
                                                                    const audio::DeviceConfig& config,
                                                                    std::uint32_t mix_rate, std::uint16_t mix_channels,
                                                                    std::shared_ptr<AudioSourceBuffer> buffer,
                                                                    audio::ErrorCallback on_error) {
  // Copied into locals because the callbacks capture them by value: they run after this call has
  // returned, when config may be gone. The captured shared_ptr likewise keeps the buffer alive for
  // as long as the callback exists.
  const std::uint32_t rate = config.sample_rate;
  const std::uint16_t channels = config.channels;
  audio::DataCallback callback;
  switch (config.format) {
    case audio::SampleFormat::i16:
      callback = std::function<void(std::span<const std::int16_t>)>(
          [buffer, rate, channels, mix_rate, mix_channels](std::span<const std::int16_t> samples) {
            resample_into_source_queue(*buffer, samples, rate, channels, mix_rate, mix_channels);
          });
      break;
    case audio::SampleFormat::u16:
      callback = std::function<void(std::span<const std::uint16_t>)>(
          [buffer, rate, channels, mix_rate, mix_channels](std::span<const std::uint16_t> samples) {
            std::vector<std::int16_t> converted(samples.size());
            std::ranges::transform(samples, converted.begin(), sample_from_u16);
            resample_into_source_queue(*buffer, converted, rate, channels, mix_rate, mix_channels);
          });
      break;
    case audio::SampleFormat::f32:
      callback = std::function<void(std::span<const float>)>(
          [buffer, rate, channels, mix_rate, mix_channels](std::span<const float> samples) {
            std::vector<std::int16_t> converted(samples.size());
            std::ranges::transform(samples, converted.begin(), sample_from_f32);
            resample_into_source_queue(*buffer, converted, rate, channels, mix_rate, mix_channels);
          });
      break;
    default:
      return fail("Unsupported audio sample format: " + std::string(audio::short_name(config.format)));
  }
  // A device without channels or rate would make the conversion divide by
  // zero; it cannot be recorded.
  if (channels == 0 || rate == 0) return fail("build audio stream", "the device reports no channels or no rate");
  auto stream = host.build_input_stream(device, audio::StreamConfig{channels, rate}, config.format, std::move(callback),
                                        std::move(on_error));
  if (!stream) return fail("build audio stream", stream.error());
  return std::move(*stream);
}

void report_stream_error(std::string_view tag, std::string_view prefix, const audio::StreamError& error) {
  std::string message(prefix);
  message += error.text;
  if (error.kind == audio::StreamErrorKind::buffer_underrun || error.kind == audio::StreamErrorKind::buffer_overrun) {
    telemetry::add_breadcrumb(tag, telemetry::Level::warning, message);
  } else {
    telemetry::capture_failure(tag, message, telemetry::Level::error);
  }
}

void recording_mic_error_callback(const audio::StreamError& error) {
  report_stream_error("windows_microphone_capture", "microphone stream error: ", error);
}

void recording_loopback_error_callback(const audio::StreamError& error) {
  report_stream_error("windows_computer_audio_capture", "computer audio loopback stream error: ", error);
}

void recording_audio_thread(audio::Host& host, RecordingAudioThreadInputs inputs) {
  // Returns void, so a return statement can send the report and leave in one step. A second
  // set_value on the promise would throw std::future_error, hence nothing after the format report
  // may call this again.
  auto report = [&](AudioFormatReport value) { inputs.report.set_value(std::move(value)); };

  std::optional<audio::Device> microphone;
  if (inputs.microphone) {
    auto selected = select_recording_microphone(host, inputs.mic_device_id);
    if (!selected) return report(selected.error());
    // An empty selection is no error: with computer audio requested too, the recording goes on
    // with that alone.
    microphone = std::move(*selected);
  }
  std::optional<audio::Device> output;
  if (inputs.computer) {
    output = host.default_output_device();
    if (!output) return report(std::string("No default computer audio output device is available"));
  }
  // A missing output device has already returned above, so what is left here is a thread with
  // neither source; that is reported as no audio and not as a failure.
  if (!microphone && !inputs.computer) {
    telemetry::add_breadcrumb("windows_recording_without_audio", telemetry::Level::warning,
                              "No requested audio input was available; continuing screen recording without audio.");
    return report(NoAudio{});
  }

  std::optional<audio::DeviceConfig> mic_config;
  std::optional<audio::DeviceConfig> output_config;
  if (microphone) {
    auto config = host.default_input_config(*microphone);
    if (!config) return report(step_error("default microphone config", config.error()));
    mic_config = *config;
  }
  if (output) {
    auto config = host.default_output_config(*output);
    if (!config) return report(step_error("default computer audio output config", config.error()));
    output_config = *config;
  }
  if (!mic_config && !output_config) return report(std::string("No recording audio source is available"));
  // The output's format wins when both devices are present, and the microphone is resampled to it.
  // With a 44100 Hz output and a 48000 Hz microphone the mix runs at 44100 Hz.
  const RecordingAudioFormat format = mix_format_for(output_config ? *output_config : *mic_config);

  // Computer audio first, then the microphone: the order of the mix.
  std::vector<OpenSource> sources;
  auto open = [&](const audio::Device& device, const audio::DeviceConfig& config,
                  audio::ErrorCallback on_error) -> Status {
    auto buffer = std::make_shared<AudioSourceBuffer>();
    auto stream = build_recording_input_stream(host, device, config, format.sample_rate, format.channels, buffer,
                                               std::move(on_error));
    if (!stream) return fail(stream.error());
    sources.push_back(OpenSource{std::move(buffer), std::move(*stream)});
    return {};
  };
  if (output) {
    if (auto opened = open(*output, *output_config, recording_loopback_error_callback); !opened) {
      return report(opened.error());
    }
  }
  if (microphone) {
    if (auto opened = open(*microphone, *mic_config, recording_mic_error_callback); !opened) {
      return report(opened.error());
    }
  }
  // Nothing plays until each source is open, so a device that fails to open ends the thread before
  // any capture has begun.
  for (auto& source : sources) {
    if (auto started = source.stream->play(); !started)
      return report(step_error("start audio stream", started.error()));
  }

  report(format);
  // Two bytes per sample: 48000 Hz in stereo gives 192000 bytes per second. The 64-bit operand
  // keeps the product from being computed in 32 bits.
  inputs.queue->set_bytes_per_second(std::uint64_t{format.sample_rate} * format.channels * 2);

  std::vector<std::shared_ptr<AudioSourceBuffer>> buffers;
  for (const auto& source : sources) buffers.push_back(source.buffer);
  PendingSources pending(buffers.size());
  MixClock clock(format.sample_rate);
  const std::uint16_t channels = format.channels;

  while (!inputs.stop->load()) {
    if (pending.intake(buffers)) report_mixer_drop();
    const auto now = MixClock::Clock::now();
    // The clock starts with the first whole frame and not with the thread, so the time a device
    // needs before it delivers does not count as audio owed.
    if (!clock.running() && pending.has_frame(channels)) clock.start(now);
    for (std::uint64_t due = clock.due(now); due > 0;) {
      // A late pass can owe many frames; they go out in chunks of at most kMaxMixFrames, and due
      // falls to 0 once the last, possibly smaller, one is pushed.
      const std::uint64_t frames = std::min(due, kMaxMixFrames);
      push_mixed(pending, *inputs.queue, frames, channels);
      clock.note_emitted(frames);
      due -= frames;
    }
    std::this_thread::sleep_for(kMixTick_ms);
  }

  // Final flush: what arrived, in whole frames, but no more than real time
  // has brought since the clock started. A source may hand over audio ahead
  // of the wall clock (PulseAudio's sine source renders 2 s blocks at once);
  // flushing all of it would make the audio track outlast the recording by
  // up to that block. A real device never runs ahead, so for it everything
  // pending (the mixing lag's worth) goes.
  if (pending.intake(buffers)) report_mixer_drop();
  const std::size_t tail = pending.tail_frames(channels);
  const auto flushed = static_cast<std::size_t>(final_flush_frames(clock, MixClock::Clock::now(), tail));
  // Goes out as one chunk, without the kMaxMixFrames split of the loop; a flush of 0 frames puts
  // no empty chunk into the queue.
  if (flushed > 0) push_mixed(pending, *inputs.queue, flushed, channels);
  // Streams close before their buffers go (sources is destroyed in order).
  for (auto& source : sources) source.stream.reset();
}

}  // namespace zuvor::audio_mix
