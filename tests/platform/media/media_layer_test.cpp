/*
 * Writes short clips with SinkWriter and reads them back with SourceReader and ffprobe, to check
 * the container layout, decoding, seeking, error codes and stream copies. Most tests start from
 * write_clip, which follows the order the writer needs: add a stream with its output type, set its
 * input type, begin writing, write samples, finalize. Stream indexes come from add_stream and are
 * used again for every later call. Times are in ticks of 100 ns, so 10,000,000 make a second. Each
 * test works in a folder of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "media_test_util.h"
#include "platform/media/sink_writer.h"
#include "platform/media/source_reader.h"
#include "support/loopback_listener.h"

namespace zuvor::platform::media {
namespace {

using zuvor::testing::ffprobe;
using zuvor::testing::fresh_temp_dir;
using zuvor::testing::packets_of;
using zuvor::testing::stream_of_type;
using zuvor::testing::test_pcm;
using zuvor::testing::test_picture;

constexpr std::uint32_t kWidth_px = 64;
constexpr std::uint32_t kHeight_px = 48;
// One frame at 30 a second is 10,000,000 / 30 ticks, rounded down. The third of a tick lost per
// frame adds up to just 30 ticks over 90 frames.
constexpr std::int64_t kFrame_ticks = 333'333;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::shared_ptr<MediaBuffer> buffer_of(const std::vector<std::uint8_t>& bytes) {
  auto buffer = MediaBuffer::create(bytes.size()).value();
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  // The buffer is created with room for the bytes, but how many of them are valid is set
  // separately, after the copy.
  EXPECT_TRUE(buffer->set_current_length(bytes.size()));
  return buffer;
}

struct Streams {
  std::uint32_t video = 0;
  std::uint32_t audio = 0;
};

// Each stream gets two types: what the file is to hold, then what the caller will supply. Both
// have the same size or sample rate, and the difference in subtype is what calls for an encoder.
Streams add_encoded_streams(SinkWriter& writer) {
  MediaType vout;
  vout.major = Major::video;
  vout.subtype = Subtype::h264;
  vout.width = kWidth_px;
  vout.height = kHeight_px;
  vout.avg_bitrate = 500'000;
  vout.interlace_mode = 2;
  vout.frame_rate_num = 30;
  vout.frame_rate_den = 1;
  Streams s;
  s.video = writer.add_stream(vout).value();
  MediaType vin = vout;
  vin.subtype = Subtype::rgb32;
  // Four bytes a pixel, so a row of 64 pixels takes 256 bytes.
  vin.default_stride = kWidth_px * 4;
  EncoderParams params{60};
  EXPECT_TRUE(writer.set_input_media_type(s.video, vin, &params));
  MediaType aout;
  aout.major = Major::audio;
  aout.subtype = Subtype::aac;
  aout.bits_per_sample = 16;
  aout.samples_per_second = 48'000;
  aout.num_channels = 2;
  // 16,000 bytes a second is 128 kbit/s, the rate of the compressed audio.
  aout.avg_bytes_per_second = 16'000;
  s.audio = writer.add_stream(aout).value();
  MediaType ain = aout;
  ain.subtype = Subtype::pcm;
  EXPECT_TRUE(writer.set_input_media_type(s.audio, ain, nullptr));
  return s;
}

// Writes `frames` frames at 30 frames a second and their audio, in chunks of
// 10 ms as the recorder's mixer delivers them (not multiples of 1024).
void write_clip(const std::filesystem::path& path, Container container, int frames) {
  auto writer = SinkWriter::create(path, SinkWriterAttributes{container, false, std::nullopt, false}).value();
  const Streams s = add_encoded_streams(*writer);
  ASSERT_TRUE(writer->begin_writing());
  std::uint64_t audio_frames = 0;
  for (int i = 0; i < frames; ++i) {
    MediaSample v;
    v.buffer = buffer_of(test_picture(kWidth_px, kHeight_px, static_cast<std::uint32_t>(i)));
    v.time = i * kFrame_ticks;
    v.duration = kFrame_ticks;
    ASSERT_TRUE(writer->write_sample(s.video, v));
    // Where the audio should reach by the end of this frame: 1600 sample frames for each picture.
    // The first picture gets four chunks, up to 1920, and the second three, up to 3360, so the
    // audio stays less than one chunk ahead and the streams advance together.
    const std::uint64_t audio_end = static_cast<std::uint64_t>(i + 1) * 48'000 / 30;
    while (audio_frames < audio_end) {
      MediaSample a;
      a.buffer = buffer_of(test_pcm(48'000, 2, audio_frames, 480));
      // Worked out from the running count, not by adding durations, so no rounding builds up.
      // Multiplying first keeps the precision: 480 frames give 100,000 ticks.
      a.time = static_cast<std::int64_t>(audio_frames) * 10'000'000 / 48'000;
      a.duration = 100'000;
      ASSERT_TRUE(writer->write_sample(s.audio, a));
      audio_frames += 480;
    }
  }
  ASSERT_TRUE(writer->finalize());
}

class MediaLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_temp_dir("zuvor-media-layer"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(MediaLayerTest, FragmentedFileHasH264MainAndAacInFragments) {
  const auto path = dir_ / "clip.mp4";
  write_clip(path, Container::fragmented_mp4, 90);
  auto probe = ffprobe(path, true);
  ASSERT_TRUE(probe);
  const Json* video = stream_of_type(*probe, "video");
  const Json* audio = stream_of_type(*probe, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["profile"], "Main");
  EXPECT_EQ((*video)["width"], kWidth_px);
  // Limited range and the BT.601 matrix: the file has to say how RGB was converted, or players
  // would guess and show shifted colours.
  EXPECT_EQ((*video)["color_range"], "tv");
  EXPECT_EQ((*video)["color_space"], "smpte170m");
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*audio)["sample_rate"], "48000");
  EXPECT_EQ(packets_of(*probe, "video").size(), 90u);
  // 90 frames at 30 a second make 3 s. The tolerance leaves room for audio, which ends on a whole
  // AAC frame.
  EXPECT_NEAR(zuvor::testing::format_duration_s(*probe), 3.0, 0.1);
  const std::string bytes = file_bytes(path);
  EXPECT_NE(bytes.find("moof"), std::string::npos);
  // The moov box describes the streams, so it has to come before the fragments. A missing moov
  // fails here too, because npos is not less than any position.
  EXPECT_LT(bytes.find("moov"), bytes.find("moof"));
}

TEST_F(MediaLayerTest, ProgressiveFileHasNoFragments) {
  const auto path = dir_ / "clip.mp4";
  write_clip(path, Container::mp4, 30);
  const std::string bytes = file_bytes(path);
  EXPECT_EQ(bytes.find("moof"), std::string::npos);
  EXPECT_NE(bytes.find("moov"), std::string::npos);
  ASSERT_TRUE(ffprobe(path));
}

TEST_F(MediaLayerTest, PassThroughReadEndsEachSelectedStreamOnce) {
  const auto path = dir_ / "clip.mp4";
  write_clip(path, Container::fragmented_mp4, 60);
  auto reader = SourceReader::open(path).value();
  // 60 frames last 2 s, which is 20,000,000 ticks, give or take a tenth of a second.
  EXPECT_NEAR(static_cast<double>(reader->duration().value()), 2.0e7, 0.1e7);
  ASSERT_EQ(reader->stream_count(), 2u);
  std::vector<int> samples(2), ends(2);
  int reads_after_data = 0;
  // The bound turns a reader that never reports an end into a failed test instead of an endless
  // loop.
  for (int guard = 0; guard < 10'000; ++guard) {
    auto read = reader->read_sample(kAnyStream).value();
    ASSERT_EQ(read.flags & kReadError, 0u);
    if (read.sample) {
      ASSERT_EQ(reads_after_data, 0) << "a sample after an end of stream";
      EXPECT_FALSE(read.sample->corrupt);
      ++samples[read.actual_stream];
    }
    if (read.flags & kReadEndOfStream) {
      ++ends[read.actual_stream];
      // The third end shows that reading on after both streams are done repeats the mark and does
      // not fail.
      if (++reads_after_data == 3) break;  // one for each stream, then again
    }
  }
  EXPECT_EQ(samples[0], 60);
  // 96,000 sample frames in pieces of 1024 make just under 94 packets.
  EXPECT_GT(samples[1], 90);  // 2 s of 1024-sample AAC frames
  // Three marks with at least one for each stream: either stream may be the one that is repeated.
  EXPECT_EQ(ends[0] + ends[1], 3);
  EXPECT_GE(ends[0], 1);
  EXPECT_GE(ends[1], 1);
}

TEST_F(MediaLayerTest, DecodesRgb32AndSeeksToAKeyframe) {
  const auto path = dir_ / "clip.mp4";
  write_clip(path, Container::fragmented_mp4, 150);
  auto reader = SourceReader::open(path).value();
  MediaType rgb;
  rgb.major = Major::video;
  rgb.subtype = Subtype::rgb32;
  // The request names just the kind and the format. The reader fills in the size and the stride
  // from the stream, as the next checks show.
  ASSERT_TRUE(reader->set_current_media_type(kFirstVideoStream, rgb));
  auto current = reader->current_media_type(kFirstVideoStream).value();
  EXPECT_EQ(current.width, kWidth_px);
  EXPECT_EQ(current.default_stride, static_cast<std::int32_t>(kWidth_px * 4));

  auto first = reader->read_sample(kFirstVideoStream).value();
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(first.timestamp, 0);
  ASSERT_EQ(first.sample->buffer->current_length(), std::size_t{kWidth_px} * kHeight_px * 4);
  // The picture comes back close to what was written (lossy, BGRA order).
  const auto expected = test_picture(kWidth_px, kHeight_px, 0);
  const std::uint8_t* got = first.sample->buffer->data();
  // The byte offset of the middle pixel: row 24, column 32, so (24 * 64 + 32) * 4 = 6272. The
  // middle is away from the picture's edges.
  const std::size_t mid = (std::size_t{kHeight_px / 2} * kWidth_px + kWidth_px / 2) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[mid + c], expected[mid + c], 24) << "channel " << c;
  EXPECT_EQ(got[mid + 3], 255);

  // The target is 3 s into a clip of 5 s. The read must land on a keyframe at or before it, since
  // decoding can't start elsewhere, and no more than 2 s early.
  ASSERT_TRUE(reader->set_current_position(30'000'000));
  auto landed = reader->read_sample(kFirstVideoStream).value();
  ASSERT_TRUE(landed.sample);
  EXPECT_TRUE(landed.sample->keyframe);
  EXPECT_LE(landed.timestamp, 30'000'000);
  EXPECT_GE(landed.timestamp, 10'000'000);
}

TEST_F(MediaLayerTest, ErrorsCarryTheLibraryMessageAndCode) {
  auto missing = SourceReader::open(dir_ / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // The error number is kept as an unsigned value: -2 becomes 0xFFFFFFFE.
  EXPECT_EQ(missing.error().code, 0xFFFFFFFEu);  // AVERROR(ENOENT)

  // The writer does not create missing parent folders; it reports them with the same code as a
  // missing input.
  auto bad_dir = SinkWriter::create(dir_ / "no" / "such" / "x.mp4", {});
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().code, 0xFFFFFFFEu);

  const auto path = dir_ / "clip.mp4";
  write_clip(path, Container::mp4, 10);
  auto reader = SourceReader::open(path).value();
  // The clip has streams 0 and 1, so 2 is the first index past the end.
  auto past_end = reader->native_media_type(2, 0);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().code, kErrInvalidStreamNumber);

  auto writer = SinkWriter::create(dir_ / "odd.mp4", {}).value();
  MediaType out;
  out.major = Major::video;
  out.subtype = Subtype::h264;
  // The odd width is the cause of the refusal, as the height is even: H.264 in its usual 4:2:0
  // form halves the colour planes both ways. add_stream still accepts the type, and the error
  // comes when the input type is set.
  out.width = 33;
  out.height = 20;
  const auto index = writer->add_stream(out).value();
  MediaType in = out;
  in.subtype = Subtype::rgb32;
  auto odd = writer->set_input_media_type(index, in, nullptr);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, kErrInvalidMediaType);
}

TEST_F(MediaLayerTest, OpensOnlyLocalRegularFiles) {
  zuvor::testing::LoopbackListener listener;
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A local playlist whose entry is on the network: the demuxer's own
  // opens are held to files too.
  const auto playlist = dir_ / "list.m3u8";
  // The stream is a temporary, so the playlist is written out and closed at the end of this
  // statement, before anything opens it.
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                          << listener.url("/segment.ts") << "\n#EXT-X-ENDLIST\n";
  struct Case {
    std::filesystem::path path;
    std::uint32_t code;  // 0: any failure
  };
  // The subfile entry wraps the network address in one of FFmpeg's own protocols, so looking for a
  // leading "http" would not be enough. /dev/zero exists locally but is a device, not a regular
  // file. The playlist is a regular file and fails later, inside the demuxer, which is why no
  // exact code is asked for.
  const Case inputs[] = {
      {listener.url("/x.mp4"), kErrNotLocalFile},
      {"subfile,,start,0,end,0,,:" + listener.url("/x.mp4"), kErrNotLocalFile},
      {fifo, kErrNotLocalFile},  // must not wait for a writer
      {"/dev/zero", kErrNotLocalFile},
      {playlist, 0},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.path);
    auto reader = SourceReader::open(c.path);
    ASSERT_FALSE(reader);
    if (c.code) {
      EXPECT_EQ(reader.error().code, c.code) << reader.error().message;
    }
  }
  // An output FIFO would wait for a reader.
  const Case outputs[] = {{listener.url("/out.mp4"), kErrNotLocalFile}, {fifo, kErrNotLocalFile}};
  for (const auto& c : outputs) {
    SCOPED_TRACE(c.path);
    auto writer = SinkWriter::create(c.path, {});
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().code, c.code) << writer.error().message;
  }
  // The count comes last, so it covers the inputs, the output and the playlist's segment together.
  EXPECT_EQ(listener.stop_and_count(), 0u);
}

TEST_F(MediaLayerTest, SameBufferIsConvertedOnce) {
  auto writer = SinkWriter::create(dir_ / "repeat.mp4", {Container::fragmented_mp4, false, 1, false}).value();
  const Streams s = add_encoded_streams(*writer);
  ASSERT_TRUE(writer->begin_writing());
  // One buffer is shared by ten samples that differ in time alone.
  auto still = buffer_of(test_picture(kWidth_px, kHeight_px, 1));
  for (int i = 0; i < 10; ++i) {
    MediaSample v;
    v.buffer = still;
    v.time = i * 2'500'000;
    v.duration = kFrame_ticks;
    ASSERT_TRUE(writer->write_sample(s.video, v));
  }
  // The conversion from RGB is kept for as long as the same buffer comes back. A new buffer, as
  // below, is converted again.
  EXPECT_EQ(writer->pictures_converted(s.video), 1u);
  MediaSample other;
  other.buffer = buffer_of(test_picture(kWidth_px, kHeight_px, 2));
  other.time = 10 * 2'500'000;
  ASSERT_TRUE(writer->write_sample(s.video, other));
  EXPECT_EQ(writer->pictures_converted(s.video), 2u);
  ASSERT_TRUE(writer->finalize());
  auto probe = ffprobe(dir_ / "repeat.mp4", true);
  ASSERT_TRUE(probe);
  // Ten repeats and one other picture: skipping the conversion must not skip the frame.
  EXPECT_EQ(packets_of(*probe, "video").size(), 11u);
}

TEST_F(MediaLayerTest, StreamCopyKeepsEveryPacketAndTime) {
  const auto source = dir_ / "clip.mp4";
  write_clip(source, Container::fragmented_mp4, 60);
  auto reader = SourceReader::open(source).value();
  auto writer = SinkWriter::create(dir_ / "copy.mp4", {}).value();
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto type = reader->native_media_type(i, 0).value();
    ASSERT_TRUE(writer->add_stream(type));
    // Giving the stream's own type as both output and input asks for a copy without an encoder,
    // which is why the encoder name is empty.
    ASSERT_TRUE(writer->set_input_media_type(i, type, nullptr));
    EXPECT_EQ(writer->encoder_name(i), "");
  }
  ASSERT_TRUE(writer->begin_writing());
  int ended = 0;
  // The copy goes on until two end marks have come. The writer numbers its streams in the order
  // they were added, so the reader's index can be used for it directly.
  while (ended < 2) {
    auto read = reader->read_sample(kAnyStream).value();
    if (read.sample) {
      ASSERT_TRUE(writer->write_sample(read.actual_stream, *read.sample));
    }
    if (read.flags & kReadEndOfStream) ++ended;
  }
  ASSERT_TRUE(writer->finalize());
  auto original = ffprobe(source, true);
  auto copy = ffprobe(dir_ / "copy.mp4", true);
  ASSERT_TRUE(original && copy);
  for (const char* type : {"video", "audio"}) {
    auto a = packets_of(*original, type);
    auto b = packets_of(*copy, type);
    // The sizes must match before the loop, which uses the first list's length to index both. The
    // times are then compared as ffprobe prints them, with no tolerance.
    ASSERT_EQ(a.size(), b.size()) << type;
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k]["pts_time"], b[k]["pts_time"]) << type << " " << k;
  }
}

}  // namespace
}  // namespace zuvor::platform::media
