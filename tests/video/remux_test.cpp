#include "video/remux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fmp4_test_support.h"
#include "video/deferred_close.h"
#include "video/fmp4_writer.h"
#include "video/progressive_index.h"

namespace zuvor::video {
namespace {

using ::testing::StartsWith;
using zuvor::testing::ffprobe;
using zuvor::testing::packets_of;
using zuvor::testing::stream_of_type;
using zuvor::testing::SyntheticFrame;
using zuvor::testing::test_pcm;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fragmented recording of `frames` frames at 30 frames a second.
void record(const std::filesystem::path& path, int frames, bool audio) {
  auto writer =
      open_fmp4_writer(path, 96, 64, 1'000'000, audio ? std::optional(RecordingAudioFormat{48'000, 2}) : std::nullopt);
  ASSERT_TRUE(writer) << writer.error();
  std::uint64_t audio_frames = 0;
  for (int i = 0; i < frames; ++i) {
    const std::int64_t t = i * kVideoSampleDuration_ticks;
    ASSERT_TRUE(write_video_frame(*writer, SyntheticFrame(96, 64, static_cast<std::uint32_t>(i), t), std::nullopt, t));
    write_audio_chunk(*writer, t, test_pcm(48'000, 2, audio_frames, 1600));
    audio_frames += 1600;
  }
  ASSERT_TRUE(finalize_fmp4_writer(std::move(*writer)));
}

class RemuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zuvor::testing::fresh_temp_dir("zuvor-remux");
    path_ = dir_ / "zuvor-1.mp4";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, path_;
};

TEST_F(RemuxTest, TemporaryCopyIsNamedBesideTheRecording) {
  EXPECT_EQ(remux_temp_path("/r/clip.mp4"), "/r/clip.remux.mp4");
  EXPECT_EQ(remux_temp_path("/r/clip"), "/r/clip.remux.mp4");
  EXPECT_EQ(remux_temp_path("/r/a.b.mp4"), "/r/a.b.remux.mp4");
}

TEST_F(RemuxTest, ProducesAProgressiveFileWithEveryPacketAndTheDuration) {
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "with audio" : "video only");
    record(path_, 90, audio);
    auto before = ffprobe(path_, true);
    ASSERT_TRUE(before);
    auto size = remux_to_progressive_mp4(path_);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, std::filesystem::file_size(path_));
    EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path_)));

    const std::string bytes = file_bytes(path_);
    EXPECT_EQ(bytes.find("moof"), std::string::npos);
    EXPECT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_NE(bytes.find("mdat"), std::string::npos);
    auto after = ffprobe(path_, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(packets_of(*after, "video").size(), packets_of(*before, "video").size());
    EXPECT_EQ(packets_of(*after, "audio").size(), packets_of(*before, "audio").size());
    EXPECT_EQ(stream_of_type(*after, "audio") != nullptr, audio);
    EXPECT_NEAR(zuvor::testing::format_duration_s(*after), zuvor::testing::format_duration_s(*before), 0.05);
    EXPECT_NEAR(zuvor::testing::format_duration_s(*after), 3.0, 0.1);
  }
}

// Descriptors of this process still open on a file that is gone from its
// folder: the fragmented recording after its replacement.
// Removed files under `folder` that this process still holds open. Only the
// test's own folder counts: the test runner's log, which the process may
// inherit open, is removed while the test runs.
std::vector<std::string> open_removed_files(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with(folder.string()) && target.ends_with(" (deleted)")) found.push_back(target);
  }
  return found;
}

// The replaced fragmented file is closed off the remux's path, but closed:
// a descriptor left open would keep its blocks (the whole recording) in use
// until the program ends.
TEST_F(RemuxTest, TheReplacedRecordingIsReleasedByTheDeferredClose) {
  for (bool rebuilt_index : {true, false}) {
    SCOPED_TRACE(rebuilt_index ? "rebuilt index" : "sample copy");
    record(path_, 30, true);
    auto size = rebuilt_index ? remux_to_progressive_mp4(path_) : copy_samples_to_progressive_mp4(path_);
    ASSERT_TRUE(size) << size.error();
    wait_for_deferred_closes();
    EXPECT_THAT(open_removed_files(dir_), ::testing::IsEmpty());
  }
}

// The video track's length as ffprobe reports it, in seconds.
double video_duration_s(const Json& probe) {
  const Json* video = stream_of_type(probe, "video");
  return video == nullptr ? 0.0 : std::stod(video->value("duration", "0"));
}

TEST_F(RemuxTest, KeepsTheVideoLengthWhenFrameGapsVary) {
  // A still screen as the recorder writes it: a few real frames, then the
  // pump's repeats at uneven gaps, and the last repeat just after the one
  // before it.
  const std::int64_t ms = kTicksPerSecond / 1000;
  const std::int64_t times[] = {0,          33 * ms,    66 * ms,    566 * ms,   816 * ms,
                                1'070 * ms, 1'320 * ms, 1'900 * ms, 2'150 * ms, 2'180 * ms};
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "with audio" : "video only");
    {
      auto writer = open_fmp4_writer(path_, 96, 64, 1'000'000,
                                     audio ? std::optional(RecordingAudioFormat{48'000, 2}) : std::nullopt);
      ASSERT_TRUE(writer) << writer.error();
      std::uint64_t audio_frames = 0;
      std::uint32_t seed = 0;
      for (const std::int64_t t : times) {
        if (t < 100 * ms)
          ASSERT_TRUE(write_video_frame(*writer, SyntheticFrame(96, 64, seed++, t), std::nullopt, t));
        else
          ASSERT_TRUE(write_repeated_frame(*writer, t));
        const auto upto = static_cast<std::uint64_t>(t / (kTicksPerSecond / 48'000));
        write_audio_chunk(*writer, t, test_pcm(48'000, 2, audio_frames, upto - audio_frames));
        audio_frames = upto;
      }
      ASSERT_TRUE(finalize_fmp4_writer(std::move(*writer)));
    }
    auto before = ffprobe(path_, true);
    ASSERT_TRUE(before);
    ASSERT_TRUE(remux_to_progressive_mp4(path_));
    auto after = ffprobe(path_, true);
    ASSERT_TRUE(after);
    const auto packets_before = packets_of(*before, "video");
    const auto packets_after = packets_of(*after, "video");
    ASSERT_EQ(packets_after.size(), packets_before.size());
    // Every frame keeps its time and how long it shows, the last one too
    // (the fragmented file states no packet durations: a frame lasts until
    // the next, the last one until the track's end).
    const double one_frame_s = 1.0 / 30;
    for (std::size_t i = 0; i < packets_after.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const double pts = std::stod(packets_before[i].value("pts_time", "0"));
      const double until = i + 1 < packets_before.size() ? std::stod(packets_before[i + 1].value("pts_time", "0"))
                                                         : video_duration_s(*before);
      EXPECT_NEAR(std::stod(packets_after[i].value("pts_time", "-1")), pts, 0.001);
      EXPECT_NEAR(std::stod(packets_after[i].value("duration_time", "0")), until - pts, 0.002);
    }
    EXPECT_NEAR(video_duration_s(*after), video_duration_s(*before), one_frame_s);
    EXPECT_NEAR(video_duration_s(*after), 2.18 + one_frame_s, one_frame_s);
  }
}

TEST_F(RemuxTest, DropsTheTornPacketsOfACutFragment) {
  record(path_, 150, true);
  // Cut the file in the middle of its last fragment's media data, as a crash
  // while a fragment is written leaves it.
  const std::string bytes = file_bytes(path_);
  const auto last_mdat = bytes.rfind("mdat");
  ASSERT_NE(last_mdat, std::string::npos);
  std::filesystem::resize_file(path_, last_mdat + 4000);

  std::size_t total = 0, corrupt = 0;
  {
    auto reader = open_source_reader(path_).value();
    for (int ended = 0; ended < 2;) {
      auto read = reader->read_sample(platform::media::kAnyStream).value();
      if (read.sample) {
        ++total;
        corrupt += read.sample->corrupt ? 1 : 0;
      }
      if (read.flags & platform::media::kReadEndOfStream) ++ended;
    }
  }
  ASSERT_GE(corrupt, 1u);
  ASSERT_TRUE(remux_to_progressive_mp4(path_));
  auto after = ffprobe(path_, true);
  ASSERT_TRUE(after);
  EXPECT_EQ(packets_of(*after, "video").size() + packets_of(*after, "audio").size(), total - corrupt);
  // Every frame left decodes.
  auto decoded = zuvor::testing::run_program({"ffmpeg", "-v", "error", "-i", path_.string(), "-f", "null", "-"});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.output, "");
}

TEST_F(RemuxTest, FailuresKeepTheFragmentedFileAndDeleteTheCopy) {
  // Missing source, with a stale copy from an earlier attempt.
  std::ofstream(remux_temp_path(path_)) << "stale";
  auto missing = remux_to_progressive_mp4(path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "MFCreateSourceReaderFromURL: No such file or directory (0xFFFFFFFE)");
  EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path_)));

  // Not a media file.
  std::ofstream(path_) << "not an mp4";
  auto garbage = remux_to_progressive_mp4(path_);
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error(), StartsWith("MFCreateSourceReaderFromURL: "));
  EXPECT_EQ(file_bytes(path_), "not an mp4");
}

TEST_F(RemuxTest, RefusesFilesWithoutVideoOrWithoutSamples) {
  namespace m = platform::media;
  // Audio only.
  {
    auto writer = m::SinkWriter::create(path_, {m::Container::fragmented_mp4, false, 1, false}).value();
    auto audio = configure_aac_stream(*writer, 48'000, 2);
    ASSERT_TRUE(audio) << audio.error();
    ASSERT_TRUE(writer->begin_writing());
    m::MediaSample s;
    auto pcm = test_pcm(48'000, 2, 0, 48'000);
    auto buffer = m::MediaBuffer::create(pcm.size()).value();
    std::memcpy(buffer->data(), pcm.data(), pcm.size());
    ASSERT_TRUE(buffer->set_current_length(pcm.size()));
    s.buffer = buffer;
    ASSERT_TRUE(writer->write_sample(audio->stream_index, s));
    ASSERT_TRUE(writer->finalize());
  }
  const std::string audio_only = file_bytes(path_);
  auto no_video = remux_to_progressive_mp4(path_);
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error(), "source has no video stream");
  EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path_)));
  EXPECT_EQ(file_bytes(path_), audio_only);

  // A video stream without a single sample.
  {
    auto writer = configure_sink_writer(path_, 64, 48, 1'000'000, std::nullopt, false);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->sink_writer->finalize());
  }
  auto empty = remux_to_progressive_mp4(path_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "source had no samples");
  EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path_)));
}

// Lines of a tool's output grouped by the stream they are about (the text
// before `sep`), each stream's in order: how the streams' packets are
// interleaved in the file is not what a player shows.
std::string by_stream(const std::string& text, char sep) {
  std::map<std::string, std::string> streams;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    streams[line.substr(0, line.find(sep))] += line + "\n";
  }
  std::string out;
  for (const auto& [stream, lines] : streams) out += lines;
  return out;
}

// Every packet of each stream: times, flags, size and a hash of its bytes;
// without their durations when `durations` is false.
std::string packets(const std::filesystem::path& path, bool durations = true) {
  auto run = zuvor::testing::run_program({"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                                          durations ? "packet=stream_index,pts,dts,duration,size,flags,data_hash"
                                                    : "packet=stream_index,pts,dts,size,flags,data_hash",
                                          "-of", "compact=p=0", path.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return by_stream(run.output, '|');
}

std::string without_last_audio_packet(std::string listing) {
  const auto last = listing.rfind("stream_index=1|");
  if (last != std::string::npos) listing.erase(last, listing.find('\n', last) + 1 - last);
  return listing;
}

// Every decoded picture and audio frame of each stream, hashed.
std::string frames(const std::filesystem::path& path) {
  auto run =
      zuvor::testing::run_program({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0", "-f", "framemd5", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return by_stream(run.output, ',');
}

// The top-level boxes of a file, up to the first that does not fit.
std::vector<std::pair<std::string, std::string>> top_boxes(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::uint64_t size = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (size < 8 || size > bytes.size() - at) break;
    out.emplace_back(bytes.substr(at + 4, 4), bytes.substr(at + 8, size - 8));
    at += size;
  }
  return out;
}

// The media data of a file: the payloads of its mdat boxes, in order.
std::string media_data(const std::string& bytes) {
  std::string out;
  for (const auto& [type, body] : top_boxes(bytes))
    if (type == "mdat") out += body;
  return out;
}

TEST_F(RemuxTest, TheRebuiltIndexPlaysAsTheSampleCopyOverTheSameMediaBytes) {
  struct Case {
    const char* name;
    int frames;
    bool audio;
    bool torn;
  };
  for (const Case& c : {Case{"with audio", 150, true, false}, Case{"video only", 90, false, false},
                        Case{"torn last fragment", 150, true, true}}) {
    SCOPED_TRACE(c.name);
    record(path_, c.frames, c.audio);
    if (c.torn) {
      const std::string bytes = file_bytes(path_);
      std::filesystem::resize_file(path_, bytes.rfind("mdat") + 4000);
    }
    const std::string source = file_bytes(path_);
    const std::filesystem::path by_samples = dir_ / "by-samples.mp4", source_copy = dir_ / "fragmented.mp4";
    std::filesystem::copy_file(path_, by_samples, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(path_, source_copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(copy_samples_to_progressive_mp4(by_samples));

    // The index is rebuilt directly for the writer's own files.
    const std::filesystem::path direct = dir_ / "direct.mp4";
    ASSERT_TRUE(write_progressive_index(path_, direct));
    auto size = remux_to_progressive_mp4(path_);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(file_bytes(path_), file_bytes(direct));
    EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path_)));

    // A progressive file: one moov ahead of the media, no fragment left.
    const std::string after = file_bytes(path_);
    const auto boxes = top_boxes(after);
    std::size_t end = 0;
    for (const auto& [type, body] : boxes) end += body.size() + 8;
    EXPECT_EQ(end, after.size());
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].first, "ftyp");
    EXPECT_EQ(boxes[1].first, "moov");
    EXPECT_EQ(boxes[1].second.find("mvex"), std::string::npos);
    EXPECT_NE(boxes[1].second.find("stco"), std::string::npos);
    for (std::size_t i = 2; i < boxes.size(); ++i) EXPECT_THAT(boxes[i].first, ::testing::AnyOf("free", "mdat"));
    // The media bytes are the source's, untouched, up to where it was torn.
    const std::string media = media_data(after);
    if (c.torn) {
      EXPECT_EQ(media,
                media_data(source.substr(0, source.rfind("mdat") - 4)) + source.substr(source.rfind("mdat") + 4));
    } else {
      EXPECT_EQ(media, media_data(source));
    }

    // The same pictures and sound as the sample copy, from the same packets
    // as the fragments hold. Their durations are the sample copy's too but
    // for the last audio frame's: the fragments state that a short last
    // frame is short, and the sample copy stretches it to a whole one.
    EXPECT_EQ(frames(path_), frames(by_samples));
    if (!c.torn) {
      EXPECT_EQ(packets(path_, false), packets(source_copy, false));
    }
    EXPECT_EQ(without_last_audio_packet(packets(path_)), without_last_audio_packet(packets(by_samples)));
    auto probe = ffprobe(path_);
    ASSERT_TRUE(probe);
    auto copied = ffprobe(by_samples);
    ASSERT_TRUE(copied);
    EXPECT_EQ(stream_of_type(*probe, "audio") != nullptr, c.audio);
    const double aac_frame_s = 1024.0 / 48'000;
    EXPECT_NEAR(zuvor::testing::format_duration_s(*probe), zuvor::testing::format_duration_s(*copied), aac_frame_s);
  }
}

TEST_F(RemuxTest, FilesOfAnotherShapeAreCopiedSampleBySample) {
  record(path_, 60, true);
  ASSERT_TRUE(remux_to_progressive_mp4(path_));
  // Already progressive: no fragments to index.
  const std::filesystem::path direct = dir_ / "direct.mp4";
  EXPECT_FALSE(write_progressive_index(path_, direct));
  const std::string progressive = file_bytes(path_);
  auto again = remux_to_progressive_mp4(path_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(packets_of(*ffprobe(path_, true), "video").size(), 60u);

  // Fragments whose data offsets are not counted from their moof.
  record(path_, 60, true);
  std::string bytes = file_bytes(path_);
  for (std::size_t at = bytes.find("tfhd"); at != std::string::npos; at = bytes.find("tfhd", at + 4))
    bytes[at + 5] = static_cast<char>(bytes[at + 5] & ~0x02);  // clear default-base-is-moof
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(write_progressive_index(path_, direct));

  // A damaged run that claims two billion samples with no per-sample
  // fields: refused at the end of the file's bytes, not after two billion
  // steps.
  record(path_, 60, true);
  bytes = file_bytes(path_);
  const auto trun = bytes.find("trun");
  ASSERT_NE(trun, std::string::npos);
  bytes[trun + 6] = 0;  // sample flags: no duration, size, flags or offset of their own
  bytes[trun + 7] = 0x01;
  bytes.replace(trun + 8, 4, std::string("\x7f\xff\xff\xff", 4));
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(write_progressive_index(path_, direct));
}

}  // namespace
}  // namespace zuvor::video
