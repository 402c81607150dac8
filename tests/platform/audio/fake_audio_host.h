// An audio host for tests: devices, defaults, formats and failures are set by
// the test, and every stream built on it can be fed samples or errors by hand.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace zuvor::platform::audio::testing {

class FakeHost;

// A stream built on the fake host. The test calls deliver() and fail() from
// any thread; they run the stream's callbacks right there (like a device
// thread would), only while the stream is playing and not yet destroyed.
class FakeStream {
 public:
  Device device;
  StreamConfig config;
  SampleFormat format = SampleFormat::i16;

  bool playing() const;
  bool closed() const;
  // Hands one fragment to the data callback; the span's type must match the
  // stream's format. False when the stream is not playing.
  bool deliver(std::span<const std::int16_t> samples);
  bool deliver(std::span<const std::uint16_t> samples);
  bool deliver(std::span<const float> samples);
  void fail(const StreamError& error);

 private:
  friend class FakeHost;
  friend class FakeStreamHandle;
  mutable std::mutex mutex_;
  bool playing_ = false;
  bool closed_ = false;
  DataCallback data_;
  ErrorCallback error_;
};

class FakeHost : public Host {
 public:
  // Devices and defaults (set before use).
  std::vector<Device> inputs;
  std::optional<Device> default_input;
  std::optional<Device> default_output;
  std::map<std::string, DeviceConfig> input_configs;   // by capture_key
  std::map<std::string, DeviceConfig> output_configs;  // by capture_key
  // Failures to inject: texts the corresponding calls fail with.
  std::optional<std::string> list_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  std::optional<Device> default_input_device() override { return default_input; }
  std::optional<Device> default_output_device() override { return default_output; }
  Result<std::vector<Device>> input_devices() override;
  Result<DeviceConfig> default_input_config(const Device& device) override;
  Result<DeviceConfig> default_output_config(const Device& device) override;
  Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                     SampleFormat format, DataCallback data,
                                                     ErrorCallback error) override;

  // The streams built so far, in build order (they outlive their handles).
  std::vector<std::shared_ptr<FakeStream>> streams() const;
  // Waits up to `timeout_ms` until `count` streams are playing.
  bool wait_playing(std::size_t count, int timeout_ms = 2000) const;

  // A device as the PulseAudio host would describe it.
  static Device input_device(const std::string& name, const std::string& label = {});
  static Device output_device(const std::string& name, const std::string& label = {});

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace zuvor::platform::audio::testing
