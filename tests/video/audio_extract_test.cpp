// Audio track and chunk extraction from recordings made by the engine's
// writer, checked with ffprobe.
#include "video/audio_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mp4_test_files.h"
#include "platform/media/media_test_util.h"
#include "recording_maker.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"
#include "telemetry/telemetry_recorder.h"
#include "video/records.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;
using zuvor::testing::ffprobe;
using zuvor::testing::packets_of;

// One AAC frame at 48 kHz, in seconds.
constexpr double kAacFrame_s = 1024.0 / 48'000;

struct Packet {
  std::int64_t pts = 0;  // 1/48000 s
  std::int64_t duration = 0;
  std::int64_t size = 0;
  bool operator==(const Packet&) const = default;
};

void PrintTo(const Packet& p, std::ostream* os) {
  *os << "{pts " << p.pts << ", dur " << p.duration << ", size " << p.size << "}";
}

std::vector<Packet> audio_packets(const fs::path& path) {
  std::vector<Packet> out;
  auto probe = ffprobe(path, true);
  if (!probe) return out;
  for (const auto& p : packets_of(*probe, "audio"))
    out.push_back(Packet{p.value("pts", std::int64_t{0}), p.value("duration", std::int64_t{0}),
                         std::stoll(p.value("size", "0"))});
  return out;
}

double audio_duration(const fs::path& path) {
  auto probe = ffprobe(path);
  if (!probe) return -1;
  const Json* audio = zuvor::testing::stream_of_type(*probe, "audio");
  return audio ? std::stod(audio->value("duration", "-1")) : -1;
}

// The codec names of every stream in the file.
std::vector<std::string> codecs(const fs::path& path) {
  std::vector<std::string> out;
  auto probe = ffprobe(path);
  if (!probe) return out;
  for (const auto& s : (*probe)["streams"]) out.push_back(s.value("codec_name", ""));
  return out;
}

class AudioExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zuvor::testing::TempDir();
    // 21 s at 10 frames a second, with the tone.
    recording_ = dir_->path() / "zuvor-21s.mp4";
    error_ = testing::make_recording(recording_, {320, 240, 210, 10, true});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(error_, ""); }
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(dir_->path()))
      if (entry.path().filename().string().find(".chunk-") != std::string::npos ||
          entry.path().filename().string().find(".audio.") != std::string::npos)
        fs::remove_all(entry.path());
  }

  static zuvor::testing::TempDir* dir_;
  static fs::path recording_;
  static std::string error_;
};

zuvor::testing::TempDir* AudioExtractTest::dir_ = nullptr;
fs::path AudioExtractTest::recording_;
std::string AudioExtractTest::error_;

TEST(AudioExtractPaths, TheRecordingsExtensionIsReplaced) {
  EXPECT_EQ(audio_track_path("/r/zuvor-1.mp4"), fs::path("/r/zuvor-1.audio.m4a"));
  EXPECT_EQ(audio_chunk_path("/r/zuvor-1.mp4", 12), fs::path("/r/zuvor-1.chunk-12.m4a"));
  EXPECT_EQ(audio_track_path("/r/take.two.mp4"), fs::path("/r/take.two.audio.m4a"));
  EXPECT_EQ(audio_chunk_path("/r/plain", 0), fs::path("/r/plain.chunk-0.m4a"));
}

TEST_F(AudioExtractTest, WholeTrackIsTheRecordingsAacCopiedAsStored) {
  const fs::path output = audio_track_path(recording_);
  // An earlier file in the way is replaced.
  std::ofstream(output) << "not audio";
  auto answer = extract_audio_from_recording(recording_.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(path_text(output)));

  EXPECT_EQ(codecs(output), std::vector<std::string>{"aac"});
  EXPECT_NEAR(audio_duration(output), audio_duration(recording_), 0.050);
  const auto source = audio_packets(recording_);
  ASSERT_GT(source.size(), 900u);  // 21 s of 1024-sample frames
  EXPECT_EQ(audio_packets(output), source);
}

TEST_F(AudioExtractTest, ChunksCoverTheTrackWithoutGapOrOverlap) {
  auto chunks = extract_audio_chunks(recording_, 10'000, 25'000).value();
  ASSERT_EQ(chunks.size(), 3u);
  const std::pair<std::uint64_t, std::uint64_t> intervals[] = {{0, 10'000}, {10'000, 20'000}, {20'000, 25'000}};
  std::vector<Packet> joined;
  double duration_sum = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const AudioChunk& c = chunks[i];
    EXPECT_EQ(c.index, i);
    EXPECT_EQ(c.start_ms, intervals[i].first);
    EXPECT_EQ(c.end_ms, intervals[i].second);
    EXPECT_EQ(c.path, path_text(audio_chunk_path(recording_, i)));
    EXPECT_EQ(c.size_bytes, fs::file_size(c.path));
    EXPECT_EQ(codecs(c.path), std::vector<std::string>{"aac"});
    const auto packets = audio_packets(c.path);
    ASSERT_FALSE(packets.empty());
    // Shifted by the interval's start: it begins within one frame of 0 and
    // never before.
    EXPECT_GE(packets.front().pts, 0);
    EXPECT_LT(packets.front().pts, 1024);
    const std::int64_t offset = static_cast<std::int64_t>(c.start_ms) * 48;
    for (Packet p : packets) {
      p.pts += offset;
      joined.push_back(p);
    }
    duration_sum += audio_duration(c.path);
  }
  const auto whole = audio_packets(recording_);
  // Every packet of the track in exactly one chunk, in order. The MP4 edit
  // that puts a chunk's first packet after its start is kept in
  // milliseconds, so times agree to within 1 ms (48 samples); the last
  // packet of a chunk is trimmed to that edit.
  ASSERT_EQ(joined.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    ASSERT_NEAR(joined[i].pts, whole[i].pts, 48) << "packet " << i;
    ASSERT_EQ(joined[i].size, whole[i].size) << "packet " << i;
  }
  EXPECT_NEAR(duration_sum, audio_duration(recording_), 0.050);
  RecordProperty("chunk_duration_sum_s", std::to_string(duration_sum));
  RecordProperty("track_duration_s", std::to_string(audio_duration(recording_)));
}

TEST_F(AudioExtractTest, IntervalsPastTheRecordingGiveNoEntries) {
  // 21 s of audio cut to 40 s in 10 s steps: 30..40 s holds nothing.
  auto chunks = extract_audio_chunks(recording_, 10'000, 40'000).value();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks.back().index, 2u);
  EXPECT_EQ(chunks.back().end_ms, 30'000u);
  EXPECT_FALSE(fs::exists(audio_chunk_path(recording_, 3)));
  EXPECT_EQ(extract_audio_chunks_from_recording(recording_.string(), 10'000, 40'000).value(),
            to_json(extract_audio_chunks(recording_, 10'000, 40'000).value()));
}

TEST_F(AudioExtractTest, AFailingChunkIsLeftOutAndTheIndexesShowTheGap) {
  zuvor::testing::TelemetryRecorder telemetry;
  // A folder that cannot be replaced where chunk 1 goes.
  const fs::path blocked = audio_chunk_path(recording_, 1);
  fs::create_directories(blocked / "inside");
  auto chunks = extract_audio_chunks(recording_, 10'000, 25'000).value();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].index, 0u);
  EXPECT_EQ(chunks[1].index, 2u);
  const auto failures = telemetry.failures("windows_extract_audio_chunk");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, telemetry::Level::warning);
  EXPECT_EQ(failures[0].message.rfind("audio chunk 1 (10000..20000 ms) failed: MFCreateSinkWriterFromURL audio: ", 0),
            0u)
      << failures[0].message;
}

TEST_F(AudioExtractTest, NothingToExtractAnswersNullOrAnEmptyList) {
  const fs::path silent = dir_->path() / "silent.mp4";
  ASSERT_EQ(testing::make_recording(silent, {320, 240, 30, 10, false}), "");
  auto answer = extract_audio_from_recording(silent.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(audio_track_path(silent)));
  EXPECT_EQ(extract_audio_chunks_from_recording(silent.string(), 1'000, 3'000).value(), Json::array());
  EXPECT_FALSE(fs::exists(audio_chunk_path(silent, 0)));

  // No chunk length or no duration: no file is touched.
  const fs::path earlier = audio_chunk_path(recording_, 0);
  std::ofstream(earlier) << "earlier";
  EXPECT_TRUE(extract_audio_chunks(recording_, 0, 25'000).value().empty());
  EXPECT_TRUE(extract_audio_chunks(recording_, 10'000, 0).value().empty());
  EXPECT_EQ(fs::file_size(earlier), 7u);

  auto missing = extract_audio_from_recording((dir_->path() / "missing.mp4").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("MFCreateSourceReaderFromURL: ", 0), 0u) << missing.error();
}

TEST_F(AudioExtractTest, ALengthPastTheRecordingStopsAtTheRecordingsEnd) {
  const fs::path short_one = dir_->path() / "short.mp4";
  ASSERT_EQ(testing::make_recording(short_one, {320, 240, 25, 10, true}), "");  // 2.5 s
  zuvor::testing::TelemetryRecorder telemetry;
  for (const std::uint64_t duration_ms : {std::uint64_t{600'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(duration_ms);
    auto chunks = extract_audio_chunks(short_one, 1'000, duration_ms).value();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks.back().index, 2u);
    EXPECT_EQ(chunks.back().start_ms, 2'000u);
    EXPECT_EQ(chunks.back().end_ms, 3'000u);
    EXPECT_FALSE(fs::exists(audio_chunk_path(short_one, 3)));
  }
  // A recording that cannot be opened is tried once, not once an interval.
  EXPECT_TRUE(extract_audio_chunks(dir_->path() / "missing.mp4", 1'000, std::numeric_limits<std::uint64_t>::max())
                  .value()
                  .empty());
  EXPECT_EQ(telemetry.failures("windows_extract_audio_chunk").size(), 1u);
}

// Chunks shorter than a second, or more chunks than one call writes, are
// refused before any file is written: a millisecond's chunks of a long
// recording took hours. The count is of the recording's own length, not of
// a longer length the caller gives.
TEST_F(AudioExtractTest, TooShortOrTooManyChunksAreRefusedBeforeAnyFileIsWritten) {
  // 1,100 s of audio, quiet and at 8 kHz so that it is made in a moment.
  const fs::path long_one = dir_->path() / "long.mp4";
  auto made = testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=1100",
                                 "-c:a", "aac", "-b:a", "8k", long_one.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  struct Case {
    fs::path recording;
    std::uint64_t chunk_ms;
    std::uint64_t duration_ms;
    std::string error;  // the whole text, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {recording_, 1, 25'000, "extract audio chunks: chunks of 1 ms are shorter than the shortest allowed, 1000 ms"},
      {recording_, 999, 25'000,
       "extract audio chunks: chunks of 999 ms are shorter than the shortest allowed, 1000 ms"},
      {long_one, 1'000, 1'050'000,
       "extract audio chunks: 1050000 ms in chunks of 1000 ms would be 1050 chunks, more than the 1000 one call "
       "writes"},
      {long_one, 1'000, 1'000'001,
       "extract audio chunks: 1000001 ms in chunks of 1000 ms would be 1001 chunks, more than the 1000 one call "
       "writes"},
      // The caller's length is far longer: the recording's 1,100 s count.
      {long_one, 1'000, std::numeric_limits<std::uint64_t>::max(), "extract audio chunks: 1100..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording.filename().string() + " " + std::to_string(c.chunk_ms) + " ms");
    for (const std::string& error :
         {extract_audio_chunks(c.recording, c.chunk_ms, c.duration_ms).error(),
          extract_audio_chunks_from_recording(c.recording.string(), c.chunk_ms, c.duration_ms).error()}) {
      if (c.error.ends_with("...")) {
        EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(" chunks, more than the 1000 one call writes")) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
    }
    EXPECT_FALSE(fs::exists(audio_chunk_path(c.recording, 0)));
  }
}

TEST_F(AudioExtractTest, OnlyLocalFilesAreOpened) {
  zuvor::testing::LoopbackListener listener;
  const fs::path fifo = dir_->path() / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {listener.url("/x.mp4"), fifo.string()}) {
    SCOPED_TRACE(path);
    auto whole = extract_audio_from_recording(path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().rfind("MFCreateSourceReaderFromURL: not a ", 0), 0u) << whole.error();
    EXPECT_EQ(extract_audio_chunks_from_recording(path, 1'000, 3'000).value(), Json::array());
  }
  EXPECT_EQ(listener.stop_and_count(), 0u);
}

// A track whose encoder delay is hidden by an edit list starts with priming
// packets at negative times. The copy keeps them, so it starts where the
// source's audio starts and decodes the same.
TEST_F(AudioExtractTest, PrimingPacketsOfAnEditListedTrackAreKept) {
  const fs::path edited = dir_->path() / "edited.mp4";
  ASSERT_EQ(zuvor::testing::run_program({"ffmpeg",       "-v",        "error", "-y",
                                         "-f",           "lavfi",     "-i",    "testsrc=size=160x120:rate=10",
                                         "-f",           "lavfi",     "-i",    "sine=frequency=440:sample_rate=48000",
                                         "-t",           "6",         "-c:v",  "libx264",
                                         "-preset",      "ultrafast", "-c:a",  "aac",
                                         edited.string()})
                .exit_code,
            0);
  const auto source = audio_packets(edited);
  ASSERT_FALSE(source.empty());
  ASSERT_LT(source.front().pts, 0);

  auto answer = extract_audio_from_recording(edited.string());
  ASSERT_TRUE(answer) << answer.error();
  const fs::path output = audio_track_path(edited);
  EXPECT_EQ(audio_packets(output), source);
  EXPECT_NEAR(audio_duration(output), audio_duration(edited), kAacFrame_s / 2);

  // Decoded, the first sample is at time 0 in both.
  const auto first_frame = [](const fs::path& path) {
    return zuvor::testing::run_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "frame=pts_time", "-read_intervals", "%+#1", "-of", "csv=p=0", path.string()})
        .output;
  };
  EXPECT_EQ(first_frame(output), first_frame(edited));

  // The first chunk keeps them too; a later one starts at its own time.
  auto chunks = extract_audio_chunks(edited, 3'000, 6'000).value();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(audio_packets(chunks[0].path).front(), source.front());
  EXPECT_GE(audio_packets(chunks[1].path).front().pts, 0);
}

}  // namespace
}  // namespace zuvor::video
