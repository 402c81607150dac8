#include "audio_only/recorder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "recorder_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_only/recovery.h"
#include "audio_only/wav.h"
#include "platform/audio/audio_host.h"
#include "process.h"
#include "support/dirs.h"
#include "support/identity.h"
#include "video/records.h"
#include "wav_reader.h"

namespace zuvor::audio_only {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ffprobe answers in well under a second; the margin covers a loaded machine.
constexpr auto kProbeTimeout_s = 20s;
// A recording child starts within a second or two (PulseAudio connection).
constexpr auto kChildStartTimeout_s = 15s;

struct Probe {
  bool ok = false;
  std::string codec;
  int sample_rate = 0;
  int channels = 0;
  double duration_s = 0;
  std::string output;
};

Probe ffprobe(const fs::path& path) {
  auto run = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,sample_rate,channels:format=duration", "-of", "json", path.string()},
                         kProbeTimeout_s);
  Probe probe;
  probe.output = run.output;
  if (!run.finished || run.exit_code != 0) return probe;
  auto json = parse_json(run.output);
  if (!json || !json->contains("streams") || (*json)["streams"].empty()) return probe;
  const Json& stream = (*json)["streams"][0];
  probe.codec = stream.value("codec_name", "");
  probe.sample_rate = std::stoi(stream.value("sample_rate", "0"));
  probe.channels = stream.value("channels", 0);
  probe.duration_s = std::stod((*json)["format"].value("duration", "0"));
  probe.ok = true;
  return probe;
}

// Frequency of channel 0 from the median spacing of its rising zero
// crossings. The median, not a count over the whole file, because a tone
// player that underruns on a loaded machine leaves gaps of silence in what the
// monitor hears: the file holds them faithfully, and they would read as a lower
// pitch. Crossings are placed between samples by linear interpolation so that a
// period which is not a whole number of samples (440 Hz at 48 kHz) reads true.
double dominant_frequency(const std::vector<std::int16_t>& samples, int channels, int rate) {
  const std::size_t frames = samples.size() / channels;
  std::vector<double> crossings;
  for (std::size_t frame = 1; frame < frames; ++frame) {
    const double before = samples[(frame - 1) * channels];
    const double after = samples[frame * channels];
    if (before < 0 && after >= 0) crossings.push_back(static_cast<double>(frame - 1) + before / (before - after));
  }
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
  std::nth_element(periods.begin(), middle, periods.end());
  return *middle > 0 ? rate / *middle : 0;
}

bool pulse_reachable() {
  static const bool reachable = [] {
    auto devices = platform::audio::default_host().input_devices();
    return devices.has_value() && !devices->empty();
  }();
  return reachable;
}

class AudioOnlyRecorderTest : public testing::RecorderDataDirTest {
 protected:
  // Why the device tests cannot run here, if they cannot.
  static std::optional<std::string> session_missing() {
    if (std::getenv("ZUVOR_SESSION") == nullptr) return "needs scripts/session";
    if (!pulse_reachable()) return "PulseAudio is not reachable";
    return std::nullopt;
  }

  static video::RecordingAudioOptions microphone() {
    video::RecordingAudioOptions audio;
    audio.microphone = true;
    return audio;
  }

  // Waits until the recording's first bytes reach the disk; answers how long
  // before that moment the audio began: the recorder holds back 150 ms and
  // the disk gets whole 8,192-byte buffers (48 kHz stereo here).
  std::optional<std::chrono::milliseconds> wait_until_audio_flows() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& file : wav_files()) {
        std::error_code ignored;
        if (fs::file_size(file, ignored) > 0) return 150ms + 8'192ms * 1'000 / (48'000 * 4);
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
};

TEST_F(AudioOnlyRecorderTest, RefusalsBeforeAnyDeviceIsOpened) {
  EXPECT_EQ(start_audio_only_recording({}).error(), kNoAudioSourceError);
  EXPECT_FALSE(fs::exists(data_dir_)) << "refused before any directory is created";

  const auto saves = video::saves_in_flight.load();
  EXPECT_EQ(stop_audio_only_recording().error(), kNotRecordingError);
  EXPECT_EQ(video::saves_in_flight.load(), saves);
  EXPECT_EQ(pause_audio_only_recording().error(), kNotRecordingError);
  EXPECT_EQ(resume_audio_only_recording().error(), kNotRecordingError);
  EXPECT_FALSE(is_audio_only_recording());

  video::saves_in_flight.fetch_add(1);
  EXPECT_EQ(start_audio_only_recording(microphone()).error(), video::kSaveInFlightError);
  video::saves_in_flight.fetch_sub(1);
}

TEST(AudioOnlyDuration, FromSamplesWritten) {
  EXPECT_EQ(audio_duration_ms({960'000, 48'000, 2}), 10'000u);
  EXPECT_EQ(audio_duration_ms({44'099, 44'100, 1}), 999u);
  EXPECT_EQ(audio_duration_ms({0, 48'000, 2}), 0u);
  EXPECT_EQ(audio_duration_ms({std::numeric_limits<std::uint64_t>::max(), 1'000, 1}),
            std::numeric_limits<std::uint64_t>::max() / 1'000);
}

TEST(StoppedAudioRecordingJson, KeysInOrder) {
  EXPECT_EQ(write_json(to_json(StoppedAudioRecording{"/r/a.wav", 44, 0})),
            R"({"path":"/r/a.wav","size_bytes":44,"duration_ms":0,"mime":"audio/wav",)"
            R"("truncated_by_device_loss":false})");
}

// A stereo 48 kHz tone of `seconds` at `frequency`, to play into the null sink.
void write_tone(const fs::path& path, double frequency, double seconds) {
  constexpr int kRate_hz = 48'000;
  const auto frames = static_cast<std::size_t>(seconds * kRate_hz);
  const auto header = wav_header_bytes(kRate_hz, 2, wav_data_size(frames * 2));
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  for (std::size_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(12'000 * std::sin(2 * M_PI * frequency * i / kRate_hz));
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(static_cast<std::uint8_t>(sample));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    }
  }
  write_bytes(path, bytes);
}

// A 1000 Hz tone file for the null sink, removed when the test ends however
// it ends; play() starts paplay on it (killed by its ChildProcess).
class NullSinkTone {
 public:
  NullSinkTone() : path_(fs::temp_directory_path() / ("zuvor-tone-" + std::to_string(::getpid()) + ".wav")) {
    write_tone(path_, 1'000, 10);
  }
  ~NullSinkTone() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  NullSinkTone(const NullSinkTone&) = delete;
  NullSinkTone& operator=(const NullSinkTone&) = delete;

  ChildProcess play() const { return ChildProcess({"/usr/bin/paplay", "--device=zuvor_null", path_.string()}); }

 private:
  fs::path path_;
};

// How late the test may notice the file's first bytes and still call the
// length right: a few scheduler slices on a machine running the suite.
constexpr std::chrono::milliseconds kLateLook_ms{300};

TEST_F(AudioOnlyRecorderTest, ThreeSecondRecordingIsAValidWav) {
  if (auto missing = session_missing()) GTEST_SKIP() << *missing;
  // Computer audio: the null sink's monitor delivers in real time while the
  // tone plays. (The sine source hands out up to 2 s ahead of real time, so
  // a microphone recording of it runs long by that much.)
  const NullSinkTone tone;
  video::RecordingAudioOptions audio;
  audio.computer = true;
  ASSERT_TRUE(start_audio_only_recording(audio));
  EXPECT_TRUE(is_audio_only_recording());
  EXPECT_EQ(start_audio_only_recording(audio).error(), kAlreadyRecordingError);
  ChildProcess player = tone.play();
  ASSERT_TRUE(player.started()) << std::strerror(player.spawn_error());
  // The monitor's first fragment comes a good part of a second after the
  // tone starts; the recording's 3 s count from there.
  auto flowing_for = wait_until_audio_flows();
  ASSERT_TRUE(flowing_for) << "no audio reached the file";
  const auto flowed_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s - *flowing_for);
  auto stopped = stop_audio_only_recording();
  // The file holds at least the 3 s and at most what came until the stop
  // returned: a loaded machine can see the first bytes late and finish the
  // stop late, both of which only lengthen the file.
  const auto most_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             flowed_at + *flowing_for + kLateLook_ms)
                           .count();
  player.kill(SIGKILL);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(is_audio_only_recording());

  EXPECT_EQ(stopped->mime, "audio/wav");
  EXPECT_FALSE(stopped->truncated_by_device_loss);
  EXPECT_GE(stopped->duration_ms, 2'900u);
  EXPECT_LE(stopped->duration_ms, static_cast<std::uint64_t>(most_ms));
  const fs::path path = stopped->path;
  EXPECT_EQ(path.parent_path(), data_dir_ / "recordings");
  EXPECT_TRUE(path.filename().string().starts_with("zuvor-audio-"));
  EXPECT_EQ(stopped->size_bytes, fs::file_size(path));

  const auto bytes = read_bytes(path);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  EXPECT_EQ(header.riff_size, bytes.size() - 8);
  EXPECT_EQ(header.sample_rate, 48'000u) << "the null sink's rate";
  EXPECT_EQ(header.channels, 2u);
  const Probe probe = ffprobe(path);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_EQ(probe.codec, "pcm_s16le");
  EXPECT_EQ(probe.sample_rate, 48'000);
  EXPECT_EQ(probe.channels, 2);
  EXPECT_NEAR(probe.duration_s, static_cast<double>(stopped->duration_ms) / 1'000, 0.01);
  EXPECT_NEAR(dominant_frequency(samples_of(bytes), 2, 48'000), 1'000, 5);

  // The breadcrumb names the file and stays until the file is discarded.
  const auto crumb = read_bytes(data_dir_ / kAudioStateFile);
  auto state = decode_persisted_audio_state(std::string(crumb.begin(), crumb.end()));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->path, stopped->path);
  EXPECT_EQ(path.filename().string(), wav_file_name(static_cast<std::uint64_t>(state->started_at_ms)));
}

TEST_F(AudioOnlyRecorderTest, MicrophoneRecordingHoldsTheSineTone) {
  if (auto missing = session_missing()) GTEST_SKIP() << *missing;
  ASSERT_TRUE(start_audio_only_recording(microphone()));
  std::this_thread::sleep_for(1s);
  auto stopped = stop_audio_only_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  const auto bytes = read_bytes(stopped->path);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  EXPECT_EQ(header.channels, 1u) << "the sine source is mono";
  EXPECT_GE(stopped->duration_ms, 900u);
  EXPECT_NEAR(dominant_frequency(samples_of(bytes), 1, static_cast<int>(header.sample_rate)), 440, 5);
  const Probe probe = ffprobe(stopped->path);
  EXPECT_TRUE(probe.ok) << probe.output;
}

TEST_F(AudioOnlyRecorderTest, BothSourcesMixInTheOutputDevicesFormatAndPauseLeavesNoGap) {
  if (auto missing = session_missing()) GTEST_SKIP() << *missing;
  const NullSinkTone tone;
  video::RecordingAudioOptions audio;
  audio.computer = true;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const auto start_called = Clock::now();
  ASSERT_TRUE(start_audio_only_recording(audio));
  const auto start_returned = Clock::now();
  ChildProcess player = tone.play();
  auto flowing_for = wait_until_audio_flows();
  ASSERT_TRUE(flowing_for) << "no audio reached the file";
  const auto flowing = Clock::now();
  std::this_thread::sleep_for(1s - *flowing_for);
  const auto pause_called = Clock::now();
  ASSERT_TRUE(pause_audio_only_recording());
  const auto pause_returned = Clock::now();
  ASSERT_TRUE(pause_audio_only_recording()) << "pausing twice changes nothing";
  EXPECT_TRUE(is_audio_only_paused());
  std::this_thread::sleep_for(1s);
  const auto resume_called = Clock::now();
  ASSERT_TRUE(resume_audio_only_recording());
  const auto resume_returned = Clock::now();
  std::this_thread::sleep_for(1s);
  const auto stop_called = Clock::now();
  auto stopped = stop_audio_only_recording();
  const auto stop_returned = Clock::now();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(is_audio_only_paused());
  // About two seconds recorded: the file's length is the sound it holds
  // while unpaused. The sleeps overrun on a loaded machine and the devices
  // may take a while to deliver their first sound, so the bounds are the
  // times the test saw: at least from the moment sound had reached the file,
  // at most from the start's call. Each start of the clock holds back its
  // 150 ms lag until the stop writes what is pending.
  const double shortest = ms(pause_called - flowing) + ms(stop_called - resume_returned);
  const double longest = ms(pause_returned - start_called) + ms(stop_returned - resume_called);
  EXPECT_GE(static_cast<double>(stopped->duration_ms), shortest - 200) << "at most " << longest;
  EXPECT_LE(static_cast<double>(stopped->duration_ms), longest + 200) << "at least " << shortest;
  EXPECT_NEAR(dominant_frequency(samples_of(read_bytes(stopped->path)), 2, 48'000), 1'000, 5);
  fs::remove(data_dir_ / kAudioStateFile);

  // Both sources: the output device's format, the mono microphone spread to
  // both channels and mixed in.
  audio.microphone = true;
  ASSERT_TRUE(start_audio_only_recording(audio));
  std::this_thread::sleep_for(1s);
  stopped = stop_audio_only_recording();
  player.kill(SIGKILL);
  ASSERT_TRUE(stopped) << stopped.error();
  const auto bytes = read_bytes(stopped->path);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.sample_rate, 48'000u);
  EXPECT_EQ(header.channels, 2u);
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  EXPECT_GE(stopped->duration_ms, 900u);
}

TEST_F(AudioOnlyRecorderTest, FullDiskKeepsTheWavWrittenSoFarWithAMatchingHeader) {
  if (auto missing = session_missing()) GTEST_SKIP() << *missing;
  // Mono 16-bit at the sine source's rate passes this within about a second;
  // the odd limit leaves half a sample on disk at the failure.
  const std::string limit = "100001";
  ChildProcess child({ZUVOR_RECORD_CHILD, "record", "2.5", limit});
  ASSERT_TRUE(child.started()) << std::strerror(child.spawn_error());
  const std::string& output = child.read_until("\n{", kChildStartTimeout_s + 5s);
  auto status = child.wait();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  const auto at = output.find("result ");
  ASSERT_NE(at, std::string::npos) << output;
  auto answer = parse_json(output.substr(at + 7, output.find('\n', at) - at - 7));
  ASSERT_TRUE(answer) << output;
  EXPECT_FALSE((*answer)["ok"].get<bool>());
  // The limit is met while recording ("wav write: ") or, when the source's
  // data came late on a loaded machine, by the stop's tail ("wav write tail: ").
  const std::string error = (*answer)["error"].get<std::string>();
  EXPECT_TRUE(error == "wav write: File too large" || error == "wav write tail: File too large") << error;

  const auto files = wav_files();
  ASSERT_EQ(files.size(), 1u) << "the WAV file is kept";
  const auto bytes = read_bytes(files[0]);
  ASSERT_GT(bytes.size(), kWavHeader_bytes);
  EXPECT_LE(bytes.size(), 100'001u);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  EXPECT_EQ(header.riff_size, bytes.size() - 8);
  EXPECT_EQ(header.data_size % header.block_align, 0u) << "whole frames only";
  const Probe probe = ffprobe(files[0]);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_NEAR(probe.duration_s, static_cast<double>(header.data_size) / header.byte_rate, 0.01);
  // The breadcrumb stays, so the recording is offered again.
  auto recovered = recover_audio_breadcrumb(data_dir_);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->size_bytes, bytes.size());
}

TEST_F(AudioOnlyRecorderTest, KilledRecordingIsMadePlayableByRecovery) {
  if (auto missing = session_missing()) GTEST_SKIP() << *missing;
  ChildProcess child({ZUVOR_RECORD_CHILD, "hold"});
  ASSERT_TRUE(child.started()) << std::strerror(child.spawn_error());
  const std::string& output = child.read_until("started\n", kChildStartTimeout_s);
  ASSERT_NE(output.find("started\n"), std::string::npos) << output;
  // Kill it once audio has reached the disk; on a loaded machine the first
  // data can take a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto files = wav_files();
    std::error_code error;
    if (files.size() == 1 && fs::file_size(files[0], error) > kWavHeader_bytes && !error) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  child.kill(SIGKILL);
  (void)child.wait();

  const auto files = wav_files();
  ASSERT_EQ(files.size(), 1u);
  const auto cut = read_bytes(files[0]);
  ASSERT_GT(cut.size(), kWavHeader_bytes);
  EXPECT_EQ(cut.size() % kWavWriteBuffer_bytes, 0u) << "the disk got whole buffers";
  EXPECT_EQ(parse_wav_header(cut).data_size, 0u);

  auto recovered = recover_audio_breadcrumb(data_dir_);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->path, files[0].string());
  EXPECT_EQ(recovered->size_bytes, cut.size());
  const auto bytes = read_bytes(files[0]);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, bytes.size() - kWavHeader_bytes);
  const Probe probe = ffprobe(files[0]);
  ASSERT_TRUE(probe.ok) << probe.output;
  // What reached the disk in whole buffers: some audio, and no more than the
  // sine source can have delivered (it hands out up to 2 s at once).
  EXPECT_GT(probe.duration_s, 0.1);
  EXPECT_LT(probe.duration_s, 5.0);
  EXPECT_NEAR(dominant_frequency(samples_of(bytes), header.channels, static_cast<int>(header.sample_rate)), 440, 5);
}

}  // namespace
}  // namespace zuvor::audio_only
