// Keyframe images of recordings made by the engine's writer, the row layouts
// of RGB32 buffers, and the image scaling and encoding.
#include "video/keyframes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "capture/webp_decode.h"
#include "platform/media/media_test_util.h"
#include "recording_maker.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"
#include "video/rgb32.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;
using platform::display::RgbaImage;
using zuvor::testing::ffprobe;
using zuvor::testing::packets_of;

// ---- Row layouts -----------------------------------------------------------

struct LayoutCase {
  const char* name;
  std::uint32_t width, height;
  std::size_t length;
  // Signed: a negative value means the rows are stored bottom-up. No value means the reader
  // reported none.
  std::optional<std::int32_t> stride;
  // No value means the buffer must be refused.
  std::optional<Rgb32Layout> expected;
};

TEST(Rgb32Layout, StrideChoiceFollowsTheReaderAndTheBufferLength) {
  // A row needs width * 4 bytes. A buffer length that divides evenly by the height can correct the
  // reported stride: 64 / 2 = 32 wins over 16. With 1088 stored rows the length doesn't divide by
  // 1080, so the stride stays 7680. A stride is refused when the rows don't fit, as with 32 * 2 =
  // 64 in a 32 byte buffer.
  const LayoutCase cases[] = {
      {"reported stride, tight rows", 4, 2, 32, 16, Rgb32Layout{16, false}},
      {"negative stride is bottom-up", 4, 2, 32, -16, Rgb32Layout{16, true}},
      {"no stride, padded rows", 3, 2, 32, std::nullopt, Rgb32Layout{16, false}},
      {"zero stride counts as none", 4, 2, 32, 0, Rgb32Layout{16, false}},
      {"1080 rows stored as 1088", 1920, 1080, std::size_t{7680} * 1088, std::nullopt, Rgb32Layout{7680, false}},
      {"1088 rows, bottom-up", 1920, 1080, std::size_t{7680} * 1088, -7680, Rgb32Layout{7680, true}},
      {"reported stride too small for a padded buffer", 4, 2, 64, 16, Rgb32Layout{32, false}},
      {"reported stride shorter than a row, length tells", 4, 2, 32, 8, Rgb32Layout{16, false}},
      {"reported stride shorter than a row", 4, 2, 16, 8, std::nullopt},
      {"buffer shorter than the rows", 4, 2, 31, std::nullopt, std::nullopt},
      {"reported stride past the buffer", 4, 2, 32, 32, std::nullopt},
      {"no width", 0, 2, 32, 16, std::nullopt},
      {"no height", 4, 0, 32, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = choose_rgb32_stride(c.width, c.height, c.length, c.stride);
    // Has to stop the test on a mismatch, because the block below reads both values.
    ASSERT_EQ(layout.has_value(), c.expected.has_value());
    if (layout) {
      EXPECT_EQ(layout->stride, c.expected->stride);
      EXPECT_EQ(layout->bottom_up, c.expected->bottom_up);
    }
  }
}

TEST(Rgb32Layout, PackingDropsRowPaddingAndFlipsBottomUpRows) {
  // Two rows of 3 pixels stored 16 bytes apart; each byte tells its row.
  std::vector<std::uint8_t> stored(32, 0xEE);
  // Row 0 holds 0x10 to 0x1B and row 1 holds 0x20 to 0x2B. The four bytes after each keep 0xEE, so
  // padding that slips through is visible.
  for (int i = 0; i < 12; ++i) {
    stored[i] = static_cast<std::uint8_t>(0x10 + i);
    stored[16 + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  auto top_down = rgb32_to_rgba(stored.data(), stored.size(), 3, 2, 16, false);
  auto bottom_up = rgb32_to_rgba(stored.data(), stored.size(), 3, 2, 16, true);
  ASSERT_TRUE(top_down && bottom_up);
  // 3 pixels * 4 bytes * 2 rows, with the 8 bytes of padding gone.
  ASSERT_EQ(top_down->size(), 24u);
  // The bytes keep their order within a pixel; a swap of the first and third would give 0x12 here.
  EXPECT_EQ((*top_down)[0], 0x10);
  EXPECT_EQ((*top_down)[12], 0x20);
  EXPECT_EQ((*bottom_up)[0], 0x20);
  // The last output byte comes from the end of the row stored first, which shows that the rows
  // were swapped as whole rows and not byte by byte.
  EXPECT_EQ((*bottom_up)[23], 0x1B);
  EXPECT_EQ(std::count(top_down->begin(), top_down->end(), 0xEE), 0);
  // The pixels end at byte 16 + 12 = 28, yet 31 bytes are refused: the buffer must hold the full
  // stride for both rows.
  EXPECT_FALSE(rgb32_to_rgba(stored.data(), 31, 3, 2, 16, false));
  // Five pixels need 20 bytes, more than the stride of 16, so rows would overlap.
  EXPECT_FALSE(rgb32_to_rgba(stored.data(), stored.size(), 5, 2, 16, false));
}

// ---- Times -------------------------------------------------------------------

TEST(KeyframeTimes, CountFollowsTheDurationWithinFourToSixty) {
  // The count n is the duration / 6, rounded and held between 4 and 60, and time k is duration * k
  // / (n + 1). For 10 s, 1.67 rounds to 2 and is raised to 4, so the step is 10 / 5 = 2 and
  // neither end of the recording is used.
  EXPECT_EQ(default_keyframe_times(10), (std::vector<double>{2, 4, 6, 8}));
  EXPECT_EQ(default_keyframe_times(3).size(), 4u);
  const auto t27 = default_keyframe_times(27);  // 4.5 rounds up
  ASSERT_EQ(t27.size(), 5u);
  // The step is 27 / (5 + 1) = 4.5 s, which happens to equal the unrounded count.
  EXPECT_DOUBLE_EQ(t27[0], 4.5);
  const auto t600 = default_keyframe_times(600);  // 100 is held at 60
  ASSERT_EQ(t600.size(), 60u);
  for (std::size_t k = 1; k <= 60; ++k) EXPECT_DOUBLE_EQ(t600[k - 1], 600.0 * k / 61);
}

// ---- Image -------------------------------------------------------------------

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The product is computed in size_t so that large sizes don't overflow 32 bits.
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = 255;
  }
  return image;
}

TEST(KeyframeImage, LargeImagesAreScaledToFit1280KeepingTheirShape) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // The longer side is brought to 1280 and the other follows: 1080 * 1280 / 1920 = 720. 1281x10
  // gives 9.99, rounded to 10, and 3000x1 gives 0.43, held at 1 so that no side vanishes. Images
  // that already fit keep their size and are never enlarged.
  const Case cases[] = {{1920, 1080, 1280, 720}, {1080, 1920, 720, 1280}, {1280, 720, 1280, 720},
                        {1281, 10, 1280, 10},    {3000, 1, 1280, 1},      {64, 48, 64, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto bytes = encode_keyframe_image(solid(c.w, c.h, 200, 100, 50));
    ASSERT_TRUE(bytes) << bytes.error();
    auto decoded = capture::testing::decode(*bytes);
    EXPECT_EQ(decoded.width, static_cast<int>(c.out_w));
    EXPECT_EQ(decoded.height, static_cast<int>(c.out_h));
  }
}

TEST(KeyframeImage, LanczosKeepsFlatColourAndFollowsAGradient) {
  const RgbaImage flat = resize_lanczos3(solid(300, 200, 200, 100, 50), 128, 90);
  ASSERT_EQ(flat.rgba.size(), std::size_t{128} * 90 * 4);
  // Lanczos weights include negative ones, so a flat image stays exactly flat only if the weights
  // of each output pixel are normalised to sum to one. The values are compared exactly, alpha
  // included.
  for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
    ASSERT_EQ(flat.rgba[i], 200);
    ASSERT_EQ(flat.rgba[i + 1], 100);
    ASSERT_EQ(flat.rgba[i + 2], 50);
    ASSERT_EQ(flat.rgba[i + 3], 255);
  }
  // A horizontal ramp of 0..255 over 256 pixels halved: output pixel x
  // covers source pixels 2x and 2x + 1.
  RgbaImage ramp = solid(256, 4, 0, 0, 0);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) ramp.rgba[(y * 256 + x) * 4] = static_cast<std::uint8_t>(x);
  const RgbaImage half = resize_lanczos3(ramp, 128, 2);
  // The mean of 2x and 2x + 1 is 2x + 0.5, so pixel 4 should be near 8.5. Four pixels at each end
  // are left out: at half size the kernel reaches three output pixels to either side and would run
  // past the edge.
  for (std::uint32_t x = 4; x < 124; ++x) EXPECT_NEAR(half.rgba[x * 4], 2.0 * x + 0.5, 1.0) << x;
}

// ---- Real recordings ---------------------------------------------------------

class KeyframeRecordingTest : public ::testing::Test {
 protected:
  // The recording is made once and shared by the tests of this suite, which read it and put their
  // own files beside it.
  static void SetUpTestSuite() {
    dir_ = new zuvor::testing::TempDir();
    ten_seconds_ = dir_->path() / "zuvor-10s.mp4";
    // 100 frames at 10 per second give the 10 s in the file's name.
    params_ = testing::RecordingParams{320, 240, 100, 10, true};
    // The error is kept as text and checked in SetUp, so a failed recording makes each test fail
    // with its reason.
    error_ = testing::make_recording(ten_seconds_, params_);
  }
  // Deleting the directory object here ends its life with the suite instead of at process exit.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(error_, ""); }

  // pts (seconds) of the video keyframes in the file.
  static std::vector<double> video_keyframes(const fs::path& path) {
    std::vector<double> times;
    // A failed probe gives an empty list, which the first test catches with its minimum of five
    // keyframes.
    auto probe = ffprobe(path, true);
    if (!probe) return times;
    for (const auto& p : packets_of(*probe, "video"))
      if (p.value("flags", "").find('K') != std::string::npos) times.push_back(std::stod(p.value("pts_time", "0")));
    return times;
  }

  // What a keyframe at `requested` reports: the seek lands on the last
  // keyframe at or before it; a landing at time 0 reports the request.
  static double expected_time(const std::vector<double>& keyframes_in_file, double requested) {
    double landing = 0;
    // The last match wins, so the list must be in ascending order. With keyframes at 0, 2 and 4, a
    // request for 3 lands at 2, and one for 0.05 lands at 0 and is reported as 0.05. The 1e-6
    // covers rounding in ffprobe's printed times.
    for (double t : keyframes_in_file)
      if (t <= requested + 1e-6) landing = t;
    return landing > 0 ? landing : requested;
  }

  static double duration_of(const fs::path& path) {
    auto probe = ffprobe(path);
    // Gives 0 when the probe fails.
    return probe ? zuvor::testing::format_duration_s(*probe) : 0;
  }

  static zuvor::testing::TempDir* dir_;
  static fs::path ten_seconds_;
  static testing::RecordingParams params_;
  static std::string error_;
};

zuvor::testing::TempDir* KeyframeRecordingTest::dir_ = nullptr;
fs::path KeyframeRecordingTest::ten_seconds_;
testing::RecordingParams KeyframeRecordingTest::params_;
std::string KeyframeRecordingTest::error_;

// Mean absolute difference per channel between a decoded keyframe (RGBA)
// and the writer's source frame (BGRA).
double mean_difference(const capture::testing::Decoded& image, const std::vector<std::uint8_t>& bgra) {
  double sum = 0;
  // Index 0 of the decoded image is red but index 2 of the source is red, so the outer channels
  // are compared crosswise. The decoded image must be at least as large as the source.
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    sum += std::abs(image.rgba[i] - bgra[i + 2]) + std::abs(image.rgba[i + 1] - bgra[i + 1]) +
           std::abs(image.rgba[i + 2] - bgra[i]);
  }
  // The number of compared values: three per pixel, as alpha isn't counted.
  return sum / (bgra.size() / 4 * 3);
}

TEST_F(KeyframeRecordingTest, DefaultKeyframesAreTheSeekedFramesAsWebpImages) {
  const double d = duration_of(ten_seconds_);
  const std::vector<double> keyframes_in_file = video_keyframes(ten_seconds_);
  // With few keyframes the seeks would mostly land at time 0, and the comparison of times would
  // prove little.
  ASSERT_GE(keyframes_in_file.size(), 5u);

  auto keyframes = extract_default_keyframes(ten_seconds_.string());
  ASSERT_TRUE(keyframes) << keyframes.error();
  // About 10 s: n = 10 / 6 rounded is 2, raised to 4; times d x k / 5.
  ASSERT_EQ(keyframes->size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Keyframe& k = (*keyframes)[i];
    EXPECT_EQ(k.idx, i);
    // Worked out from the probed duration, not from a flat 10, because the container's duration
    // may differ slightly.
    const double requested = d * (i + 1) / 5;
    EXPECT_NEAR(k.t_seconds, expected_time(keyframes_in_file, requested), 1e-4);

    auto image = capture::testing::decode(k.bytes);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    for (std::size_t p = 3; p < image.rgba.size(); p += 4) ASSERT_EQ(image.rgba[p], 255);
    // The image is the source frame shown at that time, colours in order:
    // not black, not with red and blue swapped.
    const double shown = k.t_seconds == requested ? 0.0 : k.t_seconds;
    // Turns the time back into the number of the source frame: 2.0 s at 10 frames per second is
    // frame 20. A reported time equal to the request is taken as a landing at 0, so frame 0 is
    // expected.
    const auto frame = static_cast<std::uint32_t>(std::lround(shown * params_.fps));
    const auto source = zuvor::testing::test_picture(320, 240, frame);
    // Both the video and the WebP encoding lose detail, so the limit allows an average error of 12
    // out of 255.
    EXPECT_LT(mean_difference(image, source), 12.0);
    std::vector<std::uint8_t> swapped = source;
    for (std::size_t p = 0; p < swapped.size(); p += 4) std::swap(swapped[p], swapped[p + 2]);
    // The control for the check above: with red and blue exchanged the same source must be far
    // off, or a swap of channels would go unnoticed.
    EXPECT_GT(mean_difference(image, swapped), 30.0);
  }

  // The command answers the same list as JSON.
  auto json = extract_keyframes(ten_seconds_.string());
  ASSERT_TRUE(json) << json.error();
  ASSERT_EQ(json->size(), 4u);
  const Json& first = (*json)[0];
  // Reads the keys in iteration order, because comparing values by name wouldn't show a change in
  // the order of the JSON fields.
  EXPECT_EQ(
      write_json(Json::array({first.begin().key(), std::next(first.begin()).key(), std::next(first.begin(), 2).key()})),
      R"(["idx","t_seconds","bytes"])");
  EXPECT_EQ(first["idx"], 0);
  EXPECT_DOUBLE_EQ(first["t_seconds"].get<double>(), (*keyframes)[0].t_seconds);
  ASSERT_EQ(first["bytes"].size(), (*keyframes)[0].bytes.size());
  // The image travels as an array with one number per byte.
  EXPECT_EQ(first["bytes"][0].get<int>(), (*keyframes)[0].bytes[0]);
}

TEST_F(KeyframeRecordingTest, RequestedTimesKeepTheirPlacesAndOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double d = duration_of(ten_seconds_);
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<std::uint32_t> idx;
  };
  // A time counts if it is at least 0 and below the duration, so d itself is skipped, as are NaN
  // and infinity, while -0.0 equals 0 and stays. Skipped times still use up an index: of the seven
  // in the second case, positions 2 and 6 remain. Results follow the order of the request, so 8.1
  // comes before 2.1.
  const Case cases[] = {
      {"equal times give two images", {6.5, 6.5}, {0, 1}},
      {"out-of-range times count in idx", {-1, nan, 4.2, inf, d, d + 5, -0.0}, {2, 6}},
      {"not sorted", {8.1, 2.1}, {0, 1}},
      {"a frame at time 0 reports the requested time", {0.05}, {0}},
  };
  const std::vector<double> keyframes_in_file = video_keyframes(ten_seconds_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyframes = extract_keyframes_mf(ten_seconds_.string(), c.times);
    ASSERT_TRUE(keyframes) << keyframes.error();
    ASSERT_EQ(keyframes->size(), c.idx.size());
    for (std::size_t i = 0; i < c.idx.size(); ++i) {
      EXPECT_EQ((*keyframes)[i].idx, c.idx[i]);
      // idx leads back to the requested time, which is how a caller can match results after some
      // were skipped.
      EXPECT_NEAR((*keyframes)[i].t_seconds, expected_time(keyframes_in_file, c.times[c.idx[i]]), 1e-4);
    }
  }
}

TEST_F(KeyframeRecordingTest, FailuresAndEmptyAnswers) {
  const fs::path short_one = dir_->path() / "short.mp4";
  // 15 frames at 10 per second last 1.5 s.
  ASSERT_EQ(testing::make_recording(short_one, {320, 240, 15, 10, false}), "");
  const fs::path audio_only = dir_->path() / "tone.m4a";
  // The tone lasts 4 s, longer than the recording that is too short for keyframes, so the failure
  // below comes from the lack of video. ffmpeg must be installed for this step.
  ASSERT_EQ(zuvor::testing::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:a", "aac",
                                         audio_only.string()})
                .exit_code,
            0);
  const std::vector<double> some{1.0, 2.0};
  // One time is before the start and one past the end of the 10 s recording. With nothing left to
  // read the answer is an error, unlike the empty list for an empty request.
  const std::vector<double> out_of_range{-1.0, 99.0};

  // Nothing asked: nothing opened, even a path that does not exist.
  auto none = extract_keyframes_mf((dir_->path() / "missing.mp4").string(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // 1.5 s is too short for keyframes, whichever command asks.
  auto short_default = extract_default_keyframes(short_one.string());
  auto short_at = extract_keyframes_mf(short_one.string(), some);
  ASSERT_TRUE(short_default && short_at);
  EXPECT_TRUE(short_default->empty());
  EXPECT_TRUE(short_at->empty());

  auto all_skipped = extract_keyframes_mf(ten_seconds_.string(), out_of_range);
  ASSERT_FALSE(all_skipped);
  // rfind with position 0 tests for a prefix. The prefix stops after "10." because the decimals of
  // the duration depend on the file.
  EXPECT_EQ(all_skipped.error().rfind("keyframes: all 2 seeks/reads failed (duration 10.", 0), 0u)
      << all_skipped.error();
  EXPECT_TRUE(all_skipped.error().ends_with("s, 320x240)")) << all_skipped.error();

  auto missing = extract_default_keyframes((dir_->path() / "missing.mp4").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("MFCreateSourceReaderFromURL: ", 0), 0u) << missing.error();
  auto no_video = extract_keyframes_mf(audio_only.string(), some);
  ASSERT_FALSE(no_video);
  // The audio file opens without trouble; the failure comes at the next step, when RGB32 is
  // requested from a video stream that isn't there.
  EXPECT_EQ(no_video.error().rfind("SetCurrentMediaType RGB32: ", 0), 0u) << no_video.error();
  // The bytes 0xFF and 0xFE can't occur in UTF-8. The message names the path itself and no media
  // call, so the text is checked before the file is opened.
  auto not_utf8 = extract_keyframes_mf("/tmp/\xff\xfe.mp4", some);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "video path is not valid UTF-8");
}

TEST_F(KeyframeRecordingTest, TooManyTimesAreRefusedBeforeTheFileIsOpened) {
  // At the limit the times are taken (all out of range here, so the answer
  // comes without decoding); one more is refused.
  const std::vector<double> at_limit(kMaxKeyframeTimes, 99.0);
  auto taken = extract_keyframes_mf(ten_seconds_.string(), at_limit);
  ASSERT_FALSE(taken);
  // The message counts 120 skipped times, so the list got past the limit check and the file was
  // opened.
  EXPECT_EQ(taken.error().rfind("keyframes: all 120 seeks/reads failed", 0), 0u) << taken.error();

  const std::vector<double> over(kMaxKeyframeTimes + 1, 1.0);
  auto over_limit = extract_keyframes_mf(ten_seconds_.string(), over);
  ASSERT_FALSE(over_limit);
  EXPECT_EQ(over_limit.error(), "keyframes: too many times: 121 (limit 120)");
  const std::vector<double> many(1000, 1.0);
  // The path doesn't exist, yet the error is about the number of times, which proves that the
  // count is checked first.
  auto refused = extract_keyframes_at_times((dir_->path() / "missing.mp4").string(), many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "keyframes: too many times: 1000 (limit 120)");
}

TEST_F(KeyframeRecordingTest, OnlyLocalFilesAreOpened) {
  zuvor::testing::LoopbackListener listener;
  const fs::path fifo = dir_->path() / "fifo.mp4";
  // Opening a FIFO for reading normally blocks until a writer appears, so if the path weren't
  // refused beforehand this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<double> some{1.0, 2.0};
  for (const std::string& path : {listener.url("/x.mp4"), fifo.string()}) {
    SCOPED_TRACE(path);
    // Both entry points are tried, one with given times and one with the default times.
    for (auto keyframes : {extract_keyframes_at_times(path, some), extract_keyframes(path)}) {
      ASSERT_FALSE(keyframes);
      // The text after "not a " is left open because the URL and the FIFO may be refused with
      // different words.
      EXPECT_EQ(keyframes.error().rfind("MFCreateSourceReaderFromURL: not a ", 0), 0u) << keyframes.error();
    }
  }
  // The error alone wouldn't show whether a connection was attempted first; the listener's count
  // does.
  EXPECT_EQ(listener.stop_and_count(), 0u);
}

TEST_F(KeyframeRecordingTest, A1080pRecordingGives720pImages) {
  const fs::path full_hd = dir_->path() / "full-hd.mp4";
  // Six frames at 2 per second give 3 s, long enough for keyframes while few large frames have to
  // be encoded.
  ASSERT_EQ(testing::make_recording(full_hd, {1920, 1080, 6, 2, false}), "");
  auto keyframes = extract_keyframes_mf(full_hd.string(), std::vector<double>{2.2});
  ASSERT_TRUE(keyframes) << keyframes.error();
  ASSERT_EQ(keyframes->size(), 1u);
  auto image = capture::testing::decode((*keyframes)[0].bytes);
  EXPECT_EQ(image.width, 1280);
  // 1080 * 2 / 3 = 720. If the padding rows of a buffer stored with 1088 rows were taken for
  // picture, the height would come out near 725.
  EXPECT_EQ(image.height, 720);
}

}  // namespace
}  // namespace zuvor::video
