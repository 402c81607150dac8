/*
 * Runs the PulseAudio host against the test session's live server, and against two socket paths
 * that give no usable one. Tests that need a server first call pulse_unreachable() and skip when
 * it returns a reason. Audio flows from the stream's callbacks into a Capture, which stores it
 * under a mutex and wakes the test thread waiting on its condition variable. Those callbacks hold
 * a bare pointer to the Capture, so it is declared before the stream and outlives it.
 */
#include "platform/audio/pulse_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "pulse_test_util.h"

namespace zuvor::platform::audio::testing {
namespace {

using namespace std::chrono_literals;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_PULSE()                                                       \
  do {                                                                             \
    if (auto why = pulse_unreachable()) GTEST_SKIP() << "no PulseAudio: " << *why; \
  } while (false)

bool has_name(const std::vector<Device>& devices, const std::string& name) {
  return std::ranges::any_of(devices, [&](const Device& d) { return d.name == name; });
}

TEST(PulseHost, ListsMicrophonesButNotMonitors) {
  SKIP_WITHOUT_PULSE();
  auto host = make_pulse_host();
  auto devices = host->input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  // Any PulseAudio server passes the check above, a desktop's too, but the exact names and formats
  // below hold only for the session's own devices.
  if (!has_name(*devices, "zuvor_sine")) GTEST_SKIP() << "not the test session's server";
  // PulseAudio gives each sink a monitor source, so the null sink puts this one among the server's
  // sources; the host has to filter it out.
  EXPECT_FALSE(has_name(*devices, "zuvor_null.monitor"));
  for (const auto& device : *devices) {
    EXPECT_EQ(device.role, DeviceRole::input);
    EXPECT_EQ(device.name, device.capture_key);
  }
  // Dereferenced below without a check against end(), which has_name() above has already ruled
  // out.
  const auto sine = std::ranges::find_if(*devices, [](const Device& d) { return d.name == "zuvor_sine"; });
  EXPECT_EQ(sine->label, "Sine source at 440 Hz");

  auto input = host->default_input_device();
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->name, "zuvor_sine");
  // The sine source runs float samples, mono.
  EXPECT_EQ(host->default_input_config(*input), (DeviceConfig{SampleFormat::f32, 48000, 1}));

  auto output = host->default_output_device();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->role, DeviceRole::output);
  EXPECT_EQ(output->name, "zuvor_null");
  // An output is recorded through its monitor source, so here the key differs from the name, while
  // for the inputs above the two are equal.
  EXPECT_EQ(output->capture_key, "zuvor_null.monitor");
  EXPECT_EQ(host->default_output_config(*output), (DeviceConfig{SampleFormat::i16, 48000, 2}));

  Device missing{DeviceRole::input, "no_such_source", "", "no_such_source"};
  EXPECT_FALSE(host->default_input_config(missing).has_value());
}

TEST(PulseHost, AServerThatNeverAnswersFailsWithinTheTimeLimit) {
  // A socket that takes connections (the backlog) but never speaks.
  const auto dir = std::filesystem::temp_directory_path() / ("zuvor-stuck-" + std::to_string(getpid()));
  // The process id in the name keeps test runs that share the temporary directory apart.
  std::filesystem::create_directories(dir);
  const auto path = (dir / "native").string();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most size - 1 bytes are copied into a zeroed struct, so the path stays terminated even if
  // it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Nothing calls accept(): the kernel completes the connection by itself, so what runs out is the
  // wait for an answer, not the connect.
  ASSERT_EQ(listen(fd, 4), 0);

  auto host = make_pulse_host({.server = "unix:" + path, .timeout_ms = 300ms});
  const auto started = std::chrono::steady_clock::now();
  auto devices = host->input_devices();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error(), "connect to the sound server: the sound server did not answer within 300 ms");
  // Far above the 300 ms limit to allow for a loaded machine, yet low enough to show a limit that
  // is ignored or applied many times over.
  EXPECT_LT(took, 2s);
  // The default lookups return an optional without an error text, so a silent server looks the
  // same as having no device.
  EXPECT_FALSE(host->default_output_device().has_value());
  close(fd);
  std::filesystem::remove_all(dir);
}

TEST(PulseHost, NoServerAtAllIsAnError) {
  auto host = make_pulse_host({.server = "unix:/nonexistent/zuvor/native", .timeout_ms = 500ms});
  auto devices = host->input_devices();
  ASSERT_FALSE(devices.has_value());
  EXPECT_TRUE(devices.error().starts_with("connect to the sound server: ")) << devices.error();
  EXPECT_FALSE(host->default_input_device().has_value());
}

// Collects what a stream delivers.
struct Capture {
  // Guards the fields below, which the callbacks fill on the stream's thread while the test thread
  // waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> fragment_sizes;
  // Kept as double because tone_level() and peak_frequency() take doubles; the values are not
  // rescaled, so 16-bit samples would keep their integer range.
  std::vector<double> samples;
  std::vector<StreamError> errors;
  std::thread::id thread;

  // Sample picks the callback type and has to agree with the SampleFormat given to
  // build_input_stream(). The fragment is copied, since a span does not own its samples.
  template <class Sample>
  std::function<void(std::span<const Sample>)> data() {
    return [this](std::span<const Sample> fragment) {
      std::lock_guard lock(mutex);
      thread = std::this_thread::get_id();
      fragment_sizes.push_back(fragment.size());
      for (Sample s : fragment) samples.push_back(static_cast<double>(s));
      changed.notify_all();
    };
  }
  ErrorCallback error() {
    return [this](const StreamError& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e);
      changed.notify_all();
    };
  }
  // The count is the total since the start, not since the call. The predicate is tested under the
  // lock before the first wait, so samples that came earlier count too; false means the time ran
  // out.
  bool wait_samples(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return samples.size() >= count; });
  }
  bool wait_error(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return !errors.empty(); });
  }
};

TEST(PulseHost, CapturesTheSineSourceIn10msFragments) {
  SKIP_WITHOUT_PULSE();
  auto host = make_pulse_host();
  auto input = host->default_input_device();
  if (!input || input->name != "zuvor_sine") GTEST_SKIP() << "not the test session's server";
  Capture capture;
  auto stream = host->build_input_stream(*input, StreamConfig{1, 48000}, SampleFormat::f32, capture.data<float>(),
                                         capture.error());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // Corked until play().
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(capture.fragment_sizes.empty());
  ASSERT_TRUE((*stream)->play().has_value());
  // 48000 mono samples at 48000 Hz are one second of sound, so 3 s leaves room for a slow start.
  ASSERT_TRUE(capture.wait_samples(48000, 3s));
  stream->reset();  // no callback after this
  // The capture is read without its lock from here on, which rests on the destroyed stream making
  // no more callbacks. The 50 ms wait tests that: a live stream would add about 2400 samples.
  const std::size_t delivered = capture.samples.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(capture.samples.size(), delivered);

  EXPECT_NE(capture.thread, std::this_thread::get_id());
  // 10 ms at 48000 Hz in one channel: 48000 / 100 = 480 samples.
  for (std::size_t size : capture.fragment_sizes) EXPECT_EQ(size, 480u);
  const std::span<const double> second(capture.samples.data(), 48000);
  EXPECT_NEAR(peak_frequency(second, 48000, 400, 480), 440, 2);
  // For a sine of amplitude A, tone_level() gives about A / 2, so this asks for an amplitude above
  // roughly 0.1; silence would give 0.
  EXPECT_GT(tone_level(second, 440, 48000), 0.05);
  EXPECT_TRUE(capture.errors.empty());
}

TEST(PulseHost, ASourceThatGoesAwayIsReportedNotReplaced) {
  SKIP_WITHOUT_PULSE();
  // A source of our own, so that unloading it disturbs nobody else.
  const std::string name = "zuvor_vanishing_" + std::to_string(getpid());
  // run_program() returns only an exit code, so the module id that pactl prints travels through a
  // file, and the redirection is why a shell is used.
  const std::string module_file = "/tmp/" + name + ".module";
  const std::string load =
      "pactl load-module module-sine-source source_name=" + name + " frequency=300 > " + module_file;
  ASSERT_EQ(run_program({"sh", "-c", load}), 0);
  std::string module_id;
  std::ifstream(module_file) >> module_id;
  std::filesystem::remove(module_file);
  ASSERT_FALSE(module_id.empty());

  auto host = make_pulse_host();
  Device device{DeviceRole::input, name, "", name};
  auto config = host->default_input_config(device);
  ASSERT_TRUE(config.has_value()) << config.error();
  Capture capture;
  auto stream = host->build_input_stream(device, StreamConfig{config->channels, config->sample_rate}, SampleFormat::f32,
                                         capture.data<float>(), capture.error());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  // Proves the stream was really running before its source is taken away.
  ASSERT_TRUE(capture.wait_samples(4800, 3s));

  ASSERT_EQ(run_program({"pactl", "unload-module", module_id}), 0);
  ASSERT_TRUE(capture.wait_error(3s));
  {
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.errors.front().kind, StreamErrorKind::device_not_available);
    EXPECT_FALSE(capture.errors.front().text.empty());
  }
  // Not moved to the default source: nothing more arrives.
  const std::size_t delivered = capture.samples.size();
  // PulseAudio can move a recording stream to another source when its own disappears; a moved
  // stream would keep adding samples during this wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture.samples.size(), delivered);
  // A stream that has lost its device stays unusable: play() has to report an error rather than
  // succeed without sound.
  EXPECT_FALSE((*stream)->play().has_value());
}

TEST(PulseHost, BuildingOnAMissingDeviceFails) {
  SKIP_WITHOUT_PULSE();
  auto host = make_pulse_host();
  Capture capture;
  Device device{DeviceRole::input, "no_such_source", "", "no_such_source"};
  // Format and callback type agree here, so the device name is the only thing left to refuse.
  auto stream = host->build_input_stream(device, StreamConfig{2, 48000}, SampleFormat::i16,
                                         capture.data<std::int16_t>(), capture.error());
  ASSERT_FALSE(stream.has_value());
  EXPECT_FALSE(stream.error().empty());
  // A callback of the wrong sample type is refused before anything opens.
  auto mismatched = host->build_input_stream(device, StreamConfig{2, 48000}, SampleFormat::f32,
                                             capture.data<std::int16_t>(), capture.error());
  ASSERT_FALSE(mismatched.has_value());
}

}  // namespace
}  // namespace zuvor::platform::audio::testing
