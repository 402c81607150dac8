// The audio device layer: capture devices, the default input and output, their
// default formats, and input streams that hand each captured fragment to a
// callback on the layer's own thread.
//
// The recording code sees only this interface. The Linux backend sits on
// PulseAudio (pulse_host.cpp); tests plug in a host of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

namespace zuvor::platform::audio {

enum class SampleFormat : std::uint8_t { i16, u16, f32, other };

// The layer's short name of a sample type: "i16", "u16", "f32", "other".
std::string_view short_name(SampleFormat format);

// A device's own format: what it runs at when nobody asks for another.
struct DeviceConfig {
  SampleFormat format = SampleFormat::i16;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  bool operator==(const DeviceConfig&) const = default;
};

// What a stream is opened with; the buffer size is always the layer's default
// (10 ms fragments).
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

enum class DeviceRole : std::uint8_t { input, output };

// A capture device (input) or a playback device (output). An input stream
// built on an output device records what the device plays (loopback).
struct Device {
  DeviceRole role = DeviceRole::input;
  // The device's unique name, which is also its id in the microphone list;
  // absent when the system cannot tell it.
  std::optional<std::string> name;
  // The text shown to the user.
  std::string label;
  // What the backend opens to capture this device (on PulseAudio: the source
  // name; for an output device, its monitor source).
  std::string capture_key;

  bool operator==(const Device&) const = default;
};

enum class StreamErrorKind : std::uint8_t { buffer_underrun, buffer_overrun, device_not_available, other };

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::other;
  std::string text;
};

// Receives one fragment of interleaved samples of the stream's sample type.
using DataCallback =
    std::variant<std::function<void(std::span<const std::int16_t>)>,
                 std::function<void(std::span<const std::uint16_t>)>, std::function<void(std::span<const float>)>>;
using ErrorCallback = std::function<void(const StreamError&)>;

// An open input stream. It starts paused; play() starts the delivery.
// Destroying it stops the delivery: once the destructor has returned no
// callback of the stream runs any more. Never destroy a stream from inside
// one of its own callbacks.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status play() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // None when the system has no default input, or when its default input
  // only records another device's output (a monitor is not a microphone).
  virtual std::optional<Device> default_input_device() = 0;
  virtual std::optional<Device> default_output_device() = 0;
  // Capture devices that are microphones (no monitors), in the system's order.
  virtual Result<std::vector<Device>> input_devices() = 0;
  virtual Result<DeviceConfig> default_input_config(const Device& device) = 0;
  virtual Result<DeviceConfig> default_output_config(const Device& device) = 0;
  // The data and error callbacks run on the layer's own thread. The callback
  // alternative must match `format`.
  virtual Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                             SampleFormat format, DataCallback data,
                                                             ErrorCallback error) = 0;
};

// The process-wide host the recorders use: the one installed by a
// ScopedDefaultHost, or else the system's (PulseAudio) host.
Host& default_host();

// Makes `host` the default host while it lives (tests plug a fake in here).
// Not nested across threads: install it before the code under test starts.
class ScopedDefaultHost {
 public:
  explicit ScopedDefaultHost(Host& host);
  ~ScopedDefaultHost();
  ScopedDefaultHost(const ScopedDefaultHost&) = delete;
  ScopedDefaultHost& operator=(const ScopedDefaultHost&) = delete;

 private:
  Host* previous_;
};

}  // namespace zuvor::platform::audio
