// What the program's web view does with media, in the program as the
// start-up assembles it: the main page's media probe answers that the
// recorder's H.264/AAC files play, that MediaRecorder cannot be used and
// that the audio worklet loads; a window recording that the program's own
// recorder made (with the session's microphone) plays in the page, and a
// frame it decoded shows what the window showed; and a second of a
// microphone recorded in the page through the audio worklet and the
// recording worker comes back as a WAV file holding the microphone's
// 440 Hz tone.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "platform/audio/pulse_test_util.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"
#include "support/test_env.h"
#include "video/recorder.h"
// The audio-only tests' WAV reader and runner of outside programs.
#include "../audio_only/process.h"
#include "../audio_only/wav_reader.h"

namespace zuvor::app {
namespace {

using zuvor::testing::eventually;
using zuvor::testing::LiveApp;

struct MediaFixture : testing::AssembledAppTest {};

// What the recording shows: the main page covered by two colours side by
// side, far apart in every channel, so that a frame drawn mirrored, cut
// or with its channels swapped cannot pass.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kLeftColour{230, 70, 40};
constexpr Rgb kRightColour{40, 110, 230};
// H.264 at the recorder's rate, 4:2:0 and the YUV round trip move a flat
// colour by a few steps; a wrong picture is off by a hundred.
constexpr int kColourTolerance = 28;

// The pattern as a script for the main page.
std::string show_pattern() {
  auto css = [](Rgb c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  };
  return "const d = document.createElement('div'); d.id = 'media-test-pattern';"
         "d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex';"
         "for (const c of ['" +
         css(kLeftColour) + "', '" + css(kRightColour) +
         "']) { const h = document.createElement('div'); h.style.cssText = 'flex:1;background:' + c; d.append(h); }"
         "document.body.append(d); return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => "
         "r(true))));";
}

// A call of the page's bridge, as its own code makes it: {status, text}.
Json page_call(LiveApp& l, const std::string& command, const std::string& body) {
  auto answer = l.eval("main", "const r = await fetch('/ipc/" + command +
                                   "', {method: 'POST', headers: {'content-type': 'application/json'}, body: "
                                   "JSON.stringify(" +
                                   body + ")}); return {status: r.status, text: await r.text()};");
  if (!answer) return Json{{"status", 0}, {"text", answer.error()}};
  return *answer;
}

// The value of a promise the page makes, waited for in turns: a step may
// take longer than one evaluation is given on a loaded machine.
Result<Json> page_await(LiveApp& l, const std::string& expression) {
  auto started =
      l.eval("main", "window.__mediaTestAnswer = undefined; Promise.resolve().then(() => " + expression +
                         ").then((value) => { window.__mediaTestAnswer = {value}; }, (e) => { "
                         "window.__mediaTestAnswer = {error: String(e && e.message || e)}; }); return true;");
  if (!started) return fail(started.error());
  if (!l.wait_until("main", "return window.__mediaTestAnswer !== undefined;")) return fail(expression + ": no answer");
  auto answer = l.eval("main", "return window.__mediaTestAnswer;");
  if (!answer) return fail(answer.error());
  if (answer->contains("error")) return fail(expression + ": " + (*answer)["error"].get<std::string>());
  return (*answer)["value"];
}

std::vector<std::uint8_t> from_base64(const std::string& text) {
  gsize length = 0;
  guchar* data = g_base64_decode(text.c_str(), &length);
  std::vector<std::uint8_t> bytes(data, data + length);
  g_free(data);
  return bytes;
}

// The mean colour of a square of the frame around (x, y), RGBA rows.
Rgb mean_colour(std::span<const std::uint8_t> rgba, int width, int x, int y) {
  constexpr int kHalf = 2;
  long r = 0, g = 0, b = 0, n = 0;
  for (int dy = -kHalf; dy <= kHalf; ++dy) {
    for (int dx = -kHalf; dx <= kHalf; ++dx) {
      const std::size_t at = (static_cast<std::size_t>(y + dy) * width + (x + dx)) * 4;
      r += rgba[at];
      g += rgba[at + 1];
      b += rgba[at + 2];
      ++n;
    }
  }
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

::testing::AssertionResult near(Rgb seen, Rgb wanted) {
  if (std::abs(seen.r - wanted.r) <= kColourTolerance && std::abs(seen.g - wanted.g) <= kColourTolerance &&
      std::abs(seen.b - wanted.b) <= kColourTolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rgb(" << seen.r << "," << seen.g << "," << seen.b << ") is not near rgb("
                                       << wanted.r << "," << wanted.g << "," << wanted.b << ")";
}

// A microphone that hands over its sound as it comes, as a sound card
// does: a PulseAudio pipe source fed a 440 Hz sine at its real pace. The
// session's sine source hands over two seconds at a time (its latency when
// no client asks for less), and the web view's capture, which buffers a
// fifth of a second, keeps only part of each block; a recording from it
// has gaps whatever the page does.
class PipeMicrophone {
 public:
  static constexpr const char* kLabel = "zuvor-media-test-microphone";
  static constexpr int kRate_hz = 48000;

  explicit PipeMicrophone(const std::filesystem::path& folder) : fifo_(folder / "microphone.fifo") {
    const std::string module =
        testing::shell_output("pactl load-module module-pipe-source source_name=zuvor_media_test_mic file='" +
                              fifo_.string() + "' format=s16le rate=" + std::to_string(kRate_hz) +
                              " channels=1 source_properties=device.description=" + kLabel);
    try {
      module_ = std::stoi(module);
    } catch (...) {
      error_ = "pactl load-module: " + module;
      return;
    }
    // Longer than the test runs; it is ended with the test.
    constexpr int kFeed_s = 600;
    feeder_ = std::make_unique<zuvor::audio_only::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "ffmpeg", "-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=" + std::to_string(kRate_hz) + ":duration=" + std::to_string(kFeed_s), "-f",
        "s16le", "-ac", "1", "-y", fifo_.string()});
    if (!feeder_->started()) error_ = "ffmpeg: " + std::string(std::strerror(feeder_->spawn_error()));
  }
  ~PipeMicrophone() {
    feeder_.reset();
    if (module_ >= 0) (void)testing::shell_output("pactl unload-module " + std::to_string(module_));
  }
  PipeMicrophone(const PipeMicrophone&) = delete;
  PipeMicrophone& operator=(const PipeMicrophone&) = delete;

  // Empty when the microphone is there.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path fifo_;
  int module_ = -1;
  std::unique_ptr<zuvor::audio_only::ChildProcess> feeder_;
  std::string error_;
};

// A WAV file's samples as numbers in [-1, 1).
std::vector<double> wav_signal(std::span<const std::uint8_t> wav) {
  std::vector<double> signal;
  for (std::int16_t s : zuvor::audio_only::samples_of(wav)) signal.push_back(s / 32768.0);
  return signal;
}

// The share of a signal's power at `frequency_hz`, over blocks of a tenth
// of a second (short enough that a source's pace a fraction of a hertz off
// does not smear the tone out of its bin): 1.0 for a pure tone.
double tone_share(std::span<const double> signal, double frequency_hz, double rate) {
  const auto block = static_cast<std::size_t>(rate / 10);
  double tone = 0, total = 0;
  for (std::size_t at = 0; at + block <= signal.size(); at += block) {
    const auto part = signal.subspan(at, block);
    const double level = platform::audio::testing::tone_level(part, frequency_hz, rate);
    // A sine of amplitude A has a level of A/2 and a mean square of A^2/2.
    tone += 2 * level * level * static_cast<double>(block);
    for (double x : part) total += x * x;
  }
  return total == 0 ? 0 : tone / total;
}

// The longest run of exact zeros, in seconds: where the web view had no
// sound to give, it gives zeros.
// The share of a signal's samples that lie in runs of exact zeros of a
// hundredth of a second or more (a sine crosses zero now and then on a
// single sample).
double silent_share(std::span<const double> signal, double rate) {
  const auto min_run = static_cast<std::size_t>(rate / 100);
  std::size_t silent = 0, run = 0;
  for (double x : signal) {
    if (x == 0) {
      if (++run == min_run)
        silent += min_run;
      else if (run > min_run)
        ++silent;
    } else {
      run = 0;
    }
  }
  return signal.empty() ? 0 : static_cast<double>(silent) / static_cast<double>(signal.size());
}

double longest_silence_s(std::span<const double> signal, double rate) {
  std::size_t longest = 0, run = 0;
  for (double x : signal) {
    run = x == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / rate;
}

using testing::StopsTheRecording;

TEST_F(MediaFixture, RecordingsPlayAndTheMicrophoneRecordsInThePage) {
  PipeMicrophone microphone(home.path());
  ASSERT_EQ(microphone.error(), "");
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        ASSERT_TRUE(l.run_main_selftest("selftest=media"));
        auto probe = l.eval("main", "return window.__zuvor_selftest;");
        ASSERT_TRUE(probe) << probe.error();
        ASSERT_EQ((*probe)["ok"], true) << probe->dump();
        const Json& found = (*probe)["answer"];
        EXPECT_NE(found["canPlay"]["recordingMp4"], "") << found.dump();
        EXPECT_EQ(found["recordingPlayback"]["usable"], true) << found.dump();
        EXPECT_EQ(found["mediaRecorder"]["usable"], false) << found.dump();
        EXPECT_EQ(found["audioWorklet"]["usable"], true) << found.dump();
        std::cout << "[media] the probe in the program: " << found.dump() << "\n";

        // The main window on screen (it comes up once the start-up update
        // check is over), showing the pattern.
        const unsigned long xid = l.on_main([] { return zuvor::testing::xid_of("main"); });
        ASSERT_TRUE(eventually([&] { return zuvor::testing::x_window_state(xid).viewable; }, std::chrono::seconds(30)));
        ASSERT_TRUE(l.eval("main", show_pattern()));

        // A few seconds of the window with the microphone, as the page
        // starts and stops a window recording.
        StopsTheRecording stops_at_the_end;
        const Json started = page_call(l, "start_video_recording",
                                       "{scope: {kind: 'window', window_id: " + std::to_string(xid) +
                                           "}, withAudio: true, audioOptions: {microphone: true}}");
        ASSERT_EQ(started["status"], 200) << started.dump();
        // The first fragment on disk: frames have been captured.
        constexpr std::uintmax_t kMoreThanTheHeader_bytes = 8 * 1024;
        ASSERT_TRUE(eventually(
            [&] {
              std::error_code ec;
              for (const auto& entry : std::filesystem::directory_iterator(
                       home.path() / "data" / "com.tarvelin.zuvor" / "recordings", ec)) {
                if (entry.path().extension() == ".mp4" && entry.file_size(ec) > kMoreThanTheHeader_bytes) return true;
              }
              return false;
            },
            std::chrono::seconds(30)));
        // The take's length is what is waited for here: two seconds more,
        // past the first cut of a fragment.
        constexpr auto kTake_s = std::chrono::seconds(2);
        std::this_thread::sleep_for(kTake_s);
        const Json stopped = page_call(l, "stop_video_recording", "{}");
        ASSERT_EQ(stopped["status"], 200) << stopped.dump();
        const Json recording = parse_json(stopped["text"].get<std::string>()).value_or(Json());
        ASSERT_TRUE(recording.contains("path")) << stopped.dump();
        const std::string path = recording["path"].get<std::string>();
        const double duration_s = recording["duration_ms"].get<double>() / 1000;
        ASSERT_TRUE(l.eval("main", "document.getElementById('media-test-pattern').remove(); return true;"));

        // Played in the page: the decoded frame shows the pattern, the
        // sound decodes too.
        constexpr int kFrameWidth_px = 160;
        auto played = page_await(l, "window.__zuvor_media_selftest.playRecording(" + Json(path).dump() + ", " +
                                        std::to_string(kFrameWidth_px) + ")");
        ASSERT_TRUE(played) << played.error();
        EXPECT_NEAR((*played)["duration"].get<double>(), duration_s, 0.5) << played->dump();
        const int width = (*played)["frame"]["width"];
        const int height = (*played)["frame"]["height"];
        ASSERT_EQ(width, kFrameWidth_px);
        const auto rgba = from_base64((*played)["frame"]["rgba"].get<std::string>());
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
        // The window's frame is in the picture too; its middle row at a
        // quarter and three quarters of the width is the page's.
        EXPECT_TRUE(near(mean_colour(rgba, width, width / 4, height / 2), kLeftColour));
        EXPECT_TRUE(near(mean_colour(rgba, width, width * 3 / 4, height / 2), kRightColour));
        // Its sound decodes in the page: the session's 440 Hz microphone,
        // recorded by the program.
        const auto sound = from_base64((*played)["sound"]["wav"].get<std::string>());
        ASSERT_GE(sound.size(), 44u);
        const double sound_rate = zuvor::audio_only::parse_wav_header(sound).sample_rate;
        EXPECT_NEAR((*played)["sound"]["duration"].get<double>(), duration_s, 0.5) << (*played)["sound"]["duration"];
        const std::vector<double> recorded = wav_signal(sound);
        const double recorded_peak = platform::audio::testing::peak_frequency(recorded, sound_rate, 100, 2000);
        EXPECT_NEAR(recorded_peak, 440, 2);
        std::cout << "[media] played in the page: " << (*played)["videoWidth"] << "x" << (*played)["videoHeight"]
                  << ", " << (*played)["duration"] << " s, its sound peaks at " << recorded_peak << " Hz\n";

        // What a person sees: the player in front of the main page.
        const std::string shot = std::string("mkdir -p '") + ZUVOR_TEST_ARTIFACT_DIR + "' && import -window root '" +
                                 ZUVOR_TEST_ARTIFACT_DIR + "/media-playback.png'";
        EXPECT_EQ(std::system(shot.c_str()), 0);

        // Two seconds of the microphone through the page's WAV recorder (its
        // file is at 16 kHz, whatever the microphone's rate).
        constexpr int kTake_ms = 2000;
        auto take = page_await(l, "window.__zuvor_media_selftest.recordMicrophone(" + std::to_string(kTake_ms) + ", '" +
                                      PipeMicrophone::kLabel + "')");
        ASSERT_TRUE(take) << take.error();
        const auto wav = from_base64((*take)["wav"].get<std::string>());
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        const auto header = zuvor::audio_only::parse_wav_header(wav);
        EXPECT_EQ(header.riff_size, wav.size() - 8);
        EXPECT_EQ(header.audio_format, 1);
        EXPECT_EQ(header.channels, 1);
        EXPECT_EQ(header.bits_per_sample, 16);
        EXPECT_EQ(header.sample_rate, (*take)["sampleRate"]);
        EXPECT_EQ(header.sample_rate, 16000u);
        EXPECT_EQ(header.byte_rate, header.sample_rate * 2);
        EXPECT_EQ(header.block_align, 2);
        EXPECT_EQ(header.data_size, wav.size() - 44);
        EXPECT_EQ(header.data_size / 2, (*take)["frames"]);
        const double rate = header.sample_rate;
        ASSERT_GE(header.data_size / 2, rate * kTake_ms / 1000);

        // The take begins with the microphone's sound: its 440 Hz is the
        // strongest frequency, most of the power is in it (0.95 on a quiet
        // machine, 0.70 once on a clean clone's CI run), and it is mostly
        // sound: a recorder that starts before the sound comes, or a capture
        // that keeps only a part of what the source hands over, leaves long
        // runs of zeros. On a machine loaded past its cores the feeding
        // process and the web process are descheduled now and then and the
        // capture fills what it missed with zeros: gaps of 0.1 to 0.18 s,
        // a quarter of one CI run's take silent (none on a quiet machine).
        // The bounds allow for that: no silence of half a second, and less
        // than half of the take silent.
        const std::vector<double> signal = wav_signal(wav);
        const double peak = platform::audio::testing::peak_frequency(signal, rate, 100, 2000);
        EXPECT_NEAR(peak, 440, 2);
        const double share = tone_share(signal, 440, rate);
        EXPECT_GT(share, 0.5);
        constexpr double kLongestGap_s = 0.5;
        const double gap = longest_silence_s(signal, rate);
        EXPECT_LT(gap, kLongestGap_s);
        constexpr double kMostSilence = 0.5;
        const double silent = silent_share(signal, rate);
        EXPECT_LT(silent, kMostSilence);
        std::cout << "[media] microphone take: " << header.data_size / 2 << " frames at " << rate << " Hz, peak "
                  << peak << " Hz, " << share << " of the power at 440 Hz, longest silence " << gap << " s, " << silent
                  << " of it silent\n";
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zuvor::app
