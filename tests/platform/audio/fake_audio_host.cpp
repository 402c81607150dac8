/*
 * Stands in for an audio host in tests, with no device behind it. build_input_stream() files the
 * callbacks in a FakeStream that is shared between the host's list and the handle given to the
 * code under test. The test finds it through streams(), then pushes samples with deliver() or an
 * error with fail(), and the callbacks run on the test's calling thread. Playing and closed state
 * sit under the stream's own mutex, which is held during callbacks, so a callback must not play,
 * close or query its own stream.
 */
#include "fake_audio_host.h"

#include <chrono>
#include <thread>

namespace zuvor::platform::audio::testing {

// What a stream's owner holds: closing it stops the fake's callbacks, as a
// real stream's destructor does.
class FakeStreamHandle final : public Stream {
 public:
  FakeStreamHandle(std::shared_ptr<FakeStream> stream, std::optional<std::string> play_error)
      : stream_(std::move(stream)), play_error_(std::move(play_error)) {}
  ~FakeStreamHandle() override {
    // Waits for a callback in progress; once this returns, no further one starts. The FakeStream
    // itself can live on in the host's list.
    std::lock_guard lock(stream_->mutex_);
    stream_->closed_ = true;
    stream_->playing_ = false;
  }
  Status play() override {
    // A play error leaves the stream not playing, so deliver() keeps returning false.
    if (play_error_) return zuvor::fail(*play_error_);
    std::lock_guard lock(stream_->mutex_);
    stream_->playing_ = true;
    return {};
  }

 private:
  std::shared_ptr<FakeStream> stream_;
  std::optional<std::string> play_error_;
};

namespace {

// The flags come by reference so that they are read under the lock. Returns false when the stream
// is not running or its callback takes another sample type: int16 samples sent to a float callback
// are dropped.
template <class Sample>
bool deliver_to(std::mutex& mutex, const bool& playing, const bool& closed, DataCallback& data,
                std::span<const Sample> samples) {
  std::lock_guard lock(mutex);
  if (!playing || closed) return false;
  auto* callback = std::get_if<std::function<void(std::span<const Sample>)>>(&data);
  if (callback == nullptr || !*callback) return false;
  (*callback)(samples);
  return true;
}

}  // namespace

bool FakeStream::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ && !closed_;
}

bool FakeStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeStream::deliver(std::span<const std::int16_t> samples) {
  return deliver_to(mutex_, playing_, closed_, data_, samples);
}
bool FakeStream::deliver(std::span<const std::uint16_t> samples) {
  return deliver_to(mutex_, playing_, closed_, data_, samples);
}
bool FakeStream::deliver(std::span<const float> samples) {
  return deliver_to(mutex_, playing_, closed_, data_, samples);
}

void FakeStream::fail(const StreamError& error) {
  std::lock_guard lock(mutex_);
  // Unlike deliver(), this does not need the stream to be playing, so an error can arrive before
  // play().
  if (closed_ || !error_) return;
  error_(error);
}

Result<std::vector<Device>> FakeHost::input_devices() {
  if (list_error) return zuvor::fail(*list_error);
  return inputs;
}

Result<DeviceConfig> FakeHost::default_input_config(const Device& device) {
  auto it = input_configs.find(device.capture_key);
  if (it == input_configs.end()) return zuvor::fail("no such device: " + device.capture_key);
  return it->second;
}

Result<DeviceConfig> FakeHost::default_output_config(const Device& device) {
  // Looked up by capture key, not by name, so the test must fill output_configs under that same
  // key.
  auto it = output_configs.find(device.capture_key);
  if (it == output_configs.end()) return zuvor::fail("no such device: " + device.capture_key);
  return it->second;
}

Result<std::unique_ptr<Stream>> FakeHost::build_input_stream(const Device& device, const StreamConfig& config,
                                                             SampleFormat format, DataCallback data,
                                                             ErrorCallback error) {
  if (build_error) return zuvor::fail(*build_error);
  auto stream = std::make_shared<FakeStream>();
  stream->device = device;
  stream->config = config;
  stream->format = format;
  stream->data_ = std::move(data);
  stream->error_ = std::move(error);
  {
    // The stream is listed only once its callbacks are set, so another thread that finds it
    // through streams() gets it complete.
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
  }
  return std::unique_ptr<Stream>(std::make_unique<FakeStreamHandle>(stream, play_error));
}

std::vector<std::shared_ptr<FakeStream>> FakeHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

// Polls about every millisecond on a copy of the list, so the host's lock is not held while stream
// locks are taken. A timeout of 0 returns false without looking.
bool FakeHost::wait_playing(std::size_t count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t playing = 0;
    for (const auto& stream : streams()) playing += stream->playing() ? 1 : 0;
    if (playing >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

Device FakeHost::input_device(const std::string& name, const std::string& label) {
  return Device{DeviceRole::input, name, label.empty() ? name : label, name};
}

Device FakeHost::output_device(const std::string& name, const std::string& label) {
  // An empty label falls back to the name. The last field gets a suffix, "spk" giving
  // "spk.monitor", where an input device repeats its plain name.
  return Device{DeviceRole::output, name, label.empty() ? name : label, name + ".monitor"};
}

}  // namespace zuvor::platform::audio::testing
