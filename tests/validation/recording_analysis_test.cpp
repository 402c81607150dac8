// The analysis of the self-test's recording: the probe document, the audio
// signal, the overlay's expected place and the frame comparison on small
// fixtures, then whole runs over short files that ffmpeg makes.
#include "validation/recording_analysis.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/file_io.h"
#include "support/test_env.h"
#include "validation/outside_program.h"
#include "validation/report_json.h"

namespace zuvor::validation {
namespace {

namespace fs = std::filesystem;
using zuvor::testing::ScopedEnv;
using zuvor::testing::TempDir;

// ffmpeg makes a few seconds of a small file in about a second; a loaded
// machine gets its minute.
constexpr std::chrono::milliseconds kFixtureLimit_ms{60'000};

// The first video stream gives the size and each audio stream is counted, so the first case reads
// 640x480 with 2 audio streams and ignores the 2x2 video. A width of 4294967297 is 2^32 + 1 and
// keeps only its low 32 bits, which gives 1. A negative, fractional or quoted size counts as
// missing, even 640.0.
TEST(RecordingAnalysis, ProbeDocumentNeedsAVideoStreamWithASize) {
  struct Case {
    const char* document;
    const char* error;  // nullptr: read
    std::uint32_t width, height;
    std::uint64_t audio;
  } cases[] = {
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":640,"height":480},
          {"codec_type":"video","width":2,"height":2},{"codec_type":"audio"}]})",
       nullptr, 640, 480, 2},
      {R"({"streams":[{"codec_type":"video","width":4294967297,"height":1}]})", nullptr, 1, 1, 0},
      {R"({"streams":[{"codec_type":"audio"}]})", "ffprobe found no video stream", 0, 0, 0},
      {R"({"streams":{"codec_type":"video"}})", "ffprobe found no video stream", 0, 0, 0},
      {R"([{"codec_type":"video","width":1,"height":1}])", "ffprobe found no video stream", 0, 0, 0},
      {R"({"streams":[{"codec_type":"video","height":480}]})", "video stream missing width", 0, 0, 0},
      {R"({"streams":[{"codec_type":"video","width":-1,"height":480}]})", "video stream missing width", 0, 0, 0},
      {R"({"streams":[{"codec_type":"video","width":640.0,"height":480}]})", "video stream missing width", 0, 0, 0},
      {R"({"streams":[{"codec_type":"video","width":640,"height":"480"}]})", "video stream missing height", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto probe = read_probe_document(c.document);
    // A null error marks a document that must be read; only then do the size and audio columns of
    // the table mean anything.
    if (c.error == nullptr) {
      ASSERT_TRUE(probe) << c.document << ": " << probe.error();
      EXPECT_EQ(probe->width, c.width) << c.document;
      EXPECT_EQ(probe->height, c.height) << c.document;
      EXPECT_EQ(probe->audio_streams, c.audio) << c.document;
    } else {
      ASSERT_FALSE(probe) << c.document;
      EXPECT_EQ(probe.error(), c.error) << c.document;
    }
  }
  // Text that is no JSON gets its own prefix, and only the prefix is compared because the rest is
  // the parser's wording.
  auto broken = read_probe_document("{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("parse ffprobe json: ")) << broken.error();
}

// Packs values as signed 16-bit little-endian samples, low byte first, whatever the byte order of
// the machine running the test.
std::string samples(std::initializer_list<std::int16_t> values) {
  std::string out;
  for (std::int16_t v : values) {
    // Going through the unsigned type makes the shift yield the plain high byte of a negative
    // value: -33 becomes 0xFFDF and is stored as DF FF.
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The limit lies between 32 and 33 on both sides of zero. -32768 has a case of its own because its
// magnitude does not fit in 16 bits, so an absolute value narrowed back to that type would stay
// negative and miss it. The odd byte 0x7F would be well above the limit if it were padded to a
// sample.
TEST(RecordingAnalysis, AudioSignalIsOneSampleOf33OrMore) {
  struct Case {
    const char* name;
    std::string bytes;
    bool signal;
  } cases[] = {
      {"empty", "", false},
      {"within the noise floor", samples({0, 32, -32, 5}), false},
      {"33", samples({0, 0, 33}), true},
      {"-33", samples({-33}), true},
      {"-32768", samples({-32768}), true},
      {"a trailing odd byte is no sample", samples({1}) + "\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s16le_has_signal(c.bytes), c.signal) << c.name;
}

// The overlay sits 16 logical pixels from the region's top and right edges, and the result is
// scaled to video pixels. In the first case x is 640 - 240 - 16 = 384 and the scale is 2, which
// gives 768, 32, 480, 360. In the last case the scale is 1.5: x is 81 * 1.5 = 121.5 and becomes
// 122, and the 3x5 size becomes 4.5x7.5 and then 5x8.
TEST(RecordingAnalysis, ExpectedOverlayRectIsTheRegionsTopRightCornerScaled) {
  struct Case {
    std::uint32_t rw, rh, vw, vh;
    double ow, oh;
    OverlayRect rect;
  } cases[] = {
      {640, 480, 1280, 960, 240, 180, {768, 32, 480, 360}},
      {640, 480, 640, 480, 148, 192, {476, 16, 148, 192}},
      // Wider than the region less its margin: at the left edge.
      {360, 320, 360, 320, 480, 100, {0, 16, 480, 100}},
      // Halves go away from zero; a size never rounds to nothing.
      {640, 480, 960, 720, 0.2, 0.3, {936, 24, 1, 1}},
      {100, 100, 150, 150, 3, 5, {122, 24, 5, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_expected_overlay_rect(c.rw, c.rh, c.vw, c.vh, c.ow, c.oh), c.rect)
        << c.rw << "x" << c.rh << " as " << c.vw << "x" << c.vh << ", overlay " << c.ow << "x" << c.oh;
  }
}

// An RGBA picture of one colour, with pixels changed by `paint`.
struct Picture {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
  // Widening the first factor to size_t makes the whole product 64-bit on the usual desktop
  // targets. The bytes start at zero, so the loop must also set alpha to 255 to make the picture
  // opaque.
  Picture(std::uint32_t w, std::uint32_t h, std::uint8_t grey) : width(w), height(h), rgba(std::size_t{w} * h * 4) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = grey;
      rgba[i + 3] = 255;
    }
  }
  // Points at the red byte of one pixel, with green, blue and alpha at offsets 1 to 3. The
  // position must lie inside the picture.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t{y} * width + x) * 4]; }
  // The method returns void because a fatal gtest assertion needs that. A failed write ends only
  // this method and not the calling test, which goes on with the failure recorded.
  void write(const fs::path& path) const {
    // libpng's simplified API expects a zeroed structure with its version set before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The first 0 keeps the 8-bit samples as they are, and the second lets libpng work out the row
    // length from the width, since the rows have no padding.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
  }
};

TEST(RecordingAnalysis, FrameComparisonSplitsTheDifferenceByTheRectangle) {
  TempDir temp;
  const fs::path base = temp.path() / "base.png";
  Picture(20, 10, 100).write(base);

  // Identical frames: nothing anywhere, and a ratio of 0.
  auto same = compare_frames_in_rect(base, base, {2, 2, 4, 4});
  // With no difference outside, a plain quotient would be 0/0; the ratio has to come out as 0 and
  // not as NaN.
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->inside_mean_abs_delta, 0);
  EXPECT_EQ(same->outside_mean_abs_delta, 0);
  EXPECT_EQ(same->inside_to_outside_ratio, 0);

  // Inside a 4x4 rectangle at (2, 2): one pixel off by (30, 0, 0), one by
  // (0, 60, 90); alpha plays no part. Outside: one pixel off by (3, 3, 3).
  Picture changed(20, 10, 100);
  // A pixel's delta is the mean over its three colour channels: 30/3 = 10 here and (60 + 90)/3 =
  // 50 for the pixel at (5, 5), the last one inside the rectangle.
  changed.at(2, 2)[0] = 130;
  changed.at(5, 5)[1] = 160;
  changed.at(5, 5)[2] = 190;
  // This pixel is inside the rectangle and differs in alpha alone, so counting alpha would raise
  // the inside mean.
  changed.at(3, 3)[3] = 128;
  // Column 6 is the first one past the rectangle, which covers columns 2 to 5, so this change
  // shows that the right edge is exclusive.
  changed.at(6, 2)[0] = changed.at(6, 2)[1] = changed.at(6, 2)[2] = 103;
  const fs::path other = temp.path() / "other.png";
  changed.write(other);
  auto metrics = compare_frames_in_rect(base, other, {2, 2, 4, 4});
  ASSERT_TRUE(metrics) << metrics.error();
  // The sum is spread over all 16 pixels of the rectangle, changed or not: 60/16 = 3.75.
  EXPECT_DOUBLE_EQ(metrics->inside_mean_abs_delta, (10.0 + 50.0) / 16);
  EXPECT_DOUBLE_EQ(metrics->outside_mean_abs_delta, 3.0 / (200 - 16));
  // The outside mean is about 0.016, and the divisor does not go below 0.1, so the ratio is
  // 3.75/0.1 = 37.5. Without that floor, tiny noise outside would blow the ratio up.
  EXPECT_DOUBLE_EQ(metrics->inside_to_outside_ratio, metrics->inside_mean_abs_delta / 0.1);

  // A rectangle reaching past the right edge counts only the columns there.
  auto clipped = compare_frames_in_rect(base, other, {18, 0, 10, 10});
  ASSERT_TRUE(clipped) << clipped.error();
  EXPECT_EQ(clipped->inside_mean_abs_delta, 0);
  // Only columns 18 and 19 exist, so the inside is 2 * 10 = 20 pixels and the other 180 are
  // outside, all three colour changes among them.
  EXPECT_DOUBLE_EQ(clipped->outside_mean_abs_delta, (10.0 + 50.0 + 3.0) / 180);

  const fs::path small = temp.path() / "small.png";
  // One row fewer than the base is enough for a refusal; the frames are not compared over their
  // common part.
  Picture(20, 9, 100).write(small);
  auto differ = compare_frames_in_rect(base, small, {0, 0, 1, 1});
  ASSERT_FALSE(differ);
  EXPECT_EQ(differ.error(), "frame dimensions differ");

  const fs::path missing = temp.path() / "missing.png";
  auto absent = compare_frames_in_rect(base, missing, {0, 0, 1, 1});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("open frame " + missing.string() + ": ")) << absent.error();
  const fs::path not_png = temp.path() / "frame.png";
  ASSERT_TRUE(write_file(not_png, "not an image"));
  // The bad file is now the first argument, while the missing one above was the second, so both
  // positions are covered and the error names the file at fault.
  auto unreadable = compare_frames_in_rect(not_png, base, {0, 0, 1, 1});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("open frame " + not_png.string() + ": ")) << unreadable.error();
}

// Each of the three comparisons must stay below 4 by itself. In the third case the mean of the
// three is about 2.66, yet the single 4.0 already counts as a trace, so the limit is exclusive and
// the values are not averaged.
TEST(RecordingAnalysis, OverlayCountsAsExcludedOnlyBelowAMeanOf4) {
  struct Case {
    double inside[3];
    bool excluded;
  } cases[] = {
      {{0, 0, 0}, true},
      {{3.99, 3.99, 3.99}, true},
      {{3.99, 4.0, 0}, false},
      {{0, 0, 250}, false},
  };
  for (const auto& c : cases) {
    std::array<FrameDeltaMetrics, 3> metrics{};
    for (std::size_t i = 0; i < 3; ++i) {
      metrics[i].inside_mean_abs_delta = c.inside[i];
      metrics[i].outside_mean_abs_delta = 100;  // the outside does not decide
    }
    EXPECT_EQ(overlay_left_no_trace(metrics), c.excluded) << c.inside[0] << " " << c.inside[1] << " " << c.inside[2];
  }
}

// A recording made by ffmpeg: `seconds` of grey video of the given size,
// with an optional audio source (a lavfi graph) and video filter.
fs::path make_recording(const fs::path& dir, std::string_view name, std::string_view size, int seconds,
                        std::optional<std::string> audio, std::optional<std::string> video_filter = std::nullopt) {
  const fs::path out = dir / name;
  // ffmpeg applies options to the next input or output named after them, so the order of these
  // groups matters: video source, optional audio source, filter and codecs, then the output file.
  std::vector<std::string> args{
      "-hide_banner", "-v",    "error", "-y",
      "-f",           "lavfi", "-i",    "color=c=gray:s=" + std::string(size) + ":r=30:d=" + std::to_string(seconds)};
  if (audio) {
    // The audio sources used here have no end of their own, so -t stands before -i and stops them
    // at the length of the video.
    args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(seconds), "-i", *audio});
  }
  if (video_filter) args.insert(args.end(), {"-vf", *video_filter});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (audio) args.insert(args.end(), {"-c:a", "aac"});
  // The container is named outright, so a recording called .mov is still written as mp4 and the
  // name does not choose the format.
  args.insert(args.end(), {"-f", "mp4", out.string()});
  auto run = run_program("ffmpeg", args, kFixtureLimit_ms);
  // A run that could not start has only an error text, while one that started and failed has
  // ffmpeg's own output, hence the two messages. This is EXPECT because a function that returns a
  // path cannot use a fatal assertion.
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->standard_error : run.error());
  return out;
}

constexpr const char* kSine = "sine=frequency=440:sample_rate=48000";
constexpr const char* kSilence = "anullsrc=r=48000:cl=stereo";

// The region is 640x480 at (640, 300) on the screen. A recording of 640x480 therefore has scale 1,
// and the 240x180 overlay is expected at x = 640 - 240 - 16 = 384, y = 16.
AnalysisInput input_for(const fs::path& recording) {
  AnalysisInput input;
  input.recording = recording;
  input.region = {640, 300, 640, 480};
  input.overlay_width = 240;
  input.overlay_height = 180;
  return input;
}

// A missing or silent microphone track is a finding and not an error: the call succeeds, adds one
// failed check and stops before the size and frame steps.
TEST(RecordingAnalysis, AFailedAudioCheckIsTheOnlyCheck) {
  TempDir temp;
  struct Case {
    const char* name;
    std::optional<std::string> audio;
    const char* error;
  } cases[] = {
      {"no-audio.mp4", std::nullopt, "ffprobe found no microphone audio stream"},
      {"silent.mp4", kSilence, "decoded microphone audio was silent"},
  };
  for (const auto& c : cases) {
    const fs::path dir = temp.path() / c.name;
    fs::create_directories(dir);
    std::vector<ValidationCheck> checks;
    ASSERT_TRUE(run_recording_checks(input_for(make_recording(dir, c.name, "640x480", 1, c.audio)), checks));
    ASSERT_EQ(checks.size(), 1U) << c.name;
    EXPECT_EQ(checks[0].name, "recording_audio_stream");
    EXPECT_EQ(checks[0].status, CheckStatus::failed);
    EXPECT_EQ(checks[0].details["error"], c.error);
    // The probe document goes into the details, so the report shows which streams the file did
    // have.
    EXPECT_TRUE(checks[0].details["probe"].contains("streams")) << c.name;
    EXPECT_FALSE(fs::exists(dir / kFrameDirName)) << c.name;
  }
}

// The scale is 1280/640 = 2.0 across and 720/480 = 1.5 down. With two different scales the
// overlay's place in the video is not defined by one factor, so no frame is taken.
TEST(RecordingAnalysis, ScalesThatDifferByAxisFailTheSizeCheckBeforeAnyFrame) {
  TempDir temp;
  std::vector<ValidationCheck> checks;
  ASSERT_TRUE(run_recording_checks(input_for(make_recording(temp.path(), "wide.mp4", "1280x720", 1, kSine)), checks));
  ASSERT_EQ(checks.size(), 2U);
  EXPECT_EQ(checks[0].status, CheckStatus::passed);
  EXPECT_EQ(checks[0].details, Json::parse(R"({"audio_signal":true,"audio_streams":1})"));
  EXPECT_EQ(checks[1].name, "recording_region_dimensions");
  EXPECT_EQ(checks[1].status, CheckStatus::failed);
  // Sorting the keys frees the comparison from the order in which the details were filled in.
  EXPECT_EQ(sorted_keys(checks[1].details),
            Json::parse(R"({"error":"video scale differs by axis","scale_x":2.0,"scale_y":1.5,
      "selected_region":{"h":480,"w":640},"video":{"height":720,"width":1280}})"));
  EXPECT_FALSE(fs::exists(temp.path() / kFrameDirName));
}

// Both recordings pass the audio and size checks and differ only in the drawn window, so the third
// check alone tells them apart. The white box covers exactly the expected overlay rectangle, and
// only from 1.5 to 3 seconds, so frames inside and outside that span differ there by far more than
// the limit of 4.
TEST(RecordingAnalysis, AStillRegionPassesAndAWindowDrawnInTheCornerFails) {
  TempDir temp;
  struct Case {
    const char* name;
    std::optional<std::string> filter;
    CheckStatus overlay;
  } cases[] = {
      {"still", std::nullopt, CheckStatus::passed},
      // A window where the overlay would be, while it is shown.
      {"drawn", "drawbox=x=384:y=16:w=240:h=180:color=white:t=fill:enable='between(t,1.5,3)'", CheckStatus::failed},
  };
  for (const auto& c : cases) {
    const fs::path dir = temp.path() / c.name;
    fs::create_directories(dir);
    // Six seconds instead of the one second used elsewhere, because here frames are really taken
    // at several points of the recording.
    const fs::path recording = make_recording(dir, "camera-toggle-region-with-mic.mov", "640x480", 6, kSine, c.filter);
    std::vector<ValidationCheck> checks;
    ASSERT_TRUE(run_recording_checks(input_for(recording), checks)) << c.name;
    ASSERT_EQ(checks.size(), 3U) << c.name;
    EXPECT_EQ(checks[0].status, CheckStatus::passed) << c.name;
    EXPECT_EQ(checks[1].status, CheckStatus::passed) << c.name;
    EXPECT_EQ(sorted_keys(checks[1].details["selected_region"]), Json::parse(R"({"h":480,"w":640,"x":640,"y":300})"));
    const ValidationCheck& overlay = checks[2];
    EXPECT_EQ(overlay.name, "camera_overlay_leaves_region_unchanged");
    EXPECT_EQ(overlay.status, c.overlay) << c.name << ": " << overlay.details.dump();
    EXPECT_EQ(overlay.artifact, recording.string());
    // At scale 1 the logical and video sizes are the same numbers, but the logical ones are floats
    // and the video ones integers.
    EXPECT_EQ(sorted_keys(overlay.details["expected_overlay_rect"]),
              Json::parse(R"({"h":180,"logical_h":180.0,"logical_w":240.0,"w":240,"x":384,"y":16})"));
    // The frames stay on disk after a pass as well as after a failure, so the report's paths to
    // them can be followed.
    for (std::string_view frame : kFrameNames) {
      EXPECT_TRUE(fs::is_regular_file(dir / kFrameDirName / frame)) << c.name << " " << frame;
    }
    EXPECT_EQ(overlay.details["frames"]["off"], (dir / kFrameDirName / "00-camera-off.png").string());
  }
}

// A program that cannot be started says nothing about the recording, so the caller gets an error
// instead of a failed check. The recording is made first because making it needs ffmpeg on the
// normal PATH.
TEST(RecordingAnalysis, ProgramsThatCannotRunEndTheAnalysisWithoutAnyCheck) {
  TempDir temp;
  const fs::path recording = make_recording(temp.path(), "r.mp4", "640x480", 1, kSine);
  const fs::path only_ffprobe = temp.path() / "bin";
  fs::create_directories(only_ffprobe);
  const std::string ffprobe = zuvor::testing::command_output("command -v ffprobe");
  // The shell's answer ends in a newline, which is cut off. The link gives a PATH on which ffprobe
  // is found and ffmpeg is not, so the analysis gets past the probe and stops at the audio decode.
  fs::create_symlink(ffprobe.substr(0, ffprobe.find('\n')), only_ffprobe / "ffprobe");
  struct Case {
    fs::path path;
    const char* prefix;
  } cases[] = {
      {temp.path() / "empty", "run ffprobe: "},
      {only_ffprobe, "run ffmpeg audio decode: "},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path);
    ScopedEnv path("PATH", c.path.string());
    std::vector<ValidationCheck> checks;
    auto ran = run_recording_checks(input_for(recording), checks);
    ASSERT_FALSE(ran) << c.prefix;
    EXPECT_TRUE(ran.error().starts_with(c.prefix)) << ran.error();
    // Holds in the second case too, where the probe had already succeeded: no half-finished audio
    // check is left behind.
    EXPECT_TRUE(checks.empty()) << c.prefix;
  }
}

// An error in the frame step does not undo earlier results: the passed audio and size checks stay
// in the caller's list, so they can still be reported.
TEST(RecordingAnalysis, FrameStepErrorsKeepTheChecksBeforeThem) {
  TempDir temp;
  const fs::path recording = make_recording(temp.path(), "r.mp4", "640x480", 1, kSine);
  // A file where the frame folder would go.
  ASSERT_TRUE(write_file(temp.path() / kFrameDirName, ""));
  std::vector<ValidationCheck> checks;
  auto ran = run_recording_checks(input_for(recording), checks);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("create frame dir: ")) << ran.error();
  ASSERT_EQ(checks.size(), 2U);
  EXPECT_EQ(checks[1].status, CheckStatus::passed);

  // Here ffmpeg does start and then fails on its missing input, so the error carries its exit
  // code, unlike the case of a program that cannot run.
  auto extracted = extract_frame_with_ffmpeg(temp.path() / "missing.mp4", 0.35, temp.path() / "f.png");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "ffmpeg extract frame failed with exit code: 1");
}

}  // namespace
}  // namespace zuvor::validation
