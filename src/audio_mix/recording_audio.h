// The audio of a screen recording: the microphone choice and list, the input
// streams that convert into per-source buffers, and the audio thread that
// opens the sources, reports the mix format once and then mixes every 10 ms
// into the recording's audio queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio_mix/audio_mix.h"
#include "audio_mix/audio_queue.h"
#include "audio_mix/mix_format.h"
#include "platform/audio/audio_host.h"
#include "support/json.h"
#include "support/result.h"
#include "telemetry/telemetry.h"

namespace zuvor::audio_mix {

namespace audio = platform::audio;

// One element of the microphone list shown to the user.
struct AudioInputInfo {
  std::string id;     // the device's unique name; give it back as mic_device_id
  std::string label;  // the device's description
  bool is_default = false;

  bool operator==(const AudioInputInfo&) const = default;
};
Json to_json(const AudioInputInfo& info);

// The capture devices whose names can be read; "list microphone input
// devices: ..." when the list cannot be read.
Result<std::vector<AudioInputInfo>> list_recording_audio_inputs(audio::Host& host);

// The microphone for a recording: the requested name, else the default, else
// the first device; none when there is no device. Records the breadcrumbs
// "windows_microphone_device_missing" and "windows_microphone_default_missing".
// An empty requested name counts as none.
Result<std::optional<audio::Device>> select_recording_microphone(audio::Host& host,
                                                                 const std::optional<std::string>& requested);

// The default mix format for a device configuration: 44.1 kHz only for a
// 44.1 kHz device, else 48 kHz; at most two channels.
RecordingAudioFormat mix_format_for(const audio::DeviceConfig& config);

// An unstarted stream on `device` in its own format whose data callback
// converts every fragment to signed 16-bit in `mix_rate`/`mix_channels` and
// appends it to `buffer`. Errors: "Unsupported audio sample format: ..." and
// "build audio stream: ...".
Result<std::unique_ptr<audio::Stream>> build_recording_input_stream(audio::Host& host, const audio::Device& device,
                                                                    const audio::DeviceConfig& config,
                                                                    std::uint32_t mix_rate, std::uint16_t mix_channels,
                                                                    std::shared_ptr<AudioSourceBuffer> buffer,
                                                                    audio::ErrorCallback on_error);

// A stream error: underruns and overruns become a breadcrumb (level 2) in
// `tag`, anything else a failure report (level 3) under `tag`. The message is
// `prefix` followed by the error's text.
void report_stream_error(std::string_view tag, std::string_view prefix, const audio::StreamError& error);
void recording_mic_error_callback(const audio::StreamError& error);
void recording_loopback_error_callback(const audio::StreamError& error);

// The audio thread's one report: the format, no audio, or why audio failed.
struct NoAudio {
  bool operator==(const NoAudio&) const = default;
};
using AudioFormatReport = std::variant<RecordingAudioFormat, NoAudio, std::string>;

struct RecordingAudioThreadInputs {
  bool microphone = false;
  bool computer = false;
  std::optional<std::string> mic_device_id;
  std::shared_ptr<RecordingAudioQueue> queue;
  std::shared_ptr<std::atomic<bool>> stop;
  std::promise<AudioFormatReport> report;
};

// A device hands over what it captured in pieces (10 ms here), and the
// mixing clock starts at the first piece, so what has arrived runs up to a
// piece ahead of the clock; the final flush allows five pieces.
inline constexpr auto kFinalFlushSlack_ms = std::chrono::milliseconds(50);

// How many of `pending` frames the final flush at `now` pushes: those that
// real time has brought since the clock started (plus the slack above) and
// that were not mixed yet, so audio delivered ahead of the wall clock stays
// out of the file. All of them when the clock never ran or has to restart.
std::uint64_t final_flush_frames(const MixClock& clock, MixClock::Clock::time_point now, std::uint64_t pending);

// The body of the recording's audio thread. Sends exactly one report; after
// a format it mixes until `stop` is set, then pushes what is still pending
// and closes the streams.
void recording_audio_thread(audio::Host& host, RecordingAudioThreadInputs inputs);

}  // namespace zuvor::audio_mix
