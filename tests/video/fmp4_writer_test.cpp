/*
 * Drives the fragmented MP4 writer with synthetic frames and PCM, then checks its return values
 * and error texts, its counters, the telemetry it sends and the finished file as ffprobe or the
 * source reader sees it. The usual path is open, write, finalize, probe, and the file is read
 * after finalize has closed it. Times are in ticks of 100 ns, so 10,000,000 make a second. The
 * fixture gives each test its own directory and resets the hardware probe, whose result outlives a
 * single writer.
 */
#include "video/fmp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "fmp4_test_support.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::video {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using zuvor::testing::ffprobe;
using zuvor::testing::packets_of;
using zuvor::testing::stream_of_type;
using zuvor::testing::SyntheticFrame;
using zuvor::testing::TelemetryRecorder;
using zuvor::testing::test_pcm;

constexpr std::uint32_t kBitrate_bps = 3'000'000;
const RecordingAudioFormat kStereo48k{48'000, 2};

// The search resumes one byte after each hit, so overlapping matches count too.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

std::string file_bytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Times (seconds) of the video keyframes in the file.
std::vector<double> keyframe_times(const std::filesystem::path& path) {
  std::vector<double> times;
  // A failed probe gives an empty list, which is why callers assert a minimum size before they
  // compare neighbouring times.
  auto probe = ffprobe(path, true);
  if (!probe) return times;
  // ffprobe marks a key packet with a K in its flags, next to other letters, so the test looks for
  // the letter and not for an equal string.
  for (const auto& p : packets_of(*probe, "video"))
    if (p.value("flags", "").find('K') != std::string::npos) times.push_back(std::stod(p.value("pts_time", "0")));
  return times;
}

class Fmp4WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory lets the tests share the default name rec.mp4 without meeting each other's
    // output.
    dir_ = zuvor::testing::fresh_temp_dir("zuvor-fmp4-writer");
    platform::media::reset_hardware_probe_for_testing();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Tests that open several writers pass their own names, because the default would put them on
  // the same path.
  Fmp4Writer open(std::uint32_t w = 64, std::uint32_t h = 48, std::optional<RecordingAudioFormat> audio = std::nullopt,
                  const std::string& name = "rec.mp4") {
    auto writer = open_fmp4_writer(dir_ / name, w, h, kBitrate_bps, audio);
    EXPECT_TRUE(writer) << writer.error();
    return std::move(*writer);
  }

  std::filesystem::path dir_;
};

// One input format and the encoded size expected from it; rate and channels describe the audio
// track.
struct LayoutCase {
  std::uint32_t width, height;
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint32_t encoded_width, encoded_height;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as, for example,
// 321x241@48000x2 instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "@" << c.rate << "x" << c.channels;
}

class Fmp4LayoutTest : public Fmp4WriterTest, public ::testing::WithParamInterface<LayoutCase> {};

// Writes two seconds of video and audio in step, then checks the stream properties the file
// declares.
TEST_P(Fmp4LayoutTest, FileHoldsH264MainEvenSize30FpsAndAac) {
  const LayoutCase c = GetParam();
  Fmp4Writer writer = open(c.width, c.height, RecordingAudioFormat{c.rate, c.channels});
  EXPECT_EQ(writer.encode_width, c.encoded_width);
  EXPECT_EQ(writer.encode_height, c.encoded_height);
  std::uint64_t audio_frames = 0;
  for (int i = 0; i < 60; ++i) {
    // Sixty frames spaced by the nominal sample duration stay clear of the frame gate, so each
    // write must report true.
    const std::int64_t t = i * kVideoSampleDuration_ticks;
    SyntheticFrame frame(c.width, c.height, static_cast<std::uint32_t>(i), t);
    ASSERT_TRUE(write_video_frame(writer, frame, std::nullopt, t).value());
    // One video frame's worth of audio: 48,000 / 30 = 1600 and 44,100 / 30 = 1470. Both divide
    // exactly, so the audio doesn't drift from the video and no silence is added.
    const std::uint32_t chunk = c.rate / 30;
    write_audio_chunk(writer, t, test_pcm(c.rate, c.channels, audio_frames, chunk));
    audio_frames += chunk;
  }
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));

  auto probe = ffprobe(dir_ / "rec.mp4");
  ASSERT_TRUE(probe);
  // Both pointers refer into the probe's JSON, so probe has to stay alive while they are used.
  const Json* video = stream_of_type(*probe, "video");
  const Json* audio = stream_of_type(*probe, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["profile"], "Main");
  EXPECT_EQ((*video)["width"], c.encoded_width);
  EXPECT_EQ((*video)["height"], c.encoded_height);
  EXPECT_EQ((*video)["r_frame_rate"], "30/1");
  EXPECT_EQ((*video)["pix_fmt"], "yuv420p");
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*audio)["sample_rate"], std::to_string(c.rate));
  EXPECT_EQ((*audio)["channels"], c.channels);
}

// Odd sides lose one pixel, 321x241 becoming 320x240, because yuv420p stores colour at half size
// in both directions. 2x2 is the smallest size accepted; the next test shows that 1x2 and 2x1 are
// refused.
INSTANTIATE_TEST_SUITE_P(Formats, Fmp4LayoutTest,
                         ::testing::Values(LayoutCase{321, 241, 48'000, 2, 320, 240},
                                           LayoutCase{64, 48, 44'100, 1, 64, 48}, LayoutCase{2, 2, 48'000, 2, 2, 2}));

TEST_F(Fmp4WriterTest, OpeningRefusesTooSmallSizesAndUnsupportedRates) {
  // One side below 2 is enough for refusal, even when the other is large enough.
  for (auto [w, h] : {std::pair{1u, 2u}, std::pair{2u, 1u}, std::pair{0u, 0u}}) {
    auto writer = open_fmp4_writer(dir_ / "small.mp4", w, h, kBitrate_bps, std::nullopt);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(),
              "capture size " + std::to_string(w) + "x" + std::to_string(h) + " is too small to encode");
  }

  // The recorder has to exist before the call whose breadcrumbs it collects.
  TelemetryRecorder telemetry;
  auto writer = open_fmp4_writer(dir_ / "rate.mp4", 64, 48, kBitrate_bps, RecordingAudioFormat{22'050, 2});
  ASSERT_FALSE(writer);
  // The rate is refused in the hardware attempt and again in the software one, and the error joins
  // both texts in that order.
  EXPECT_EQ(writer.error(), "hardware: AAC cannot encode 22050 Hz input; software: AAC cannot encode 22050 Hz input");
  EXPECT_EQ(telemetry.breadcrumb_count("windows_fmp4_hw_fallback", telemetry::Level::warning), 1u);
  auto crumbs = telemetry.reports(zuvor::testing::ReportKind::breadcrumb);
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].message,
            "hardware sink writer setup failed, retrying in software: AAC cannot encode 22050 Hz input");
}

TEST_F(Fmp4WriterTest, MediaErrorsReadStepMessageAndCode) {
  // The parent directory doesn't exist, so creating the file fails in both attempts.
  auto writer = open_fmp4_writer(dir_ / "missing" / "rec.mp4", 64, 48, kBitrate_bps, std::nullopt);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(),
            "hardware: MFCreateSinkWriterFromURL: No such file or directory (0xFFFFFFFE); "
            "software: MFCreateSinkWriterFromURL: No such file or directory (0xFFFFFFFE)");
  // The code is printed as unsigned hexadecimal with eight digits. A negative errno therefore
  // shows as its two's complement: -22, invalid argument, reads 0xFFFFFFEA, and -2, no such file,
  // reads 0xFFFFFFFE.
  EXPECT_EQ(media_error_text("WriteSample video: ", {"Invalid argument", 0xFFFFFFEA}),
            "WriteSample video: Invalid argument (0xFFFFFFEA)");
  // With an empty message the code follows the step directly, without a second space.
  EXPECT_EQ(media_error_text("AddStream audio: ", {"", 0xC00D36B4}), "AddStream audio: (0xC00D36B4)");

  auto reader = open_source_reader(dir_ / "none.mp4");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "MFCreateSourceReaderFromURL: No such file or directory (0xFFFFFFFE)");
}

TEST_F(Fmp4WriterTest, HardwareProbeRunsOnceAndItsFallbackIsReportedOnce) {
  TelemetryRecorder telemetry;
  // The counter runs on across tests in the process, so the check below uses the difference.
  const std::uint32_t runs_before = platform::media::hardware_probe_runs();
  // No hardware encoder opens on this machine: hardware allowed means
  // libx264, without a fallback to report.
  for (int i = 0; i < 2; ++i) {
    Fmp4Writer writer = open(64, 48, std::nullopt, "plain" + std::to_string(i) + ".mp4");
    EXPECT_EQ(writer.sink_writer->encoder_name(writer.video_stream_index), "libx264");
    ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
  }
  // Two writers were opened but the probe ran once: its result is kept between writers.
  EXPECT_EQ(platform::media::hardware_probe_runs(), runs_before + 1);
  EXPECT_EQ(telemetry.breadcrumb_count("windows_fmp4_hw_fallback"), 0u);

  // A hardware encoder the probe found but that fails for real: the
  // software attempt takes over, once; later writers no longer try it.
  platform::media::set_hardware_probe_result_for_testing("h264_vaapi");
  // The first writer tries the hardware encoder, fails and falls back. The next two must go
  // straight to software, otherwise the count below would be three.
  for (int i = 0; i < 3; ++i) {
    Fmp4Writer writer = open(64, 48, kStereo48k, "hw" + std::to_string(i) + ".mp4");
    EXPECT_EQ(writer.sink_writer->encoder_name(writer.video_stream_index), "libx264");
    ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
  }
  auto crumbs = telemetry.reports(zuvor::testing::ReportKind::breadcrumb);
  // The recorder also covers the two plain writers above, so this one breadcrumb is the total for
  // five writers.
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].tag, "windows_fmp4_hw_fallback");
  EXPECT_EQ(crumbs[0].level, telemetry::Level::warning);
  EXPECT_THAT(crumbs[0].message, StartsWith("hardware sink writer setup failed, retrying in software: "
                                            "SetInputMediaType video: "));
  EXPECT_THAT(crumbs[0].message, MatchesRegex(".*\\(0x[0-9A-F]{8}\\)"));
  // hw0 is the file on which the hardware attempt failed. It must still be readable, so that
  // attempt may leave nothing behind that spoils the software one.
  EXPECT_TRUE(ffprobe(dir_ / "hw0.mp4"));
}

TEST_F(Fmp4WriterTest, FrameTimesStartAtTheFirstFrameAndNeverGoNegative) {
  Fmp4Writer writer = open();
  // The first frame sets the origin at 5,000,000. The second gives 5,333,333 - 5,000,000 =
  // 333,333; the third lies before the origin and is held at 0 instead of becoming -1,000,000.
  EXPECT_EQ(frame_timestamp(writer, SyntheticFrame(64, 48, 0, 5'000'000)).value(), 0);
  EXPECT_EQ(frame_timestamp(writer, SyntheticFrame(64, 48, 0, 5'333'333)).value(), 333'333);
  EXPECT_EQ(frame_timestamp(writer, SyntheticFrame(64, 48, 0, 4'000'000)).value(), 0);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
}

// A run of frames at a fixed step, in ticks, and how many of them the gate should let through.
struct GateCase {
  std::int64_t step;
  int frames;
  int written;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << "step " << c.step << " x" << c.frames; }

class FrameGateTest : public Fmp4WriterTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(FrameGateTest, WritesFramesAtLeast249999Apart) {
  const GateCase c = GetParam();
  Fmp4Writer writer = open();
  int written = 0;
  for (int i = 0; i < c.frames; ++i) {
    const std::int64_t t = i * c.step;
    // A frame held back by the gate is a success with the value false, not an error, so value() is
    // fine for both outcomes.
    if (write_video_frame(writer, SyntheticFrame(64, 48, static_cast<std::uint32_t>(i), t), std::nullopt, t).value())
      ++written;
  }
  EXPECT_EQ(written, c.written);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
  auto probe = ffprobe(dir_ / "rec.mp4", true);
  ASSERT_TRUE(probe);
  // The packets in the file must match the number of writes that reported true.
  EXPECT_EQ(packets_of(*probe, "video").size(), static_cast<std::size_t>(c.written));
}

// The gap is measured from the last frame let through, not from the last one offered. At a step of
// 249,998 frame 1 is one tick short, but frame 2 is 499,996 after frame 0 and passes, giving 4 of
// 8. At 200,000 the passing gap is 400,000, giving 5 of 10.
INSTANTIATE_TEST_SUITE_P(Gaps, FrameGateTest,
                         ::testing::Values(GateCase{249'999, 8, 8}, GateCase{250'000, 8, 8},
                                           GateCase{249'998, 8, 4},  // every second one passes
                                           GateCase{200'000, 10, 5}));

TEST_F(Fmp4WriterTest, EarlierFrameIsSkippedAndAFailedFrameStillHoldsTheGate) {
  Fmp4Writer writer = open();
  SyntheticFrame frame(64, 48, 0, 0);
  ASSERT_TRUE(write_video_frame(writer, frame, std::nullopt, 1'000'000).value());
  // A time before the last written one makes a negative gap, which the gate treats as too close.
  EXPECT_FALSE(write_video_frame(writer, frame, std::nullopt, 500'000).value());
  // A crop wholly outside fails after the gate let it through...
  auto outside = write_video_frame(writer, frame, CropRect{64, 0, 10, 10}, 2'000'000);
  // The crop starts at x = 64, the first column past a 64 wide frame, so nothing of it overlaps.
  // This is an error, unlike the skipped frame above.
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "region crop 10x10+64+0 is outside the 64x48 frame");
  // ...and still holds back the next 249,999.
  EXPECT_FALSE(write_video_frame(writer, frame, std::nullopt, 2'249'998).value());
  // 2,249,999 - 2,000,000 is exactly 249,999, the smallest gap that passes. Measured from the last
  // successful write at 1,000,000, the call before this one would have passed too.
  EXPECT_TRUE(write_video_frame(writer, frame, std::nullopt, 2'249'999).value());
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
}

TEST_F(Fmp4WriterTest, CropIsCutToTheFrameAndPaddedWithBlack) {
  Fmp4Writer writer = open(32, 32);
  SyntheticFrame frame(64, 48, 0, 0);
  ASSERT_TRUE(write_video_frame(writer, frame, CropRect{48, 40, 32, 32}, 0).value());
  // The box is given as corners, not as a size: 48 + 32 = 80 is cut to 64 and 40 + 32 = 72 is cut
  // to 48.
  EXPECT_EQ(frame.last_box, (std::vector<std::uint32_t>{48, 40, 64, 48}));
  // x + w stops at the largest value instead of wrapping into the frame.
  auto wrapped = write_video_frame(writer, frame, CropRect{4'294'967'290u, 0, 100, 10}, 300'000);
  // In 32 bits 4,294,967,290 + 100 would wrap to 94. The time 300,000 is past the gate, so the
  // call gets as far as the crop and fails there.
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error(), "region crop 100x10+4294967290+0 is outside the 64x48 frame");
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));

  // Read back the first picture: 16x8 of picture at the top left, black
  // elsewhere.
  auto reader = open_source_reader(dir_ / "rec.mp4").value();
  platform::media::MediaType rgb;
  // Asking the reader for RGB32 makes it decode and convert, so the test can look at plain pixels.
  rgb.major = platform::media::Major::video;
  rgb.subtype = platform::media::Subtype::rgb32;
  ASSERT_TRUE(reader->set_current_media_type(platform::media::kFirstVideoStream, rgb));
  auto read = reader->read_sample(platform::media::kFirstVideoStream).value();
  ASSERT_TRUE(read.sample);
  const std::uint8_t* px = read.sample->buffer->data();
  auto luma = [&](int x, int y) {
    // Assumes rows of 32 pixels, four bytes each, with no padding between them.
    const std::uint8_t* p = px + (y * 32 + x) * 4;
    // A plain sum of the three colour bytes, from 0 to 765. The fourth byte is left out.
    return p[0] + p[1] + p[2];
  };
  // The limits of 30 and 60 leave room for what lossy encoding does to black and to the picture.
  EXPECT_LT(luma(28, 28), 30);  // padding
  // This point is level with the 8 rows of picture but right of its 16 columns, so it checks the
  // padding beside the picture as the one above checks the padding below.
  EXPECT_LT(luma(28, 2), 30);
  EXPECT_GT(luma(4, 4), 60);  // picture
}

TEST_F(Fmp4WriterTest, RepeatedFramesReuseTheLastPictureAndCutFragmentsEvery2s) {
  Fmp4Writer writer = open();
  // Nothing to repeat yet: nothing written, the gate untouched.
  ASSERT_TRUE(write_repeated_frame(writer, 0));
  // Had the empty repeat set this time, it would have counted as a write and the frame at 0 below
  // would be gated.
  EXPECT_FALSE(writer.last_written_video_time);
  SyntheticFrame frame(64, 48, 7, 0);
  ASSERT_TRUE(write_video_frame(writer, frame, std::nullopt, 0).value());
  // A still screen: the pump repeats every 250 ms for 6 s.
  for (std::int64_t t = 2'500'000; t <= 60'000'000; t += 2'500'000) ASSERT_TRUE(write_repeated_frame(writer, t));
  // 100,000 ticks after the last repeat is under the gate. A repeat returns success even when it
  // writes nothing, so the packet count below is what proves the skip.
  EXPECT_TRUE(write_repeated_frame(writer, 60'000'000 + 100'000));  // gated: nothing written
  // One conversion for the whole run: repeats send the picture already converted and don't read
  // the frame again.
  EXPECT_EQ(writer.sink_writer->pictures_converted(writer.video_stream_index), 1u);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));

  auto probe = ffprobe(dir_ / "rec.mp4", true);
  ASSERT_TRUE(probe);
  // One real frame plus 60,000,000 / 2,500,000 = 24 repeats.
  EXPECT_EQ(packets_of(*probe, "video").size(), 25u);
  const auto keys = keyframe_times(dir_ / "rec.mp4");
  // Six seconds with a keyframe at least every two give keyframes near 0, 2, 4 and 6.
  ASSERT_GE(keys.size(), 4u);
  // The extra 0.0001 s absorbs the rounding of the printed times.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0001);
  // Each MP4 fragment starts with a box of type moof, so its name in the raw bytes counts
  // fragments. Compressed data could hold the same four bytes by chance, hence a lower bound.
  EXPECT_GE(count_of(file_bytes(dir_ / "rec.mp4"), "moof"), 3u);
}

TEST_F(Fmp4WriterTest, MovingPictureGetsAKeyframeEvery60Frames) {
  Fmp4Writer writer = open();
  // 150 frames at 30 per second last 5 s, so keyframes are due at frames 0, 60 and 120.
  for (int i = 0; i < 150; ++i) {
    const std::int64_t t = i * kVideoSampleDuration_ticks;
    ASSERT_TRUE(write_video_frame(writer, SyntheticFrame(64, 48, static_cast<std::uint32_t>(i), t), std::nullopt, t));
  }
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
  const auto keys = keyframe_times(dir_ / "rec.mp4");
  ASSERT_GE(keys.size(), 3u);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0001);
}

// An audio chunk arriving while the track lags the video clock, and the sample frames the track
// should hold afterwards.
struct CatchUpCase {
  std::int64_t audio_behind;  // video clock minus where the audio would end
  std::uint32_t chunk_frames;
  std::uint64_t written_frames;  // chunk plus silence
};

void PrintTo(const CatchUpCase& c, std::ostream* os) {
  *os << "behind " << c.audio_behind << " chunk " << c.chunk_frames;
}

class AudioCatchUpTest : public Fmp4WriterTest, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(AudioCatchUpTest, PadsWithSilenceOnlyWhenMoreThanASecondBehind) {
  const CatchUpCase c = GetParam();
  Fmp4Writer writer = open(64, 48, kStereo48k);
  // Where the chunk alone would end: 480 frames at 48 kHz are 10 ms, or 100,000 ticks. Adding
  // audio_behind to it gives the video clock that produces the wanted lag.
  const std::int64_t audio_end = std::int64_t{c.chunk_frames} * kTicksPerSecond / 48'000;
  write_audio_chunk(writer, audio_end + c.audio_behind, test_pcm(48'000, 2, 0, c.chunk_frames));
  EXPECT_EQ(writer.audio->sample_frames_written, c.written_frames);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
}

// Once the lag exceeds a second, silence fills it up to 0.2 s short of the video clock. A lag of
// 10,000,001 gives 0.8 s, or 38,400 frames, and 3 s gives 2.8 s, or 134,400. An empty chunk can
// trigger this as well.
INSTANTIATE_TEST_SUITE_P(Gaps, AudioCatchUpTest,
                         ::testing::Values(CatchUpCase{10'000'000, 480, 480},           // exactly 1 s
                                           CatchUpCase{10'000'001, 480, 480 + 38'400},  // just over
                                           CatchUpCase{30'000'000, 0, 134'400},         // empty, 3 s
                                           CatchUpCase{5'000'000, 0, 0},                // empty, 0.5 s
                                           CatchUpCase{-20'000'000, 480, 480}));        // audio ahead

TEST_F(Fmp4WriterTest, AudioWritesWholeSampleFramesOnlyAndIgnoresChunksWithoutATrack) {
  Fmp4Writer writer = open(64, 48, kStereo48k);
  // A stereo sample frame of 16-bit audio takes 4 bytes, so these 403 bytes hold 100 frames and 3
  // bytes over, which are dropped.
  std::vector<std::uint8_t> odd(4 * 100 + 3, 0);
  write_audio_chunk(writer, 0, odd);
  EXPECT_EQ(writer.audio->sample_frames_written, 100u);
  // Less than one frame adds nothing. If the 3 bytes left over before had been kept, the 6
  // together would have made frame 101.
  write_audio_chunk(writer, 0, std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(writer.audio->sample_frames_written, 100u);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));

  Fmp4Writer silent = open(64, 48, std::nullopt, "silent.mp4");
  // On a writer with an audio track a clock of 5 s would also bring silence; without one the call
  // has no effect.
  write_audio_chunk(silent, 50'000'000, test_pcm(48'000, 2, 0, 480));
  EXPECT_FALSE(silent.audio);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(silent)));
  auto probe = ffprobe(dir_ / "silent.mp4");
  ASSERT_TRUE(probe);
  EXPECT_EQ(stream_of_type(*probe, "audio"), nullptr);
}

TEST_F(Fmp4WriterTest, SilenceAndAudioTimesLineUpInTheFile) {
  Fmp4Writer writer = open(64, 48, kStereo48k);
  SyntheticFrame frame(64, 48, 1, 0);
  ASSERT_TRUE(write_video_frame(writer, frame, std::nullopt, 0).value());
  for (std::int64_t t = 2'500'000; t <= 50'000'000; t += 2'500'000) ASSERT_TRUE(write_repeated_frame(writer, t));
  // No audio arrived for 5 s: an empty chunk brings it to 4.8 s.
  write_audio_chunk(writer, 50'000'000, {});
  // 4.8 s * 48,000 = 230,400, again 0.2 s short of the video clock at 5 s.
  EXPECT_EQ(writer.audio->sample_frames_written, 230'400u);
  ASSERT_TRUE(finalize_fmp4_writer(std::move(writer)));
  auto probe = ffprobe(dir_ / "rec.mp4");
  ASSERT_TRUE(probe);
  // AAC packs 1024 samples to a frame, about 21 ms at 48 kHz, so the duration can't match exactly.
  EXPECT_NEAR(std::stod((*stream_of_type(*probe, "audio")).value("duration", "0")), 4.8, 0.05);
}

TEST_F(Fmp4WriterTest, AudioFailuresAreReportedOncePerWriter) {
  TelemetryRecorder telemetry;
  Fmp4Writer writer = open(64, 48, kStereo48k);
  // Ending the sink underneath the writer makes every later write fail.
  ASSERT_TRUE(writer.sink_writer->finalize());
  write_audio_chunk(writer, 0, test_pcm(48'000, 2, 0, 480));
  write_audio_chunk(writer, 0, test_pcm(48'000, 2, 0, 480));
  // The counter moves on success alone, so a failed chunk doesn't shift the audio position.
  EXPECT_EQ(writer.audio->sample_frames_written, 0u);
  // Two writes failed but one report went out: later failures of the same writer stay silent.
  ASSERT_TRUE(telemetry.reported_once("windows_fmp4_write_audio"));
  const auto failure = telemetry.failures("windows_fmp4_write_audio")[0];
  EXPECT_EQ(failure.level, telemetry::Level::error);
  EXPECT_THAT(failure.message, MatchesRegex("fragmented MP4 audio write failed: WriteSample audio: .* "
                                            "\\(0x[0-9A-F]{8}\\)"));
  // A video failure comes back to the caller as an error, whereas write_audio_chunk gives its
  // caller no result and reports through telemetry.
  auto video = write_video_frame(writer, SyntheticFrame(64, 48, 0, 0), std::nullopt, 0);
  ASSERT_FALSE(video);
  EXPECT_THAT(video.error(), StartsWith("WriteSample video: "));
  // The sink was already ended above, so finalizing the writer has to report failure too.
  EXPECT_FALSE(finalize_fmp4_writer(std::move(writer)));
}

}  // namespace
}  // namespace zuvor::video
