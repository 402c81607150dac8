// The audio-only recorder's start choices and failures, and what a failing
// recorder thread leaves, on the fake audio host.
#include <gtest/gtest.h>

#include <unistd.h>
#include "recorder_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_only/recorder.h"
#include "audio_only/recovery.h"
#include "audio_only/sources.h"
#include "audio_only/wav.h"
#include "fake_audio_host.h"
#include "support/dirs.h"
#include "support/identity.h"
#include "telemetry/telemetry_recorder.h"
#include "video/pending_breadcrumbs.h"
#include "video/records.h"
#include "wav_reader.h"

// One allocation made by a thread other than the arming one fails with
// std::bad_alloc: the recorder thread allocates on every mixing pass, so this
// is a failure escaping its recording loop.
namespace {
// Armed by a test and cleared by the allocation that fails, so a test can also wait on it to learn
// that the failure has happened.
std::atomic<bool> fail_next_foreign_allocation{false};
// The thread named here is exempt, since the waiting test may allocate too and must not take the
// failure itself.
std::atomic<std::thread::id> arming_thread{};
}  // namespace

// Replaces the global operator new for the whole test program, so each ordinary allocation passes
// through here, including those of the recorder thread.
void* operator new(std::size_t size) {
  // The plain load comes first to keep unarmed allocations cheap. The exchange comes last: it
  // returns true to one thread only, so two threads allocating at once can't both fail, and the
  // exempt thread never clears the flag.
  if (fail_next_foreign_allocation.load(std::memory_order_relaxed) &&
      std::this_thread::get_id() != arming_thread.load() && fail_next_foreign_allocation.exchange(false)) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The allocation above is malloc's, which GCC cannot see at inlined deletes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
// The compiler may call this sized form instead of the plain one, so both have to free memory that
// came from malloc.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace zuvor::audio_only {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::testing::FakeHost;
using testing::TelemetryRecorder;

// The recorder thread sees a change within a few 10 ms passes; the margin
// covers a loaded machine.
constexpr auto kRecorderTimeout_s = 5s;

video::RecordingAudioOptions sources(bool microphone, bool computer, std::optional<std::string> mic = std::nullopt) {
  video::RecordingAudioOptions audio;
  audio.microphone = microphone;
  audio.computer = computer;
  audio.mic_device_id = std::move(mic);
  return audio;
}

// A machine with one mono 16 kHz microphone and six-channel 44.1 kHz speakers.
void configure(FakeHost& host) {
  host.inputs = {FakeHost::input_device("mic")};
  host.default_input = host.inputs[0];
  host.default_output = FakeHost::output_device("speakers");
  // The microphone and the speakers differ in rate and channel count, so the header of a finished
  // WAV shows which device set the format.
  host.input_configs["mic"] = {audio::SampleFormat::i16, 16'000, 1};
  host.output_configs["speakers.monitor"] = {audio::SampleFormat::i16, 44'100, 6};
}

// Checks the condition before the deadline, so it is tested at least once. A timeout returns false
// instead of failing here, which lets the caller add its own message.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kRecorderTimeout_s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class AudioOnlyFakeHostTest : public testing::RecorderDataDirTest {
 protected:
  fs::path breadcrumb() const { return data_dir_ / kAudioStateFile; }

  TelemetryRecorder telemetry_;
};

TEST_F(AudioOnlyFakeHostTest, SetupFailuresAreTheStartsAnswerAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> change;
    video::RecordingAudioOptions audio;
    std::string error;
  };
  const auto no_inputs = [](FakeHost& host) {
    host.inputs.clear();
    host.default_input.reset();
  };
  const auto no_output = [](FakeHost& host) { host.default_output.reset(); };
  // A source that was asked for and can't be opened fails the whole start, even when the other one
  // would work; the recorder does not go on with half of the sources.
  const std::vector<Case> cases = {
      {"no microphone", no_inputs, sources(true, false), "No microphone input device is available"},
      {"no microphone, computer audio fine", no_inputs, sources(true, true), "No microphone input device is available"},
      {"no default output", no_output, sources(false, true), "No default computer audio output device is available"},
      {"no default output, microphone fine", no_output, sources(true, true),
       "No default computer audio output device is available"},
      {"microphone format unreadable", [](FakeHost& host) { host.input_configs.clear(); }, sources(true, true),
       "default microphone config: no such device: mic"},
      {"output format unreadable", [](FakeHost& host) { host.output_configs.clear(); }, sources(true, true),
       "default computer audio output config: no such device: speakers.monitor"},
      {"stream not buildable", [](FakeHost& host) { host.build_error = "busy"; }, sources(true, false),
       "build audio stream: busy"},
      {"stream not startable", [](FakeHost& host) { host.play_error = "denied"; }, sources(true, true),
       "start audio stream: denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    configure(host);
    c.change(host);
    // Declared after the host, so it is destroyed first and the default never refers to a host
    // that is gone.
    audio::ScopedDefaultHost installed(host);
    auto started = start_audio_only_recording(c.audio);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_FALSE(is_audio_only_recording());
    // A failed start leaves neither a WAV nor a breadcrumb behind, so recovery has nothing to
    // offer for it.
    EXPECT_TRUE(wav_files().empty());
    EXPECT_FALSE(fs::exists(breadcrumb()));
    // When playing is denied, a stream has already been built by then, and it has to be closed as
    // well.
    for (const auto& stream : host.streams()) EXPECT_TRUE(stream->closed());
  }
}

TEST_F(AudioOnlyFakeHostTest, AMissingRequestedMicrophoneFallsBackToTheDefault) {
  FakeHost host;
  configure(host);
  // The extra device stands first and runs at 8,000 Hz. A fallback to the first device instead of
  // the default would therefore show in the stream's name and in the WAV's rate.
  host.inputs.insert(host.inputs.begin(), FakeHost::input_device("other"));
  host.input_configs["other"] = {audio::SampleFormat::i16, 8'000, 1};
  audio::ScopedDefaultHost installed(host);
  auto started = start_audio_only_recording(sources(true, false, "unplugged"));
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(host.streams().size(), 1u);
  EXPECT_EQ(host.streams()[0]->device.name, "mic");
  EXPECT_EQ(telemetry_.breadcrumb_count("windows_microphone_device_missing", telemetry::Level::warning), 1u);
  auto stopped = stop_audio_only_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(parse_wav_header(read_bytes(stopped->path)).sample_rate, 16'000u);
}

TEST_F(AudioOnlyFakeHostTest, TheWavTakesTheOutputDevicesFormatWheneverComputerAudioIsRecorded) {
  struct Case {
    const char* name;
    video::RecordingAudioOptions audio;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const std::vector<Case> cases = {
      {"microphone only", sources(true, false), 16'000, 1},
      {"computer audio only, six channels capped", sources(false, true), 44'100, 2},
      {"both", sources(true, true), 44'100, 2},
  };
  // Each case gets a new host, so streams() holds the streams of this recording alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    configure(host);
    audio::ScopedDefaultHost installed(host);
    auto started = start_audio_only_recording(c.audio);
    ASSERT_TRUE(started) << started.error();
    // Loopback first, then the microphone, each at its device's own format.
    const auto streams = host.streams();
    ASSERT_EQ(streams.size(), (c.audio.computer ? 1u : 0u) + (c.audio.microphone ? 1u : 0u));
    if (c.audio.computer) {
      EXPECT_EQ(streams.front()->device.name, "speakers");
    }
    if (c.audio.microphone) {
      // The microphone stream keeps its own 16,000 Hz even when the file is written at 44,100, so
      // matching the rates is left to the mixer.
      EXPECT_EQ(streams.back()->config.sample_rate, 16'000u);
    }
    auto stopped = stop_audio_only_recording();
    ASSERT_TRUE(stopped) << stopped.error();
    const auto bytes = read_bytes(stopped->path);
    // Without a delivery the recorder writes no silence either, so the file is a bare header and
    // its duration is 0.
    ASSERT_EQ(bytes.size(), kWavHeader_bytes) << "nothing was delivered";
    EXPECT_EQ(stopped->size_bytes, kWavHeader_bytes);
    EXPECT_EQ(stopped->duration_ms, 0u);
    const WavHeader header = parse_wav_header(bytes);
    EXPECT_EQ(header.sample_rate, c.rate);
    EXPECT_EQ(header.channels, c.channels);
    // Stopping leaves the breadcrumb in place for recovery, so it is removed to let the next case
    // begin without one.
    fs::remove(breadcrumb());
  }
}

TEST_F(AudioOnlyFakeHostTest, AnUnwritableBreadcrumbIsReportedAndTheRecordingGoesOn) {
  FakeHost host;
  configure(host);
  audio::ScopedDefaultHost installed(host);
  // A directory where the breadcrumb's temporary file goes.
  fs::path in_the_way = breadcrumb();
  in_the_way += ".tmp";
  // A directory can't be opened for writing as a file, whatever rights the user has, so the write
  // fails on any machine.
  fs::create_directories(in_the_way);
  auto started = start_audio_only_recording(sources(true, false));
  ASSERT_TRUE(started) << started.error();
  // Losing the breadcrumb costs the recovery after a crash but not the recording, so the start
  // still succeeds and the problem goes to telemetry as a warning.
  EXPECT_TRUE(is_audio_only_recording());
  const auto failures = telemetry_.failures("windows_audio_only_state_write");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, telemetry::Level::warning);
  // Just the start of the message is compared, because the rest is the reason for the failed
  // write.
  EXPECT_TRUE(failures[0].message.starts_with("failed to persist audio recovery breadcrumb: ")) << failures[0].message;
  EXPECT_FALSE(fs::exists(breadcrumb()));
  auto stopped = stop_audio_only_recording();
  EXPECT_TRUE(stopped) << stopped.error();
}

TEST_F(AudioOnlyFakeHostTest, RefusedStartsOpenNoDevice) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string_view error;
  };
  // An ASSERT inside one of these lambdas leaves the lambda and not the test, so the loop would
  // carry on after it.
  const std::vector<Case> cases = {
      {"a save is in flight", [] { video::saves_in_flight.fetch_add(1); }, [] { video::saves_in_flight.fetch_sub(1); },
       video::kSaveInFlightError},
      {"a recording is active", [] { ASSERT_TRUE(start_audio_only_recording(sources(true, false))); },
       [&] {
         ASSERT_TRUE(stop_audio_only_recording());
         fs::remove(breadcrumb());
       },
       kAlreadyRecordingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    configure(host);
    audio::ScopedDefaultHost installed(host);
    c.arrange();
    // Counted after arrange, because an active recording already has a stream and a file of its
    // own. The refused start must add nothing to either.
    const auto streams = host.streams().size();
    const auto files = wav_files().size();
    auto started = start_audio_only_recording(sources(true, true));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(host.streams().size(), streams);
    EXPECT_EQ(wav_files().size(), files);
    // The save counter is shared by the whole process, and a recording left running would still
    // use this case's host, so both have to be undone before the next case.
    c.undo();
  }
}

TEST_F(AudioOnlyFakeHostTest, OverflowIsReportedOncePerRecording) {
  FakeHost host;
  configure(host);
  audio::ScopedDefaultHost installed(host);
  // More than the 480,000 samples a source may hold, in one fragment at the
  // recording's own format.
  const std::vector<std::int16_t> flood(500'000, 100);
  // The recorder thread sends the report, so the test has to wait for it. The telemetry is not
  // cleared between recordings, which is why the count runs from 1 to 2.
  const auto dropped = [&](std::size_t count) {
    return telemetry_.wait_until(
        [&](const auto& reports) {
          return static_cast<std::size_t>(std::ranges::count_if(
                     reports, [](const auto& r) { return r.tag == "windows_audio_only_dropped"; })) >= count;
        },
        kRecorderTimeout_s);
  };

  for (std::size_t recording = 1; recording <= 2; ++recording) {
    SCOPED_TRACE(recording);
    ASSERT_TRUE(start_audio_only_recording(sources(true, false)));
    // The host also keeps the streams of earlier recordings, so the current one is the last.
    const auto stream = host.streams().back();
    ASSERT_TRUE(stream->deliver(flood));
    ASSERT_TRUE(dropped(recording));
    // 480,000 samples are 30 s of mono audio at 16,000 Hz, so the buffer is still nearly full and
    // this second flood overflows it again. It must not lead to a second report.
    ASSERT_TRUE(stream->deliver(flood));
    // Several passes for the second overflow to be taken in.
    std::this_thread::sleep_for(100ms);
    auto stopped = stop_audio_only_recording();
    ASSERT_TRUE(stopped) << stopped.error();
    // The count equals the recording's number: one report for each recording, however often it
    // overflows. A new start has to make reporting possible again.
    EXPECT_EQ(telemetry_.failure_count("windows_audio_only_dropped"), recording);
    fs::remove(breadcrumb());
  }
  for (const auto& failure : telemetry_.failures("windows_audio_only_dropped")) {
    EXPECT_EQ(failure.level, telemetry::Level::warning);
    EXPECT_EQ(failure.message,
              "audio discarded under backpressure (mixer source buffer full); this recording's audio may be "
              "incomplete");
  }
}

TEST_F(AudioOnlyFakeHostTest, AFailureEscapingTheRecorderKeepsTheSealedWavForRecovery) {
  FakeHost host;
  configure(host);
  // Replaces the mono default with 48,000 Hz stereo, so a frame takes 4 bytes and a second takes
  // 96,000 samples or 192,000 bytes.
  host.input_configs["mic"] = {audio::SampleFormat::i16, 48'000, 2};
  audio::ScopedDefaultHost installed(host);
  ASSERT_TRUE(start_audio_only_recording(sources(true, false)));
  ASSERT_EQ(wav_files().size(), 1u);
  const fs::path wav = wav_files()[0];
  // A second of stereo audio: the file gets whole 8,192-byte buffers while
  // the clock writes it out.
  const std::vector<std::int16_t> second(96'000, 1'000);
  ASSERT_TRUE(host.streams()[0]->deliver(second));
  // Waits until audio is on disk, because a failure before the first write would leave a bare
  // header and nothing to recover.
  ASSERT_TRUE(wait_for([&] {
    std::error_code ignored;
    return fs::file_size(wav, ignored) > kWavHeader_bytes;
  })) << "no audio reached the file";

  // The id is stored before the flag, so the exemption is in place by the time any thread can see
  // the flag set.
  arming_thread.store(std::this_thread::get_id());
  fail_next_foreign_allocation.store(true);
  // A cleared flag means that another thread has taken the failure; this one never clears it
  // through operator new.
  ASSERT_TRUE(wait_for([] { return !fail_next_foreign_allocation.load(); }));
  // Remembered to show that a failed stop gives back its share of the counter. A counter left too
  // high would make later starts fail with the error for a save in flight.
  const auto saves = video::saves_in_flight.load();
  auto stopped = stop_audio_only_recording();
  ASSERT_FALSE(stopped);
  // The exception does not end the process: it is kept in the recorder thread, and the stop
  // returns it as an error text.
  EXPECT_EQ(stopped.error(), "audio recorder thread panicked");
  EXPECT_EQ(video::saves_in_flight.load(), saves);
  EXPECT_FALSE(is_audio_only_recording());

  ASSERT_TRUE(fs::exists(wav)) << "the audio written so far is kept";
  const auto bytes = read_bytes(wav);
  ASSERT_GT(bytes.size(), kWavHeader_bytes);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.sample_rate, 48'000u);
  EXPECT_EQ(header.channels, 2u);
  // The sizes in the header match the file's real length, so the header was brought up to date
  // after the failure and the file can be played as it is.
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
  EXPECT_EQ(header.riff_size, bytes.size() - 8);
  // A buffer can end in the middle of a frame. With 4 bytes to a frame, a remainder here would
  // mean that a cut frame was left at the end.
  EXPECT_EQ(header.data_size % header.block_align, 0u) << "whole frames only";

  // The breadcrumb stays and recovery offers the file.
  ASSERT_TRUE(fs::exists(breadcrumb()));
  auto recovered = recover_audio_breadcrumb(data_dir_);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->path, wav.string());
  EXPECT_EQ(recovered->size_bytes, bytes.size());

  // A new recording starts all the same. Recovery passes over it while it
  // runs and offers the kept take meanwhile and after it.
  ASSERT_TRUE(start_audio_only_recording(sources(true, false)));
  const std::string kept = video::path_text(wav);
  // Two breadcrumbs exist now. The one of the running recording must be passed over, or its
  // unfinished file would be offered as a lost take.
  recovered = recover_audio_breadcrumb(data_dir_);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->path, kept);
  const std::vector<std::int16_t> tone(96'000, 2'000);
  ASSERT_TRUE(host.streams().back()->deliver(tone));
  auto next = stop_audio_only_recording();
  ASSERT_TRUE(next) << next.error();
  ASSERT_GT(next->size_bytes, kWavHeader_bytes);
  // The order is part of the check: the newer take is offered first, and the older one comes up
  // once the newer one's breadcrumb is gone.
  for (const std::string& offered : {next->path, kept}) {
    recovered = recover_audio_breadcrumb(data_dir_);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->path, offered);
    // What the page's discard of the offered file does to its breadcrumb.
    for (const auto& crumb : video::breadcrumbs_of_kind(data_dir_, kAudioStateFile)) {
      const auto bytes_of_crumb = read_bytes(crumb);
      auto state = decode_persisted_audio_state(std::string(bytes_of_crumb.begin(), bytes_of_crumb.end()));
      // Matched by the path stored inside, so the other take keeps its breadcrumb. One that can't
      // be decoded is left alone.
      if (state && state->path == offered) fs::remove(crumb);
    }
  }
  // With both breadcrumbs removed nothing is offered, although neither WAV was deleted: recovery
  // goes by breadcrumbs and does not search for files.
  EXPECT_FALSE(recover_audio_breadcrumb(data_dir_));
}

}  // namespace
}  // namespace zuvor::audio_only
