// The recording file commands through the dispatcher: where each runs, what
// crosses as raw bytes, the containment of the deleting commands, and the
// compression event at its threshold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch_helpers.h"
#include "support/test_env.h"
#include "video/records.h"

namespace zuvor::commands {
namespace {

namespace fs = std::filesystem;
using testing::Answered;
using testing::call;
using testing::text_of;

// Gives the path as a JSON string, quotes and escapes included, so it can be spliced unchanged
// into an argument object or into an expected answer.
std::string quoted(const fs::path& path) { return write_json(Json(path.string())); }

class FileCommandsTest : public ::testing::Test {
 protected:
  // The members are constructed before SetUp runs, so XDG_DATA_HOME already names the temporary
  // directory when the application directory is created. ASSERT_TRUE stops here on failure, before
  // the result is dereferenced.
  void SetUp() override {
    auto dir = video::ensure_app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    recordings_ = *dir / "recordings";
    fs::create_directories(recordings_);
  }
  // The stream is a temporary, so the file is flushed and closed before the path is returned and a
  // command can read it at once. Binary mode and the length carried by the string_view let NUL
  // bytes through. An existing file of that name is truncated.
  static fs::path write(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Builds an argument object with a single key. The key is inserted as it stands and so must need
  // no escaping, while the path is escaped by quoted().
  Answered run(const char* command, const char* key, const fs::path& path) {
    return call(dispatcher_, command, "{\"" + std::string(key) + "\":" + quoted(path) + "}");
  }

  // The declaration order matters: data_home_ takes its value from data_, and dispatcher_ is built
  // on sink_. Destruction runs in reverse, so each object outlives the one that depends on it.
  zuvor::testing::TempDir data_;
  zuvor::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  zuvor::testing::TempDir elsewhere_;
  fs::path recordings_;
  testing::RecordingSink sink_;
  Dispatcher dispatcher_{sink_};
};

TEST_F(FileCommandsTest, DiscardActsOnlyInsideTheRecordingsFolder) {
  // elsewhere_ is a second temporary directory, so this path is a real, existing file that fails
  // on its location alone.
  const fs::path outside = write(elsewhere_.path() / "keep.mp4", "data");
  EXPECT_EQ(text_of(run("discard_recording_file", "filePath", outside).answer),
            "error:recording file is outside Zuvor's recordings directory");
  // The error text is not enough: the file must also still be there after the refusal.
  EXPECT_TRUE(fs::exists(outside));
  const fs::path inside = write(recordings_ / "zuvor-1.mp4", "data");
  // The breadcrumb of a recording that crashed names another file, which
  // recovery has yet to offer: it stays.
  const fs::path crashed = write(recordings_.parent_path() / "recording-state.json",
                                 R"({"path":)" + quoted(recordings_ / "zuvor-0.mp4") +
                                     R"(,"started_at_ms":0,"with_audio":false,"share_id":null})");
  // Inside the folder the same command answers null and the file goes, while the breadcrumb next
  // to the folder stays.
  EXPECT_EQ(text_of(run("discard_recording_file", "filePath", inside).answer), "null");
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(crashed));
  // A name in the folder that does not exist also answers null, so discarding a file twice is no
  // error.
  EXPECT_EQ(text_of(run("discard_recording_file", "filePath", recordings_ / "gone.mp4").answer), "null");

  // The audio-only commands apply the same containment with their own wording, and to reading as
  // well as to deleting.
  EXPECT_EQ(text_of(run("delete_audio_only_file", "filePath", outside).answer),
            "error:audio file is outside Zuvor's recordings directory");
  EXPECT_EQ(text_of(run("read_audio_only_file_bytes", "filePath", outside).answer),
            "error:audio file is outside Zuvor's recordings directory");
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(FileCommandsTest, ContentsTravelAsRawBytes) {
  // The length 7 is needed because the literal holds a NUL: without it the string would end after
  // the four letters of RIFF.
  const fs::path wav = write(recordings_ / "zuvor-audio-1.wav", std::string("RIFF\0\1\2", 7));
  auto audio = run("read_audio_only_file_bytes", "filePath", wav);
  // The assertion has to stop the test on another kind of answer, since the lines below use the
  // file descriptor.
  ASSERT_EQ(audio.answer.kind, shell::InvokeAnswer::Kind::file) << audio.answer.error;
  EXPECT_EQ(audio.answer.file.size_bytes, 7u);
  EXPECT_EQ(zuvor::testing::read_fd(audio.answer.file.fd.get()), (shell::Bytes{'R', 'I', 'F', 'F', 0, 1, 2}));
  // The audio read answers on the calling thread, whereas fs_read_bytes further down must answer
  // from another one.
  EXPECT_EQ(audio.thread, std::this_thread::get_id());

  // This file lies outside the recordings folder, and fs_read_bytes still serves it. The byte 0xFF
  // cannot occur in UTF-8 and is followed by a NUL, so a passage through text would alter the
  // content.
  const fs::path any = write(elsewhere_.path() / "dropped.bin", std::string("\xFF\0", 2));
  auto general = run("fs_read_bytes", "path", any);
  ASSERT_EQ(general.answer.kind, shell::InvokeAnswer::Kind::file) << general.answer.error;
  EXPECT_EQ(zuvor::testing::read_fd(general.answer.file.fd.get()), (shell::Bytes{0xFF, 0}));
  EXPECT_NE(general.thread, std::this_thread::get_id());
  EXPECT_EQ(text_of(run("file_metadata", "path", any).answer), R"({"size_bytes":2})");
}

TEST_F(FileCommandsTest, CompressionSendsItsEventFromTheThresholdOn) {
  const fs::path below = recordings_ / "below.mp4";
  const fs::path at = recordings_ / "at.mp4";
  // Sparse files: the size is what counts, not the blocks on disk.
  write(below, "");
  // 104,857,599 is one byte less than 100 * 1024 * 1024, and the second file has exactly that
  // product, so the pair pins the comparison as "at least", not "more than".
  fs::resize_file(below, 104'857'599);
  write(at, "");
  fs::resize_file(at, 104'857'600);
  EXPECT_EQ(text_of(run("compress_recording_if_large", "filePath", below).answer),
            "{\"path\":" + quoted(below) + ",\"size_bytes\":104857599,\"compressed\":false}");
  // Both calls answer compressed false, so the event is what tells the two sizes apart.
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_EQ(text_of(run("compress_recording_if_large", "filePath", at).answer),
            "{\"path\":" + quoted(at) + ",\"size_bytes\":104857600,\"compressed\":false}");
  auto sent = sink_.events();
  // Exactly one event over both calls; the assertion also guards the indexing below.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "zuvor:compress-progress");
  // The payload is the bare size as a number, not an object around it.
  EXPECT_EQ(write_json(sent[0].payload), "104857600");
  // The file holds nothing but zero bytes, so there is no peak or gain to report: both are null
  // and the size is unchanged.
  EXPECT_EQ(
      text_of(run("repair_recording_audio_if_quiet", "filePath", at).answer),
      "{\"path\":" + quoted(at) + ",\"size_bytes\":104857600,\"repaired\":false,\"peak_dbfs\":null,\"gain_db\":null}");
}

TEST_F(FileCommandsTest, KeyframeTimesAreDecodedBeforeAnyFileIsOpened) {
  // With no times to extract the answer is an empty list, although the video does not exist. An
  // attempt to open it would have produced an error instead.
  EXPECT_EQ(
      text_of(call(dispatcher_, "extract_keyframes_at_times", R"({"videoPath":"/no/such/video.mp4","timesSecs":[]})")
                  .answer),
      "[]");
  // A string where the list belongs is reported as an argument error, not as a missing file, which
  // shows that decoding comes first.
  EXPECT_EQ(
      text_of(call(dispatcher_, "extract_keyframes_at_times", R"({"videoPath":"/no/such/video.mp4","timesSecs":"1"})")
                  .answer),
      "error:invalid args `timesSecs` for command `extract_keyframes_at_times`: invalid type: string \"1\", "
      "expected a sequence");
  // A chunk length of 0 is a case of its own: it gives no chunks and no error, even with a
  // duration of 65,000 ms. The minimum checked next applies to a length of 1.
  EXPECT_EQ(text_of(call(dispatcher_, "extract_audio_chunks_from_recording",
                         R"({"filePath":"/no/such/video.mp4","chunkDurationMs":0,"durationMs":65000})")
                        .answer),
            "[]");
  // A chunk length under a second is refused, whatever the file.
  EXPECT_EQ(text_of(call(dispatcher_, "extract_audio_chunks_from_recording",
                         R"({"filePath":"/no/such/video.mp4","chunkDurationMs":1,"durationMs":65000})")
                        .answer),
            "error:extract audio chunks: chunks of 1 ms are shorter than the shortest allowed, 1000 ms");
}

}  // namespace
}  // namespace zuvor::commands
