/*
 * Runs the recording audio thread against a fake audio host and checks the format it reports, the
 * device it picks, the samples it mixes and the telemetry it sends. AudioThreadRun starts the
 * thread and waits for its format report; a test then delivers samples through the host's streams
 * and calls finish, which stops the thread, joins it and decodes what is in the queue. When both
 * sources are recorded, stream 0 is the computer audio and stream 1 the microphone. The device
 * choice, the device list and the final flush limit are also tested by direct calls, without a
 * thread.
 */
#include "audio_mix/recording_audio.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_audio_host.h"
#include "support/owned_thread.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::audio_mix {
namespace {

using namespace std::chrono_literals;
using audio::DeviceConfig;
using audio::SampleFormat;
using audio::testing::FakeHost;
using testing::TelemetryRecorder;

// A screen recording's audio thread on a fake host.
class AudioThreadRun {
 public:
  // Returns once the thread has reported a format, no audio or an error text, so a test can read
  // report right away. The thread keeps a reference to the host, so the host must be declared
  // before the run and outlive it.
  AudioThreadRun(FakeHost& host, bool microphone, bool computer, std::optional<std::string> mic_id = {}) {
    std::promise<AudioFormatReport> promise;
    auto future = promise.get_future();
    RecordingAudioThreadInputs inputs{microphone, computer, std::move(mic_id), queue, stop, std::move(promise)};
    // The lambda is mutable because the inputs hold a promise, which can be moved on but not
    // copied.
    thread_ = OwnedThread<void>(
        [&host, inputs = std::move(inputs)]() mutable { recording_audio_thread(host, std::move(inputs)); });
    report = future.get();
  }
  // Joins the thread even when an assertion ends the test early. After an explicit finish this
  // does no harm: the thread is no longer joinable and the queue is already empty.
  ~AudioThreadRun() { finish(); }

  // Stops the thread and answers everything it pushed, as samples.
  std::vector<std::int16_t> finish() {
    // The order is stop, join, drain. The thread pushes its last samples while it ends, so
    // draining before the join could miss them. A second call returns no samples.
    stop->store(true);
    if (thread_.joinable()) {
      EXPECT_TRUE(thread_.join().has_value());
    }
    const auto bytes = queue->drain(AudioDrainPath::stop);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Samples are stored low byte first. Bytes 0x18 and 0xFC give 0xFC18, which the cast turns
      // into -1000.
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
  }

  // Queue and stop flag are shared with the thread. Their initializers run before the
  // constructor's body, so both exist when the inputs are built.
  std::shared_ptr<RecordingAudioQueue> queue = std::make_shared<RecordingAudioQueue>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  AudioFormatReport report;

 private:
  OwnedThread<void> thread_;
};

// A host with a microphone "mic" and a default output "speakers".
void configure(FakeHost& host, DeviceConfig mic, DeviceConfig output) {
  host.inputs = {FakeHost::input_device("mic", "Built-in Microphone")};
  host.default_input = host.inputs.front();
  host.default_output = FakeHost::output_device("speakers");
  host.input_configs["mic"] = mic;
  // Computer audio is captured from the output's monitor, so its format is looked up under
  // "speakers.monitor" and not under the device's name.
  host.output_configs["speakers.monitor"] = output;
}

constexpr DeviceConfig kMono441{SampleFormat::i16, 44100, 1};
constexpr DeviceConfig kStereo48{SampleFormat::i16, 48000, 2};

class RecordingAudioTest : public ::testing::Test {
 protected:
  // Both flags outlive a test. One left set by an earlier overflow would suppress the report of a
  // later test.
  void SetUp() override {
    queue_drop_reported = false;
    mixer_drop_reported = false;
  }
  TelemetryRecorder telemetry;
};

TEST_F(RecordingAudioTest, TheFormatFollowsComputerAudioElseTheMicrophone) {
  struct Case {
    bool microphone;
    bool computer;
    DeviceConfig mic;
    DeviceConfig output;
    RecordingAudioFormat format;
  };
  // With computer audio the output device decides, and its 6 channels are cut to 2. With the
  // microphone alone its own format decides: 44,100 Hz is kept, while 96,000 and 22,050 Hz both
  // become 48,000, with the channel count unchanged.
  for (const auto& c : std::vector<Case>{
           {true, false, kMono441, kStereo48, {44100, 1}},
           {true, true, kMono441, kStereo48, {48000, 2}},
           {false, true, kMono441, {SampleFormat::f32, 44100, 6}, {44100, 2}},
           {true, false, {SampleFormat::i16, 96000, 2}, kStereo48, {48000, 2}},
           {true, false, {SampleFormat::u16, 22050, 1}, kStereo48, {48000, 1}},
       }) {
    FakeHost host;
    configure(host, c.mic, c.output);
    AudioThreadRun run(host, c.microphone, c.computer);
    ASSERT_TRUE(std::holds_alternative<RecordingAudioFormat>(run.report));
    EXPECT_EQ(std::get<RecordingAudioFormat>(run.report), c.format);
    // Computer audio is opened first, in the device's own format.
    const auto streams = host.streams();
    ASSERT_EQ(streams.size(), (c.microphone ? 1u : 0u) + (c.computer ? 1u : 0u));
    if (c.computer) {
      EXPECT_EQ(streams[0]->device.capture_key, "speakers.monitor");
    }
    // The stream is opened with the device's own values, so the f32 output is still opened with 6
    // channels although the mix has 2.
    const DeviceConfig& first = c.computer ? c.output : c.mic;
    EXPECT_EQ(streams[0]->config.sample_rate, first.sample_rate);
    EXPECT_EQ(streams[0]->config.channels, first.channels);
    EXPECT_EQ(streams[0]->format, first.format);
    EXPECT_TRUE(host.wait_playing(streams.size()));
    // Joining first makes the rate check below reliable, because the thread sets the rate after it
    // has reported. For 48,000 Hz stereo it is 48,000 * 2 channels * 2 bytes = 192,000.
    run.finish();
    for (const auto& stream : streams) EXPECT_TRUE(stream->closed());
    // Set right after the report.
    EXPECT_EQ((**run.queue->state().lock()).bytes_per_second,
              std::uint64_t{c.format.sample_rate} * c.format.channels * 2);
  }
}

TEST_F(RecordingAudioTest, OpeningFailuresAreReportedAsTexts) {
  struct Case {
    const char* what;
    bool microphone;
    bool computer;
    std::function<void(FakeHost&)> setup;
    std::string text;
  };
  // Each text is the failed step followed by the host's own error. With both sources wanted, one
  // that can't be opened fails the whole start instead of leaving a recording of the other.
  for (const auto& c : std::vector<Case>{
           {"list", true, false, [](FakeHost& h) { h.list_error = "server gone"; },
            "list microphone input devices: server gone"},
           {"no output", true, true, [](FakeHost& h) { h.default_output.reset(); },
            "No default computer audio output device is available"},
           {"mic config", true, true, [](FakeHost& h) { h.input_configs.clear(); },
            "default microphone config: no such device: mic"},
           {"output config", true, true, [](FakeHost& h) { h.output_configs.clear(); },
            "default computer audio output config: no such device: speakers.monitor"},
           {"sample type", true, false, [](FakeHost& h) { h.input_configs["mic"].format = SampleFormat::other; },
            "Unsupported audio sample format: other"},
           {"build", false, true, [](FakeHost& h) { h.build_error = "refused"; }, "build audio stream: refused"},
           {"start", false, true, [](FakeHost& h) { h.play_error = "busy"; }, "start audio stream: busy"},
       }) {
    FakeHost host;
    configure(host, kMono441, kStereo48);
    c.setup(host);
    // A failure also arrives through the promise, otherwise this constructor would wait forever.
    AudioThreadRun run(host, c.microphone, c.computer);
    ASSERT_TRUE(std::holds_alternative<std::string>(run.report)) << c.what;
    EXPECT_EQ(std::get<std::string>(run.report), c.text);
    EXPECT_TRUE(run.finish().empty());
    for (const auto& stream : host.streams()) EXPECT_TRUE(stream->closed());
  }
}

TEST_F(RecordingAudioTest, NoMicrophoneAndNoComputerAudioMeansNoAudio) {
  FakeHost host;
  // This host has no devices, so the requested id is missing and no other microphone can replace
  // it. That counts as a recording without audio, not as an error, and leaves both breadcrumbs.
  AudioThreadRun run(host, true, false, "usb-mic");
  EXPECT_TRUE(std::holds_alternative<NoAudio>(run.report));
  EXPECT_EQ(telemetry.breadcrumb_count("windows_recording_without_audio", telemetry::Level::warning), 1u);
  EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_device_missing", telemetry::Level::warning), 1u);
}

TEST_F(RecordingAudioTest, MicrophoneChoiceAndItsBreadcrumbs) {
  struct Case {
    const char* what;
    std::optional<std::string> requested;
    bool has_default;
    std::string chosen;
    std::size_t missing;
    std::size_t default_missing;
  };
  // A requested id that exists wins, even without a default device. An unknown id falls back to
  // the default "a" and leaves a breadcrumb, while an empty id counts as no request and leaves
  // none. Without a request and a default, the first device with a name is taken, which is "x".
  for (const auto& c : std::vector<Case>{
           {"requested present", "b", true, "b", 0, 0},
           {"requested missing", "zzz", true, "a", 0 + 1, 0},
           {"empty id is no id", "", true, "a", 0, 0},
           {"no default", "b", false, "b", 0, 1},
           {"nothing requested, no default", std::nullopt, false, "x", 0, 1},
       }) {
    telemetry.clear();
    FakeHost host;
    host.inputs = {FakeHost::input_device("x"), FakeHost::input_device("a"), FakeHost::input_device("b")};
    // A device without a name stands first, so simply taking the front of the list would fail the
    // last case.
    host.inputs.insert(host.inputs.begin(), audio::Device{audio::DeviceRole::input, std::nullopt, "?", "anon"});
    if (c.has_default) host.default_input = FakeHost::input_device("a");
    // The result has two layers: the outer one is empty when the host can't list its devices, the
    // inner one when there is no microphone.
    auto chosen = select_recording_microphone(host, c.requested);
    ASSERT_TRUE(chosen.has_value()) << c.what;
    ASSERT_TRUE(chosen->has_value()) << c.what;
    EXPECT_EQ((*chosen)->name, c.chosen) << c.what;
    EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_device_missing"), c.missing) << c.what;
    EXPECT_EQ(telemetry.breadcrumb_count("windows_microphone_default_missing"), c.default_missing) << c.what;
  }
}

TEST_F(RecordingAudioTest, MicrophoneListUsesNamesAsIdsAndMarksTheDefault) {
  FakeHost host;
  host.inputs = {FakeHost::input_device("alsa_input.usb", "USB Microphone"),
                 audio::Device{audio::DeviceRole::input, std::nullopt, "unnamed", "k"},
                 FakeHost::input_device("zuvor_sine", "")};
  host.default_input = host.inputs.back();
  auto list = list_recording_audio_inputs(host);
  ASSERT_TRUE(list.has_value());
  // The unnamed device is left out because the name serves as the id. An empty label is replaced
  // by the name, as for zuvor_sine.
  EXPECT_EQ(*list, (std::vector<AudioInputInfo>{{"alsa_input.usb", "USB Microphone", false},
                                                {"zuvor_sine", "zuvor_sine", true}}));
  EXPECT_EQ(write_json(to_json(list->front())),
            R"({"id":"alsa_input.usb","label":"USB Microphone","is_default":false})");
  host.list_error = "boom";
  EXPECT_EQ(list_recording_audio_inputs(host).error(), "list microphone input devices: boom");
}

TEST_F(RecordingAudioTest, MixesBothSourcesIntoTheMixFormat) {
  // A 44.1 kHz mono microphone with 48 kHz stereo computer audio: each
  // microphone frame is spread to both channels and the two are mixed.
  FakeHost host;
  configure(host, kMono441, kStereo48);
  AudioThreadRun run(host, true, true);
  ASSERT_TRUE(host.wait_playing(2));
  const auto streams = host.streams();
  // 441 mono frames at 44,100 Hz last 10 ms, as do the 960 stereo samples (480 frames) at 48,000
  // Hz, so the two cover each other exactly. Every mixed sample is (1000 + 1000) / sqrt 2 =
  // 1414.2, cut to 1414.
  const std::vector<std::int16_t> mic(441, 1000);
  const std::vector<std::int16_t> computer(960, 1000);
  ASSERT_TRUE(streams[1]->deliver(mic));
  ASSERT_TRUE(streams[0]->deliver(computer));
  // Stopped before the 150 ms lag is over: the final flush pushes it all.
  const auto samples = run.finish();
  EXPECT_EQ(samples, std::vector<std::int16_t>(960, 1414));
}

TEST_F(RecordingAudioTest, FloatAndUnsignedDevicesAreConverted) {
  FakeHost host;
  configure(host, {SampleFormat::u16, 48000, 1}, {SampleFormat::f32, 48000, 1});
  AudioThreadRun run(host, true, true);
  ASSERT_TRUE(host.wait_playing(2));
  const auto streams = host.streams();
  // 1.5 is beyond full scale and is clamped to 32767, and -0.5 becomes -16384.
  const std::vector<float> loud = {1.5f, -0.5f};
  // Unsigned samples have their zero at 32768, so this one is +100. There is just one, which
  // leaves the second float sample without a partner and at its full level.
  const std::vector<std::uint16_t> quiet = {32768 + 100};
  ASSERT_TRUE(streams[0]->deliver(loud));
  ASSERT_TRUE(streams[1]->deliver(quiet));
  // (32767 + 100) / sqrt 2 = 23240.48; then -16384 alone.
  EXPECT_EQ(run.finish(), (std::vector<std::int16_t>{23240, -16384}));
}

TEST_F(RecordingAudioTest, SilenceRunsAtTheMixRateOnceTheClockStarted) {
  FakeHost host;
  configure(host, kMono441, kStereo48);
  AudioThreadRun run(host, false, true);
  ASSERT_TRUE(host.wait_playing(1));
  // Taken before the delivery that starts the mix clock, so elapsed can't come out shorter than
  // the time the clock had run by then.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.streams()[0]->deliver(std::vector<std::int16_t>(960, 500)));
  std::this_thread::sleep_for(600ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto samples = run.finish();
  // 150 ms behind, at 48,000 stereo frames a second. Never more than that
  // (one tick of slack for the scheduler); fewer only by the time a busy
  // machine keeps the audio thread from seeing the first delivery.
  const double expected_frames = std::chrono::duration<double>(elapsed - kMixLag_ms).count() * 48000;
  // With exactly 600 ms elapsed, 450 ms are due, which is 21,600 frames. The bounds are then
  // 24,000 frames above and 9,600 below.
  EXPECT_LE(samples.size() / 2.0, expected_frames + 48000 * 0.05);
  EXPECT_GE(samples.size() / 2.0, expected_frames - 48000 * 0.25);
  ASSERT_GE(samples.size(), 960u);
  EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 960), std::vector<std::int16_t>(960, 500));
  // The delivery covers just the first 10 ms; the clock fills the rest with zeros.
  EXPECT_TRUE(std::all_of(samples.begin() + 960, samples.end(), [](std::int16_t s) { return s == 0; }));
}

// The time is passed in, so seconds of recording are tested without waiting. In the last check 5 s
// have passed but only 1 s was emitted; with a gap that large the cap no longer applies.
TEST(RecordingAudioFinalFlush, PushesNoMoreThanRealTimeBrought) {
  using namespace std::chrono_literals;
  const auto t0 = MixClock::Clock::now();
  MixClock idle(48000);
  EXPECT_EQ(final_flush_frames(idle, t0, 96000), 96000u) << "a clock that never ran caps nothing";

  MixClock clock(48000);
  clock.start(t0);
  // 100 ms in, nothing mixed yet (the lag): real time and the slack allow
  // 150 ms. A source that handed over 2 s at once keeps the rest out.
  const std::uint64_t allowed = (100 + 50) * 48;
  // 150 ms at 48 frames a millisecond are 7,200 frames, so most of the 96,000 pending ones are
  // held back.
  EXPECT_EQ(final_flush_frames(clock, t0 + 100ms, 96000), allowed);
  // The cap is an upper limit: a smaller pending amount goes out whole and is not padded.
  EXPECT_EQ(final_flush_frames(clock, t0 + 100ms, 1000), 1000u);
  // One second mixed, 1.5 s in: the half second real time brought since,
  // and the slack.
  clock.note_emitted(48000);
  // 1,500 ms of real time less the 1,000 ms already emitted leave 500, and with the 50 ms of slack
  // that makes 26,400 frames.
  EXPECT_EQ(final_flush_frames(clock, t0 + 1500ms, 96000), (500u + 50) * 48);
  EXPECT_EQ(clock.emitted(), 48000u) << "the clock itself is left alone";
  // A mixer that stalled for seconds: its clock means nothing, all goes.
  EXPECT_EQ(final_flush_frames(clock, t0 + 5s, 96000), 96000u);
}

TEST_F(RecordingAudioTest, StreamErrorsGoToTelemetryByKind) {
  FakeHost host;
  configure(host, kMono441, kStereo48);
  AudioThreadRun run(host, true, true);
  ASSERT_TRUE(host.wait_playing(2));
  const auto streams = host.streams();
  // An overrun just leaves a warning breadcrumb, while a lost device, as on the next stream, is
  // reported as a failure at error level.
  streams[0]->fail({audio::StreamErrorKind::buffer_overrun, "overflow"});
  streams[1]->fail({audio::StreamErrorKind::device_not_available, "Entity killed"});
  EXPECT_TRUE(telemetry.has_breadcrumb("windows_computer_audio_capture", telemetry::Level::warning));
  ASSERT_TRUE(telemetry.reported_once("windows_microphone_capture"));
  const auto failure = telemetry.failures("windows_microphone_capture").front();
  EXPECT_EQ(failure.message, "microphone stream error: Entity killed");
  EXPECT_EQ(failure.level, telemetry::Level::error);
  // The recording goes on with the other source.
  ASSERT_TRUE(streams[0]->deliver(std::vector<std::int16_t>(4, 7)));
  // The lost microphone adds nothing, so the computer's samples come out at full level, without
  // the division by sqrt 2.
  EXPECT_EQ(run.finish(), std::vector<std::int16_t>(4, 7));
}

}  // namespace
}  // namespace zuvor::audio_mix
