/*
 * Checks the WAV header arithmetic, the buffered file writer and the JSON breadcrumb that
 * remembers a running recording. A recording starts with a header that claims no data, takes its
 * samples through a write buffer, and gets its true sizes in finish_wav; seal_wav_after_failure
 * repairs a file whose writing broke off. The file tests read the result back from disk with the
 * helpers in wav_reader.h. The breadcrumb tests cover encoding, strict decoding and the
 * replacement of the file on disk.
 */
#include "audio_only/wav.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "video/records.h"
#include "wav_reader.h"

namespace zuvor::audio_only {
namespace {

namespace fs = std::filesystem;

struct SizeCase {
  std::uint64_t samples;
  std::uint32_t data_size;
  std::uint32_t riff_size;
};

TEST(WavSizes, DataAndRiffSizesSaturateAtTheFieldLimit) {
  // Each sample takes 2 bytes and RIFF adds 36. For 2,147,483,629 samples that is 4,294,967,258
  // and 4,294,967,294. One sample more makes RIFF 4,294,967,296, just past the field, so it is
  // capped while the data size still fits.
  const SizeCase cases[] = {
      {0, 0, 36},
      {1, 2, 38},
      {2'147'483'629, 4'294'967'258, 4'294'967'294},  // the largest RIFF size below the cap
      {2'147'483'630, 4'294'967'260, 0xFFFFFFFF},     // RIFF size saturates first
      {2'147'483'647, 4'294'967'294, 0xFFFFFFFF},
      {2'147'483'648, 0xFFFFFFFF, 0xFFFFFFFF},  // 2 x samples no longer fits 32 bits
      {std::numeric_limits<std::uint64_t>::max() / 2 + 1, 0xFFFFFFFF, 0xFFFFFFFF},  // 2 x samples overflows 64 bits
      {std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(wav_data_size(c.samples), c.data_size);
    // The RIFF size is worked out from the data size that is already capped, so the addition of 36
    // must saturate as well and not wrap around to a small number.
    EXPECT_EQ(wav_riff_size(wav_data_size(c.samples)), c.riff_size);
  }
}

TEST(WavHeader, FieldsForMonoAndStereo) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t byte_rate;
    std::uint16_t block_align;
  };
  // Block align is channels x 2 bytes and byte rate is sample rate x block align: 48,000 x 2 =
  // 96,000 for mono and 44,100 x 4 = 176,400 for stereo.
  for (const Case& c : {Case{48'000, 1, 96'000, 2}, Case{44'100, 2, 176'400, 4}}) {
    SCOPED_TRACE(c.rate);
    const auto header = wav_header_bytes(c.rate, c.channels, 1'000);
    const WavHeader parsed = parse_wav_header(header);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
    EXPECT_EQ(parsed.riff_size, 1'036u);
    EXPECT_EQ(parsed.fmt_size, 16u);
    EXPECT_EQ(parsed.audio_format, 1u);
    EXPECT_EQ(parsed.channels, c.channels);
    EXPECT_EQ(parsed.sample_rate, c.rate);
    EXPECT_EQ(parsed.byte_rate, c.byte_rate);
    EXPECT_EQ(parsed.block_align, c.block_align);
    EXPECT_EQ(parsed.bits_per_sample, 16u);
    EXPECT_EQ(parsed.data_size, 1'000u);
  }
}

TEST(WavHeader, LittleEndianBytesOfTheSizeFields) {
  // Four different bytes in the size make a swapped order visible. The rate 44,100 is 0xAC44,
  // stored as 44 AC 00 00.
  const auto header = wav_header_bytes(44'100, 2, 0x01020304);
  const std::uint8_t riff[] = {0x28, 0x03, 0x02, 0x01};  // 0x01020304 + 36
  const std::uint8_t data[] = {0x04, 0x03, 0x02, 0x01};
  const std::uint8_t rate[] = {0x44, 0xAC, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(header.data() + 4, riff, 4), 0);
  EXPECT_EQ(std::memcmp(header.data() + 40, data, 4), 0);
  EXPECT_EQ(std::memcmp(header.data() + 24, rate, 4), 0);
}

class WavFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zuvor-wav-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens a file the way a recording starts, with a header for zero samples. The caller owns the
  // returned writer and must hand it to finish_wav for the true sizes to reach the file.
  BufferedWavWriter started(const fs::path& path, std::uint32_t rate, std::uint16_t channels) {
    auto file = WavFile::create(path);
    EXPECT_TRUE(file) << file.error();
    BufferedWavWriter writer(std::move(*file));
    EXPECT_TRUE(write_wav_header(writer, rate, channels, 0));
    return writer;
  }

  fs::path dir_;
};

TEST_F(WavFileTest, RecordingWithoutSamplesIsAnEmptyHeader) {
  const fs::path path = dir_ / "a.wav";
  auto writer = started(path, 48'000, 2);
  // This is the reason a crash right after the start can leave a file with no header at all.
  EXPECT_EQ(fs::file_size(path), 0u) << "the header waits in the write buffer";
  ASSERT_TRUE(finish_wav(std::move(writer), 48'000, 2, 0));
  const auto bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), kWavHeader_bytes);
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, 0u);
  EXPECT_EQ(header.riff_size, 36u);
}

TEST_F(WavFileTest, DiskGrowsInBufferStepsAndTheFinalHeaderMatchesTheData) {
  const fs::path path = dir_ / "b.wav";
  auto writer = started(path, 44'100, 1);
  // 10,000 samples: 44 + 20,000 bytes, two whole buffers reach the disk.
  std::vector<std::int16_t> written;
  for (int i = 0; i < 10'000; ++i) {
    // Steps of 7 make neighbouring samples differ, and both signs occur. From i = 8,967 on the
    // value no longer fits 16 bits and wraps: 32,769 becomes -32,767. The test stores the same
    // wrapped value that it writes, so the comparison still holds.
    const auto sample = static_cast<std::int16_t>(i * 7 - 30'000);
    written.push_back(sample);
    ASSERT_TRUE(writer.write_sample(sample));
  }
  EXPECT_EQ(fs::file_size(path), 2 * kWavWriteBuffer_bytes);
  // The file is read while the writer is still open, which gives the state that a crash at this
  // moment would leave.
  auto crashed = read_bytes(path);
  EXPECT_EQ(parse_wav_header(crashed).data_size, 0u) << "sizes stay those of an empty file until the stop";

  ASSERT_TRUE(finish_wav(std::move(writer), 44'100, 1, written.size()));
  const auto bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), kWavHeader_bytes + 2 * written.size());
  const WavHeader header = parse_wav_header(bytes);
  EXPECT_EQ(header.data_size, 20'000u);
  EXPECT_EQ(header.riff_size, 20'036u);
  EXPECT_EQ(header.channels, 1u);
  EXPECT_EQ(header.sample_rate, 44'100u);
  EXPECT_EQ(samples_of(bytes), written);
}

TEST_F(WavFileTest, FinishWithMoreSamplesThanTheFieldHoldsCapsTheHeaderOnly) {
  const fs::path path = dir_ / "c.wav";
  auto writer = started(path, 48'000, 2);
  ASSERT_TRUE(writer.write_sample(5));
  // The header sizes come from the count passed in, not from the length of the file. One sample is
  // written, but a count of 2,147,483,648 doubles to more than 32 bits hold, so both fields are
  // capped.
  ASSERT_TRUE(finish_wav(std::move(writer), 48'000, 2, 2'147'483'648ULL));
  const auto bytes = read_bytes(path);
  EXPECT_EQ(bytes.size(), kWavHeader_bytes + 2) << "the file keeps its length";
  EXPECT_EQ(parse_wav_header(bytes).data_size, 0xFFFFFFFFu);
  EXPECT_EQ(parse_wav_header(bytes).riff_size, 0xFFFFFFFFu);
}

TEST_F(WavFileTest, SealAfterFailureCutsToWholeFramesUnderAMatchingHeader) {
  struct Case {
    std::size_t length;  // bytes on disk after the failed write
    std::size_t expected_length;
  };
  // Stereo: frames of 4 bytes after the 44-byte header.
  for (const Case& c :
       {Case{0, 44}, Case{30, 44}, Case{44, 44}, Case{8'192, 8'192}, Case{8'195, 8'192}, Case{8'193, 8'192}}) {
    SCOPED_TRACE(c.length);
    const fs::path path = dir_ / "d.wav";
    std::vector<std::uint8_t> bytes(c.length, 0x11);
    // Shorter files keep only filler bytes, so the sealing has to write the whole header and
    // cannot just patch the sizes.
    if (c.length >= kWavHeader_bytes) {
      const auto header = wav_header_bytes(48'000, 2, 0);
      std::copy(header.begin(), header.end(), bytes.begin());
    }
    write_bytes(path, bytes);
    ASSERT_TRUE(seal_wav_after_failure(path, 48'000, 2));
    const auto sealed = read_bytes(path);
    ASSERT_EQ(sealed.size(), c.expected_length);
    const WavHeader header = parse_wav_header(sealed);
    // Because the cut comes before the sizes are compared, both fields must describe the shortened
    // file and not the length after the failed write.
    EXPECT_EQ(header.data_size, c.expected_length - kWavHeader_bytes);
    EXPECT_EQ(header.riff_size, c.expected_length - 8);
    EXPECT_EQ(header.channels, 2u);
  }
}

TEST_F(WavFileTest, CreateRefusesASymbolicLinkInPlaceOfTheFile) {
  const fs::path target = dir_ / "target";
  write_bytes(target, {1, 2, 3});
  fs::create_symlink(target, dir_ / "link.wav");
  auto file = WavFile::create(dir_ / "link.wav");
  ASSERT_FALSE(file);
  // The three bytes are still there, so the refusal comes before anything is truncated.
  EXPECT_EQ(read_bytes(target).size(), 3u) << "the link's target is not truncated";
}

// ---- breadcrumb

TEST(PersistedAudioStateJson, EncodesCompactlyInKeyOrder) {
  EXPECT_EQ(encode_persisted_audio_state({"/d/recordings/zuvor-audio-1700000000123.wav", 1'700'000'000'123}),
            R"({"path":"/d/recordings/zuvor-audio-1700000000123.wav","started_at_ms":1700000000123})");
  // Characters outside ASCII stay UTF-8; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(encode_persisted_audio_state({video::path_text("/d/\xc3\xa9t\xc3\xa9.wav"), 1}),
            "{\"path\":\"/d/\xc3\xa9t\xc3\xa9.wav\",\"started_at_ms\":1}");
  EXPECT_EQ(encode_persisted_audio_state({video::path_text("/d/\xff.wav"), 1}),
            "{\"path\":\"/d/\xef\xbf\xbd.wav\",\"started_at_ms\":1}");
}

TEST(PersistedAudioStateJson, RoundTripsUpTo128Bits) {
  // The values include 2 to the power of 64, the first that no longer fits 64 bits, and the
  // largest 128-bit number. The path has a space and quotes, so escaping is covered too.
  for (u128 value : {u128{0}, u128{1'700'000'000'123}, u128{std::numeric_limits<std::uint64_t>::max()} + 1, ~u128{0}}) {
    PersistedAudioState state{"/a b/\"q\".wav", value};
    auto decoded = decode_persisted_audio_state(encode_persisted_audio_state(state));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == state);
  }
}

TEST(PersistedAudioStateJson, DecodesTheAcceptedFormsAndRefusesTheRest) {
  struct Case {
    const char* json;
    bool ok;
    const char* error_part;  // a piece of the reader's text for a refusal
  };
  // The two fields may come as an object in either order or as an array of exactly two values.
  // Unknown keys are skipped, even when repeated, while a repeated known key is an error. The
  // start must be a whole number that is not negative, and after the value only white space may
  // follow.
  const Case cases[] = {
      {R"({"path":"/x.wav","started_at_ms":7})", true, ""},
      {" \n{\"started_at_ms\":7,\"path\":\"/x.wav\"}\t", true, ""},
      {R"({"path":"/x.wav","other":[1,{"a":null}],"started_at_ms":7})", true, ""},
      {R"({"path":"/x.wav","started_at_ms":7,"other":1,"other":2})", true, ""},
      {R"(["/x.wav",7])", true, ""},
      {R"(["/x.wav"])", false, "invalid length 1"},
      {R"(["/x.wav",7,true])", false, "invalid length 3"},
      {R"({"path":"/x.wav"})", false, "missing field `started_at_ms`"},
      {R"({"started_at_ms":7})", false, "missing field `path`"},
      {R"({"path":"/x.wav","path":"/y.wav","started_at_ms":7})", false, "duplicate field `path`"},
      {R"({"path":"/x.wav","started_at_ms":7,"started_at_ms":8})", false, "duplicate field `started_at_ms`"},
      {R"({"path":5,"started_at_ms":7})", false, "invalid type"},
      {R"({"path":"/x.wav","started_at_ms":-1})", false, "invalid"},
      {R"({"path":"/x.wav","started_at_ms":1.5})", false, "invalid"},
      {R"({"path":"/x.wav","started_at_ms":"7"})", false, "invalid type"},
      {R"({"path":"/x.wav","started_at_ms":7}x)", false, "expected end of input"},
      {R"({"path":"/x.wav","started_at_ms":7)", false, ""},
      {"", false, ""},
      {"null", false, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_persisted_audio_state(c.json);
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error());
    if (c.ok) {
      EXPECT_EQ(decoded->path, "/x.wav");
      EXPECT_TRUE(decoded->started_at_ms == 7);
    } else {
      EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
    }
  }
}

TEST_F(WavFileTest, BreadcrumbWriteReplacesTheFileWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(write_persisted_audio_state(dir_, {"/old.wav", 1}));
  ASSERT_TRUE(write_persisted_audio_state(dir_, {"/new.wav", 2}));
  const auto bytes = read_bytes(dir_ / kAudioStateFile);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"path":"/new.wav","started_at_ms":2})");
  std::vector<fs::path> entries(fs::directory_iterator(dir_), fs::directory_iterator{});
  // One entry means that only the breadcrumb itself is left in the folder after two writes.
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(WavFileTest, BreadcrumbWriteFailsWithTheSystemText) {
  // The folder is not created on demand, so the write fails and the error is the plain system text
  // without a prefix.
  auto written = write_persisted_audio_state(dir_ / "missing", {"/x.wav", 1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory");
}

}  // namespace
}  // namespace zuvor::audio_only
