/*
 * Checks how a recording left behind by a crash is picked up again and how old audio files are
 * cleared away. Each test works in a private folder with a `recordings` subfolder. It typically
 * puts WAV files there and a breadcrumb naming one of them, calls recover_audio_breadcrumb or
 * reap_audio_artifacts, then compares the answer, the files left on disk and the reports caught by
 * the telemetry recorder. The path given to set_live_audio_only_wav stays in force between calls,
 * so the fixture clears it after every test.
 */
#include "audio_only/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_only/wav.h"
#include "telemetry/telemetry_recorder.h"
#include "video/pending_breadcrumbs.h"
#include "wav_reader.h"

namespace zuvor::audio_only {
namespace {

namespace fs = std::filesystem;
using telemetry::Level;

class AudioDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders. A leftover folder of the same name is removed before use.
    dir_ = fs::temp_directory_path() / ("zuvor-audio-recovery-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "recordings");
  }
  void TearDown() override {
    // The live path is not stored in the folder, so deleting the folder does not reset it. Without
    // this line a test that stopped early could leave its path in force for later tests in the
    // same process.
    set_live_audio_only_wav(std::nullopt);
    fs::remove_all(dir_);
  }

 public:
  // This and the writers below are public because the case table in a later test calls them
  // through an AudioDirTest reference. A TEST_F body belongs to a derived class, which may not
  // reach protected members through a reference to the base.
  fs::path breadcrumb() const { return dir_ / kAudioStateFile; }
  fs::path wav(std::string_view name = "zuvor-audio-1700000000123.wav") const { return dir_ / "recordings" / name; }

  void write_breadcrumb(const std::string& text) {
    write_bytes(breadcrumb(), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // The default start equals the number in the default file name. The text goes through the real
  // encoder, so path characters that need escaping in JSON are handled.
  void write_breadcrumb_for(const fs::path& path, std::uint64_t started = 1'700'000'000'123) {
    write_breadcrumb(encode_persisted_audio_state({path.string(), started}));
  }
  // A file as a crash leaves it: the header of an empty recording, then data.
  void write_crashed_wav(const fs::path& path, std::size_t data_bytes) {
    auto header = wav_header_bytes(48'000, 2, 0);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    // resize keeps the header bytes and fills only the new tail with 0x22. With data_bytes = 100
    // the file has 144 bytes while its header still claims no data.
    bytes.resize(kWavHeader_bytes + data_bytes, 0x22);
    write_bytes(path, bytes);
  }

 protected:
  fs::path dir_;
  // Counts add up over a whole test, so tests that loop over cases and count reports clear it at
  // the start of each pass.
  testing::TelemetryRecorder telemetry_;
};

TEST_F(AudioDirTest, NoBreadcrumbAnswersNothingAndTouchesNothing) {
  write_crashed_wav(wav(), 100);
  // The WAV file would be recoverable if a breadcrumb named it. Recovery goes by the breadcrumb
  // alone and does not search the recordings folder.
  EXPECT_FALSE(recover_audio_breadcrumb(dir_));
  EXPECT_TRUE(telemetry_.reports().empty());
  EXPECT_EQ(fs::file_size(wav()), 144u);
}

TEST_F(AudioDirTest, UnusableBreadcrumbsAreDiscardedAndTheirFilesKept) {
  struct Case {
    const char* name;
    std::function<void(AudioDirTest&)> arrange;
    const char* failure_tag;  // empty: nothing reported
    const char* message_start;
  };
  const Case cases[] = {
      {"not json", [](AudioDirTest& t) { t.write_breadcrumb("{not json"); }, "windows_audio_recover_state_parse",
       "audio recovery breadcrumb corrupt, discarding: "},
      {"missing field", [](AudioDirTest& t) { t.write_breadcrumb(R"({"path":"/x.wav"})"); },
       "windows_audio_recover_state_parse", "audio recovery breadcrumb corrupt, discarding: missing field"},
      {"unreadable", [](AudioDirTest& t) { fs::create_directory(t.breadcrumb()); }, "windows_audio_recover_state_read",
       "audio recovery breadcrumb unreadable, discarding: Is a directory"},
      {"file missing", [](AudioDirTest& t) { t.write_breadcrumb_for(t.wav("zuvor-audio-5.wav")); }, "", ""},
  };
  // The cases share one folder, so each relies on the previous breadcrumb being gone. In
  // particular, the directory made by the unreadable case would block the breadcrumb write of the
  // case after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry_.clear();
    write_crashed_wav(wav(), 100);
    c.arrange(*this);
    EXPECT_FALSE(recover_audio_breadcrumb(dir_));
    EXPECT_FALSE(fs::exists(breadcrumb()));
    EXPECT_EQ(fs::file_size(wav()), 144u) << "the WAV file stays";
    if (*c.failure_tag == '\0') {
      EXPECT_TRUE(telemetry_.reports().empty());
    } else {
      auto failures = telemetry_.failures(c.failure_tag);
      // ASSERT leaves the test here if the count is wrong, so failures[0] is not read from an
      // empty list.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].level, Level::warning);
      EXPECT_TRUE(failures[0].message.starts_with(c.message_start)) << failures[0].message;
    }
  }
}

// A file of exactly 44 bytes holds no audio. Recovery removes it together with its breadcrumb,
// answers nothing and treats this as ordinary, so no report is expected.
TEST_F(AudioDirTest, HeaderOnlyFileIsDeletedWithItsBreadcrumb) {
  write_crashed_wav(wav(), 0);
  write_breadcrumb_for(wav());
  EXPECT_FALSE(recover_audio_breadcrumb(dir_));
  EXPECT_FALSE(fs::exists(wav()));
  EXPECT_FALSE(fs::exists(breadcrumb()));
  EXPECT_TRUE(telemetry_.reports().empty());
}

TEST_F(AudioDirTest, CutOffFileGetsMatchingSizesAndIsAnswered) {
  struct Case {
    std::size_t data_bytes;
    std::uint32_t data_size;
    std::uint32_t riff_size;
  };
  // One byte of data is already enough to be kept: the data size is 1 and the RIFF size 1 + 36 =
  // 37. The second file is 24,576 bytes long, so its data size is 24,576 - 44 = 24,532 and its
  // RIFF size 24,576 - 8 = 24,568.
  for (const Case& c : {Case{1, 1, 37}, Case{3 * 8'192 - 44, 3 * 8'192 - 44, 3 * 8'192 - 8}}) {
    SCOPED_TRACE(c.data_bytes);
    telemetry_.clear();
    write_crashed_wav(wav(), c.data_bytes);
    // An unknown key in the breadcrumb is skipped.
    write_breadcrumb(R"({"path":")" + wav().string() + R"(","started_at_ms":1700000000123,"extra":{"k":[1]}})");
    auto recovered = recover_audio_breadcrumb(dir_);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->path, wav().string());
    EXPECT_EQ(recovered->size_bytes, kWavHeader_bytes + c.data_bytes);
    EXPECT_TRUE(recovered->started_at_ms == 1'700'000'000'123);
    EXPECT_TRUE(recovered->with_audio);
    EXPECT_FALSE(recovered->draft_share_id);
    EXPECT_EQ(write_json(video::to_json(*recovered)),
              R"({"path":")" + wav().string() + R"(","size_bytes":)" + std::to_string(kWavHeader_bytes + c.data_bytes) +
                  R"(,"started_at_ms":1700000000123,"with_audio":true,"draft_share_id":null})");

    const auto bytes = read_bytes(wav());
    ASSERT_EQ(bytes.size(), kWavHeader_bytes + c.data_bytes) << "the length is unchanged";
    const WavHeader header = parse_wav_header(bytes);
    EXPECT_EQ(header.data_size, c.data_size);
    EXPECT_EQ(header.riff_size, c.riff_size);
    EXPECT_EQ(header.sample_rate, 48'000u) << "only the two size fields are written";
    EXPECT_TRUE(fs::exists(breadcrumb())) << "the breadcrumb stays after a recovery";
    const std::string message =
        "patched orphaned audio WAV header (size_bytes=" + std::to_string(kWavHeader_bytes + c.data_bytes) + ")";
    ASSERT_EQ(telemetry_.breadcrumb_count("windows_audio_recovered", Level::info), 1u);
    EXPECT_EQ(telemetry_.reports(testing::ReportKind::breadcrumb)[0].message, message);
  }
  // A second request answers the same recording again.
  EXPECT_TRUE(recover_audio_breadcrumb(dir_));
}

TEST_F(AudioDirTest, SizesOfLargeFilesSaturate) {
  struct Case {
    std::uint64_t file_size;
    std::uint32_t data_size;
    std::uint32_t riff_size;
  };
  // The data size is the file length minus 44 and the RIFF size the length minus 8, so RIFF
  // reaches the 32-bit limit 36 bytes earlier. At 4,294,967,303 bytes RIFF is exactly 0xFFFFFFFF
  // while data is still 4,294,967,259; data gets there at 4,294,967,339.
  const Case cases[] = {
      {4'294'967'302, 4'294'967'258, 4'294'967'294}, {4'294'967'303, 4'294'967'259, 0xFFFFFFFF},
      {4'294'967'338, 4'294'967'294, 0xFFFFFFFF},    {4'294'967'339, 0xFFFFFFFF, 0xFFFFFFFF},
      {6'000'000'000, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_size);
    write_crashed_wav(wav(), 0);
    fs::resize_file(wav(), c.file_size);  // sparse: no real space used
    write_breadcrumb_for(wav());
    auto recovered = recover_audio_breadcrumb(dir_);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->size_bytes, c.file_size);
    // Only the header is read back, because read_bytes would load more than 4 GB into memory.
    std::vector<std::uint8_t> head = read_bytes_prefix(wav(), kWavHeader_bytes);
    EXPECT_EQ(parse_wav_header(head).data_size, c.data_size);
    EXPECT_EQ(parse_wav_header(head).riff_size, c.riff_size);
    fs::remove(wav());
  }
}

TEST_F(AudioDirTest, FileThatCannotBeOpenedForWritingIsStillAnswered) {
  // A symbolic link in place of the file is not followed for the patch.
  const fs::path target = dir_ / "elsewhere.wav";
  write_crashed_wav(target, 100);
  fs::create_symlink(target, wav());
  write_breadcrumb_for(wav());
  auto recovered = recover_audio_breadcrumb(dir_);
  ASSERT_TRUE(recovered);
  // The 144 bytes are the length of the link's target, so the size is taken through the link even
  // though the patch is refused.
  EXPECT_EQ(recovered->size_bytes, 144u);
  auto failures = telemetry_.failures("windows_audio_recover_patch");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, Level::error);
  EXPECT_TRUE(failures[0].message.starts_with("failed to patch recovered WAV header (size_bytes=144): "))
      << failures[0].message;
  // A patch that followed the link would have put 100 here; 0 shows that the target's header was
  // left alone.
  EXPECT_EQ(parse_wav_header(read_bytes(target)).data_size, 0u);
}

TEST_F(AudioDirTest, TheLiveRecordingsFileIsNeverTouched) {
  write_crashed_wav(wav(), 0);  // still only a header: a recovery would delete it
  write_breadcrumb_for(wav());
  set_live_audio_only_wav(wav().string());
  EXPECT_FALSE(recover_audio_breadcrumb(dir_));
  EXPECT_TRUE(fs::exists(wav()));
  EXPECT_TRUE(fs::exists(breadcrumb()));
  // The file and the breadcrumb are unchanged from the first call. That the second call deletes
  // the file shows that the live path alone held the first one back.
  set_live_audio_only_wav(std::nullopt);
  EXPECT_FALSE(recover_audio_breadcrumb(dir_));
  EXPECT_FALSE(fs::exists(wav()));
}

// ---- reaping

class ReapTest : public AudioDirTest {
 protected:
  // The write has to come first, since it sets the modification time to now; the age is applied
  // afterwards.
  void make_file(const fs::path& path, std::chrono::hours age) {
    write_bytes(path, {1, 2, 3});
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  static constexpr std::chrono::hours kDays(int n) { return std::chrono::hours(24 * n); }
};

TEST_F(ReapTest, DeletesOnlyStaleUnprotectedAudioArtifacts) {
  // The age limit lies between 6 and 8 days. Apart from the 6-day-old file, the files that stay
  // are old enough to go and are kept for one other reason: their name, being a folder, their
  // place, or a breadcrumb that names them.
  make_file(wav("zuvor-audio-1.wav"), kDays(8));
  make_file(wav("zuvor-audio-2.wav"), kDays(6));
  make_file(wav("zuvor-audio-3.wav"), kDays(30));  // named by the breadcrumb
  make_file(wav("zuvor-audio-1.WAV"), kDays(8));
  make_file(wav("Zuvor-audio-4.wav"), kDays(8));
  make_file(wav("zuvor-1.mp4"), kDays(8));
  make_file(wav("zuvor-audio-1.wav.part"), kDays(8));
  fs::create_directory(wav("zuvor-audio-5.wav"));
  fs::last_write_time(wav("zuvor-audio-5.wav"), fs::file_time_type::clock::now() - kDays(8));
  make_file(dir_ / "zuvor-audio-6.wav", kDays(8));  // outside `recordings`
  make_file(wav("zuvor-audio-7.wav"), kDays(30));   // named by a pending breadcrumb
  write_breadcrumb_for(wav("zuvor-audio-7.wav"), 7);
  // This takes the breadcrumb written just above, so it must run before the next write puts
  // zuvor-audio-3.wav into the same state file. The callback ignores its text and answers 7, the
  // start stored in that breadcrumb.
  ASSERT_TRUE(video::keep_breadcrumb_pending(dir_, kAudioStateFile, [](std::string_view) { return u128{7}; }));
  write_breadcrumb_for(wav("zuvor-audio-3.wav"));

  EXPECT_EQ(reap_audio_artifacts(dir_), 1u);
  EXPECT_FALSE(fs::exists(wav("zuvor-audio-1.wav")));
  for (const char* kept : {"zuvor-audio-2.wav", "zuvor-audio-3.wav", "zuvor-audio-1.WAV", "Zuvor-audio-4.wav",
                           "zuvor-1.mp4", "zuvor-audio-1.wav.part", "zuvor-audio-5.wav", "zuvor-audio-7.wav"}) {
    EXPECT_TRUE(fs::exists(wav(kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(dir_ / "zuvor-audio-6.wav"));
  EXPECT_TRUE(fs::exists(breadcrumb()));
  EXPECT_TRUE(telemetry_.reports().empty());
}

TEST_F(ReapTest, UnreadableBreadcrumbProtectsNothingAndStays) {
  make_file(wav("zuvor-audio-3.wav"), kDays(30));
  write_breadcrumb("{\"path\":");
  // A breadcrumb that cannot be parsed names no file, so the 30-day-old recording has no
  // protection. Unlike recovery, reaping leaves the broken breadcrumb where it is.
  EXPECT_EQ(reap_audio_artifacts(dir_), 1u);
  EXPECT_FALSE(fs::exists(wav("zuvor-audio-3.wav")));
  EXPECT_TRUE(fs::exists(breadcrumb()));
}

TEST_F(ReapTest, WithoutRecordingsFolderNothingIsDeleted) {
  fs::remove_all(dir_ / "recordings");
  // A missing folder counts as nothing to do and gives 0, both for the subfolder and for the whole
  // directory.
  EXPECT_EQ(reap_audio_artifacts(dir_), 0u);
  EXPECT_EQ(reap_audio_artifacts(dir_ / "does-not-exist"), 0u);
}

}  // namespace
}  // namespace zuvor::audio_only
