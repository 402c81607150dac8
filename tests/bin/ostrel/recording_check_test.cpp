// The recording check on files that ffmpeg makes for the test: the size
// floor, the probe, the streams, the microphone signal and the size rule;
// and the recorder's refusals through a recorder of the test's own.
#include "bin/ostrel/recording_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/file_io.h"
#include "support/test_env.h"
#include "validation/outside_program.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;
using validation::CheckStatus;

// Bounds each single ffmpeg run in make(), not the whole suite setup.
constexpr auto kFfmpegLimit_ms = std::chrono::milliseconds(60'000);

// Raw little-endian samples.
std::string samples(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) {
    // Going through int16_t and then uint16_t keeps the two's complement bits, so the mask and the
    // shift work on an unsigned value. -33 becomes 0xFFDF and is stored as DF, then FF.
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// The cases sit on both sides of the threshold: 32 and -32 are silence, 33 and -33 are a signal.
// -32768 needs its own case because its magnitude does not fit in 16 bits. The odd-byte cases use
// 0x7F because it would be loud if it were taken for half of a sample.
TEST(OstrelSignal, AMagnitudeOf33IsASignal) {
  struct Case {
    const char* name;
    std::string bytes;
    bool signal;
  } cases[] = {
      {"nothing", "", false},
      {"within -32..32", samples({0, 32, -32, 5, -1}), false},
      {"33", samples({0, 0, 33}), true},
      {"-33", samples({-33}), true},
      {"-32768", samples({-32768}), true},
      {"32767", samples({32767}), true},
      {"a trailing odd byte is no sample", samples({32}) + '\x7F', false},
      {"a lone byte", "\x7F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(samples_have_signal(c.bytes), c.signal) << c.name;
}

// A stream counts only when it is an object whose codec_type is exactly the wanted string. The
// array value, the bare string and the capitalised "Video" are passed over without an error, which
// leaves one video and two audio streams. A document that is not an object, or whose streams
// member is not an array, counts as zero.
TEST(OstrelProbeDocument, StreamsAndSizesAreReadLeniently) {
  auto doc = parse_json(R"({"streams": [
      {"codec_type": "video", "width": 1280, "height": 720},
      {"codec_type": "audio"},
      {"codec_type": "audio"},
      {"codec_type": ["audio"]},
      "audio",
      {"codec_type": "Video"}]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(count_streams_by_type(*doc, "video"), 1u);
  EXPECT_EQ(count_streams_by_type(*doc, "audio"), 2u);
  EXPECT_EQ(count_streams_by_type(Json::array(), "video"), 0u);
  EXPECT_EQ(count_streams_by_type(*parse_json(R"({"streams": {"codec_type": "video"}})"), "video"), 0u);

  // Only a non-negative integer gives a size; a missing member, a negative number, a fraction form
  // such as 1920.0, a string or null reads as 0. Too large a number wraps instead of failing:
  // 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1, so both leave 1 in the low 32
  // bits.
  struct Case {
    const char* stream;
    std::uint32_t width;
  } cases[] = {
      {R"({"width": 1920})", 1920},
      {R"({})", 0},
      {R"({"width": -4})", 0},
      {R"({"width": 1920.0})", 0},
      {R"({"width": "1920"})", 0},
      {R"({"width": null})", 0},
      {R"({"width": 4294967297})", 1},            // the low 32 bits
      {R"({"width": 18446744073709551617})", 1},  // beyond 64 bits too
  };
  for (const auto& c : cases) {
    auto stream = parse_json(c.stream);
    ASSERT_TRUE(stream) << c.stream;
    EXPECT_EQ(probe_dimension(*stream, "width"), c.width) << c.stream;
  }
}

// A check's request into a fresh artifacts directory.
class RecordingCheckTest : public ::testing::Test {
 protected:
  // The scope JSON travels beside the typed RegionScope and comes back unchanged as
  // selected_scope. It holds only kind and w, so a check that rebuilt it from the RegionScope
  // would not match.
  RecordingRequest request(bool microphone, std::optional<PixelSize> expected) const {
    Json scope = Json::object();
    scope["kind"] = "region";
    scope["w"] = 320;
    return RecordingRequest{
        "record_test", video::RegionScope{0, 0, 320, 240}, microphone, out_.path(), artifact(), expected, scope};
  }
  // No source file in these tests has this name, so a check that reported the recorder's path in
  // place of the copy's would be caught.
  fs::path artifact() const { return out_.path() / "copy.mp4"; }

  // New for each test, but shared by the cases of one table. A later case therefore copies over
  // the artifact that an earlier one left, and must still be judged by its own file.
  zuvor::testing::TempDir out_;
};

// Small real recordings (320 x 240), made once per test program.
class RecordingFiles : public RecordingCheckTest {
 protected:
  // Runs before the first test of the suite. The directory has to exist before make() is called,
  // since make() builds its output path from it.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<zuvor::testing::TempDir>();
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1"};
    make("video-sine.mp4", video, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    // anullsrc never ends by itself, so "-t 1" cuts the output to one second; without it ffmpeg
    // would run until the time limit.
    make("video-silent.mp4", video, {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "1"});
    make("video-only.mp4", video, {});
    make("audio-only.m4a", {}, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // An empty list leaves out that input together with its encoder options, which is how the
  // video-only and audio-only files come about. The order of the arguments matters: ffmpeg applies
  // options to the next file named, so inputs come first, then the encoder settings, then the
  // output path.
  static void make(const std::string& name, const std::vector<std::string>& video,
                   const std::vector<std::string>& audio) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), audio.begin(), audio.end());
    if (!video.empty()) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (!audio.empty()) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back((dir_->path() / name).string());
    auto run = validation::run_program("ffmpeg", args, kFfmpegLimit_ms);
    // A failed ASSERT returns from make() alone, so SetUpTestSuite still goes on to the remaining
    // files.
    ASSERT_TRUE(run && run->succeeded()) << name << ": " << (run ? run->standard_error : run.error());
  }

  static fs::path source(const std::string& name) { return dir_->path() / name; }

  validation::ValidationCheck examine(const std::string& name, bool microphone,
                                      std::optional<PixelSize> expected = PixelSize{320, 240}) const {
    video::StoppedRecording stopped;
    stopped.path = source(name).string();
    // These stand for what the recorder claims and do not describe the source, which lasts one
    // second. That lets a test tell the claimed values in stop_info from those measured on the
    // file.
    stopped.size_bytes = 12345;
    stopped.duration_ms = 1800;
    return examine_recording(request(microphone, expected), stopped);
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object, and every
  // test object reads the same files.
  static std::unique_ptr<zuvor::testing::TempDir> dir_;
};

std::unique_ptr<zuvor::testing::TempDir> RecordingFiles::dir_;

TEST_F(RecordingFiles, PassesWithTheMeasuredDetails) {
  auto check = examine("video-sine.mp4", true);
  ASSERT_EQ(check.status, CheckStatus::passed) << check.details.dump();
  EXPECT_EQ(check.artifact, artifact().string());
  Json& d = check.details;
  EXPECT_EQ(d["path"], artifact().string());
  // Measured on the file, whereas stop_info repeats the 12345 bytes that the recorder claimed.
  EXPECT_EQ(d["size_bytes"], fs::file_size(source("video-sine.mp4")));
  EXPECT_EQ(d["stop_info"], Json::parse(R"({"duration_ms": 1800, "size_bytes": 12345})"));
  EXPECT_EQ(d["selected_scope"], Json::parse(R"({"kind": "region", "w": 320})"));
  EXPECT_EQ(d["expected_dimensions"], Json::parse(R"({"width": 320, "height": 240})"));
  EXPECT_EQ(d["with_audio"], true);
  EXPECT_EQ(d["video_streams"], 1);
  EXPECT_EQ(d["audio_streams"], 1);
  EXPECT_EQ(d["audio_signal"], true);
  EXPECT_EQ(d["probe"]["streams"][0]["width"], 320);
  // The recorder's file stays where it was.
  EXPECT_TRUE(fs::exists(source("video-sine.mp4")));
}

// The size rule accepts a recording at twice the expected size on both axes: 320 x 240 passes for
// an expected 160 x 120. A width of 320 against an expected 323 is already a mismatch. With no
// expected size there is nothing to compare, and the check passes.
TEST_F(RecordingFiles, OutcomesByFileAndMicrophone) {
  struct Case {
    const char* name;
    const char* file;
    bool microphone;
    std::optional<PixelSize> expected;
    std::optional<std::string> error;  // absent: passed
  } cases[] = {
      {"mic off ignores the audio", "video-sine.mp4", false, PixelSize{320, 240}, std::nullopt},
      {"mic off needs no audio", "video-only.mp4", false, PixelSize{320, 240}, std::nullopt},
      {"twice the expected size", "video-only.mp4", false, PixelSize{160, 120}, std::nullopt},
      {"no expected size", "video-only.mp4", false, std::nullopt, std::nullopt},
      {"all audio", "audio-only.m4a", true, PixelSize{320, 240}, "ffprobe did not find a video stream"},
      {"no microphone stream", "video-only.mp4", true, PixelSize{320, 240},
       "ffprobe did not find a microphone audio stream"},
      {"silent microphone", "video-silent.mp4", true, PixelSize{320, 240}, "decoded microphone audio was silent"},
      {"size off by 3", "video-only.mp4", false, PixelSize{323, 240},
       "recorded video dimensions did not match selected capture scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = examine(c.file, c.microphone, c.expected);
    EXPECT_EQ(check.artifact, artifact().string());
    if (!c.error) {
      EXPECT_EQ(check.status, CheckStatus::passed) << check.details.dump();
      EXPECT_EQ(check.details["with_audio"], c.microphone);
      // Null rather than false: with the microphone off the audio is not judged, even when the
      // file holds a sine.
      if (!c.microphone) {
        EXPECT_EQ(check.details["audio_signal"], nullptr);
      }
      if (!c.expected) {
        EXPECT_EQ(check.details["expected_dimensions"], nullptr);
      }
      continue;
    }
    EXPECT_EQ(check.status, CheckStatus::failed);
    EXPECT_EQ(check.details["error"], *c.error);
    // All the failures in this table come after a successful ffprobe run, so the details still
    // carry what it reported.
    EXPECT_TRUE(check.details["probe"].is_object());
  }
}

// The heights agree while the width is half of the expected 640, so no single scale fits both axes
// and the allowance for a doubled size does not help.
TEST_F(RecordingFiles, SizeMismatchNamesBothSizesAndTheScope) {
  auto check = examine("video-only.mp4", false, PixelSize{640, 240});
  ASSERT_EQ(check.status, CheckStatus::failed);
  Json& d = check.details;
  EXPECT_EQ(d["actual_pixel_width"], 320);
  EXPECT_EQ(d["actual_pixel_height"], 240);
  EXPECT_EQ(d["expected_pixel_width"], 640);
  EXPECT_EQ(d["expected_pixel_height"], 240);
  EXPECT_EQ(d["selected_scope"]["kind"], "region");
}

// 4095 bytes is the largest size refused outright; 4096 is the smallest that goes on to ffprobe.
// The status is failed for all three sizes, so only the error text and the presence of size_bytes
// show which step refused the file.
TEST_F(RecordingCheckTest, FilesBelow4096BytesAreNotCredible) {
  for (std::size_t size : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    const fs::path small = out_.path() / "small.mp4";
    ASSERT_TRUE(write_file(small, std::string(size, 'x')));
    video::StoppedRecording stopped{.path = small.string()};
    auto check = examine_recording(request(false, std::nullopt), stopped);
    EXPECT_EQ(check.status, CheckStatus::failed);
    EXPECT_EQ(check.artifact, artifact().string());
    const std::string error = check.details["error"];
    if (size < kMinRecording_bytes) {
      EXPECT_EQ(error, "recording artifact is too small to be credible");
      EXPECT_EQ(check.details["size_bytes"], size);
    } else {
      // On to ffprobe, which refuses the bytes; its text comes trimmed.
      EXPECT_TRUE(error.starts_with("ffprobe failed: ")) << error;
      EXPECT_NE(error.back(), '\n');
      EXPECT_FALSE(check.details.contains("size_bytes"));
    }
  }
}

// The artifact path is reported even though nothing could be copied there, and source_path names
// the file that was missing.
TEST_F(RecordingCheckTest, MissingRecorderFileFailsTheCopy) {
  video::StoppedRecording stopped{.path = (out_.path() / "gone.mp4").string()};
  auto check = examine_recording(request(false, std::nullopt), stopped);
  EXPECT_EQ(check.status, CheckStatus::failed);
  EXPECT_TRUE(check.details["error"].get<std::string>().starts_with("copy recording artifact: "));
  EXPECT_EQ(check.details["source_path"], stopped.path);
  EXPECT_EQ(check.artifact, artifact().string());
}

// Calls the decoder directly, because examine_recording would stop earlier on this file with its
// missing-audio-stream error. Unlike the ffprobe text, the ffmpeg text is passed on untrimmed.
TEST_F(RecordingFiles, FfmpegDecodeErrorKeepsItsLineBreak) {
  auto signal = decoded_audio_has_signal(source("video-only.mp4"));
  ASSERT_FALSE(signal);
  EXPECT_TRUE(signal.error().starts_with("ffmpeg audio decode failed: ")) << signal.error();
  EXPECT_EQ(signal.error().back(), '\n');
}

TEST_F(RecordingFiles, TheRecorderIsDrivenWithTheCheckOptions) {
  struct Case {
    bool microphone;
    const char* data_dir;
  } cases[] = {{false, "native-app-data"}, {true, "native-app-data-audio"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir);
    // Both stay empty until start is called, so the comparisons below also fail if the check never
    // starts the recorder.
    std::optional<fs::path> dir;
    std::optional<video::RecordingAudioOptions> audio;
    RecorderControl recorder;
    // With a zero length the test does not wait out a real recording.
    recorder.length = std::chrono::milliseconds(0);
    recorder.start = [&](const fs::path& d, const video::VideoScope&, const video::RecordingAudioOptions& a) -> Status {
      dir = d;
      audio = a;
      return {};
    };
    recorder.stop = [&]() -> Result<video::StoppedRecording> {
      // Nothing is recorded: stop hands back a ready file. The sine file serves both cases, since
      // the microphone case needs an audible track and the other ignores it.
      return video::StoppedRecording{.path = source("video-sine.mp4").string()};
    };
    auto check = check_native_recording(request(c.microphone, PixelSize{320, 240}), recorder);
    EXPECT_EQ(check.status, CheckStatus::passed) << check.details.dump();
    EXPECT_EQ(dir, out_.path() / c.data_dir);
    EXPECT_TRUE(fs::is_directory(out_.path() / c.data_dir));
    EXPECT_EQ(audio, (video::RecordingAudioOptions{.microphone = c.microphone}));
  }
}

// A refusal by the recorder leaves no file to examine, so the artifact is absent and the error is
// the only detail. Failures after a successful stop do name the artifact.
TEST_F(RecordingCheckTest, RecorderRefusalsFailWithoutArtifact) {
  struct Case {
    const char* name;
    Status start;
    Result<video::StoppedRecording> stop;
    std::string error;
  } cases[] = {
      {"start refused", fail("A recording is already in progress"), video::StoppedRecording{},
       "A recording is already in progress"},
      {"stop failed", Status{}, fail("no frames captured"), "no frames captured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool stopped = false;
    RecorderControl recorder;
    recorder.length = std::chrono::milliseconds(0);
    recorder.start = [&](const fs::path&, const video::VideoScope&, const video::RecordingAudioOptions&) {
      return c.start;
    };
    recorder.stop = [&] {
      stopped = true;
      return c.stop;
    };
    auto check = check_native_recording(request(true, std::nullopt), recorder);
    EXPECT_EQ(check.status, CheckStatus::failed);
    // The message is pasted into the JSON text unescaped, which works as long as the messages in
    // the table hold no quotes or backslashes.
    EXPECT_EQ(check.details, Json::parse(R"({"error": ")" + c.error + "\"}"));
    EXPECT_EQ(check.artifact, std::nullopt);
    // Stop must be called after a successful start, even if it then fails, and must not be called
    // when start was refused.
    EXPECT_EQ(stopped, c.start.has_value());
  }
}

TEST_F(RecordingCheckTest, DataDirectoryThatCannotBeMadeFailsFirst) {
  // A plain file takes the name of the data directory, so the directory cannot be created.
  ASSERT_TRUE(write_file(out_.path() / "native-app-data", "a file"));
  RecorderControl recorder;
  recorder.start = [](const fs::path&, const video::VideoScope&, const video::RecordingAudioOptions&) -> Status {
    // Reaching start at all is the failure here: the directory has to be made first. The stop
    // callback is left unset for the same reason.
    ADD_FAILURE() << "started";
    return {};
  };
  auto check = check_native_recording(request(false, std::nullopt), recorder);
  EXPECT_EQ(check.status, CheckStatus::failed);
  EXPECT_TRUE(check.details["error"].get<std::string>().starts_with("create app data dir: "));
  EXPECT_EQ(check.artifact, std::nullopt);
}

}  // namespace
}  // namespace zuvor::ostrel
