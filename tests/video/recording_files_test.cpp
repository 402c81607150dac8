// The recording file commands on a private data directory: sizes, reads and
// their limits, the recordings-folder containment, discarding with the
// breadcrumbs that name the file (never a running recording's), and the
// post-processing answers.
#include "video/recording_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_only/recorder.h"
#include "audio_only/wav.h"
#include "fake_audio_host.h"
#include "support/dirs.h"
#include "support/identity.h"
#include "support/test_env.h"
#include "video/active_recording.h"
#include "video/pending_breadcrumbs.h"
#include "video/records.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;

// The system's text for ENOENT with its number. The commands put their own prefix in front, so the
// tests below add "stat <path>: ", "stat: ", "audio file unavailable: " or "recordings dir
// unavailable: " to it.
constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// Keeps a copy of what was broadcast, in order, so a test can check that no event or exactly one
// was sent.
class Events : public shell::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(std::string(event), payload);
  }
  // ADD_FAILURE fails the test but lets it run on, so an event aimed at a single window shows up
  // next to the other results.
  void emit_to(std::string_view, std::string_view, const Json&) override { ADD_FAILURE() << "sent to one window"; }
  std::vector<std::pair<std::string, Json>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> sent_;
};

// The commands take no data directory, so the fixture points XDG_DATA_HOME into a temporary folder
// and they resolve to the same data_dir_ as SetUp does.
class RecordingFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = resolve_app_data_dir(identity::kIdentifier);
    ASSERT_TRUE(dir) << dir.error();
    data_dir_ = *dir;
    recordings_ = data_dir_ / kRecordingsFolder;
    fs::create_directories(recordings_);
    fs::create_directories(root() / "elsewhere");
  }
  // The active output is held outside the fixture; a test that ended early would otherwise make
  // the next one see a running recording.
  void TearDown() override { clear_active_recording_output(); }

  fs::path root() const { return home_.path(); }

  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // A file of `size` bytes that takes no disk space.
  static void sparse(const fs::path& path, std::uint64_t size) {
    write(path, "");
    fs::resize_file(path, size);
  }

  // Writes both breadcrumbs under their fixed names, replacing what was there and leaving the
  // pending folder alone. Both get the start time 1.
  void write_breadcrumbs(const fs::path& screen_output, const fs::path& audio_output) {
    write(data_dir_ / kRecordingStateFile, encode_persisted_state({screen_output.string(), 1, false, std::nullopt}));
    write(data_dir_ / audio_only::kAudioStateFile,
          audio_only::encode_persisted_audio_state({audio_output.string(), 1}));
  }
  // The file names the breadcrumbs of both kinds name: screen recordings
  // first, each kind the latest then the pending ones.
  std::vector<std::string> named_by_breadcrumbs() const {
    std::vector<std::string> named;
    for (const auto& crumb : breadcrumbs_of_kind(data_dir_, kRecordingStateFile))
      named.push_back(fs::path(decode_persisted_state(zuvor::testing::read_file(crumb).value())->path).filename());
    for (const auto& crumb : breadcrumbs_of_kind(data_dir_, audio_only::kAudioStateFile))
      named.push_back(fs::path(audio_only::decode_persisted_audio_state(zuvor::testing::read_file(crumb).value())->path)
                          .filename());
    return named;
  }
  bool screen_breadcrumb() const { return fs::exists(data_dir_ / kRecordingStateFile); }
  bool audio_breadcrumb() const { return fs::exists(data_dir_ / audio_only::kAudioStateFile); }

  // Declared before data_home_, whose initializer needs its path. Members are destroyed in
  // reverse, so the variable's scope ends before the folder goes.
  zuvor::testing::TempDir home_;
  zuvor::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  fs::path data_dir_;
  fs::path recordings_;
};

TEST_F(RecordingFilesTest, SizeAndWholeFileAnswers) {
  const fs::path file = recordings_ / "zuvor-1.mp4";
  write(file, "12345");
  fs::create_symlink(file, root() / "link.mp4");
  const std::string folder = recordings_.string();
  const std::string missing = (recordings_ / "missing.mp4").string();

  EXPECT_EQ(file_metadata(file.string()).value().size_bytes, 5u);
  // The link is followed: the answer is the 5 bytes of its target, not the length of the path
  // stored in the link.
  EXPECT_EQ(file_metadata((root() / "link.mp4").string()).value().size_bytes, 5u);
  EXPECT_EQ(file_metadata(folder).error(), folder + " is not a file");
  EXPECT_EQ(file_metadata(missing).error(), "stat " + missing + ": " + kNoSuchFile);
  EXPECT_EQ(write_json(to_json(FileMetadata{5})), R"({"size_bytes":5})");

  auto opened = fs_read_bytes(file.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size_bytes, 5u);
  EXPECT_EQ(zuvor::testing::read_fd(opened->fd.get()), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(fs_read_bytes(missing).error(), "stat " + missing + ": " + kNoSuchFile);
  EXPECT_EQ(fs_read_bytes(folder).error(), "read " + folder + ": Is a directory (os error 21)");
}

TEST_F(RecordingFilesTest, ReadLimitsLetAFileOfExactlyTheLimitThrough) {
  const fs::path general = root() / "elsewhere" / "big.bin";
  // The limit is 500 * 1024 * 1024 = 524288000 bytes and is inclusive: that size opens, one byte
  // more is refused with 524288001 in the text.
  sparse(general, kReadLimit_bytes);
  EXPECT_EQ(fs_read_bytes(general.string()).value().size_bytes, kReadLimit_bytes);
  sparse(general, kReadLimit_bytes + 1);
  EXPECT_EQ(fs_read_bytes(general.string()).error(),
            "file too large (524288001 bytes) \u2014 limit is 524288000 bytes");
  fs::remove(general);

  // This limit is 512 * 1024 * 1024 = 536870912 bytes, larger than the general one. The file has
  // to lie in the recordings folder, or the refusal would be about its place and not its size.
  const fs::path wav = recordings_ / "audio-1.wav";
  sparse(wav, kAudioOnlyReadLimit_bytes);
  EXPECT_EQ(read_audio_only_file_bytes(wav.string()).value().size_bytes, kAudioOnlyReadLimit_bytes);
  sparse(wav, kAudioOnlyReadLimit_bytes + 1);
  EXPECT_EQ(read_audio_only_file_bytes(wav.string()).error(),
            "Audio recording is too large to open (536870913 bytes). The desktop limit is 536870912 bytes.");
}

TEST_F(RecordingFilesTest, ReadsRefuseWhatIsNotARegularFile) {
  // A FIFO would block the open until a writer came; a device never ends.
  const fs::path fifo = root() / "elsewhere" / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Placed inside the recordings folder so that the containment rule is not what refuses it.
  const fs::path audio_fifo = recordings_ / "zuvor-audio-1.wav";
  ASSERT_EQ(::mkfifo(audio_fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    auto read = fs_read_bytes(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), "read " + path + ": not a regular file");
  }
  auto audio = read_audio_only_file_bytes(audio_fifo.string());
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "read audio file: not a regular file");
}

// Runs each path through both the read and the delete, which have to agree: an allowed path yields
// its bytes and then disappears, a refused one gives the same error text twice.
TEST_F(RecordingFilesTest, AudioOnlyCommandsActOnlyInsideTheRecordingsFolder) {
  const std::string outside(kOutsideRecordingsError);
  fs::create_directories(root() / "data" / "recordings-old");
  write(root() / "elsewhere" / "a.wav", "away");
  write(root() / "data" / "recordings-old" / "a.wav", "sibling");
  fs::create_symlink(root() / "elsewhere" / "a.wav", recordings_ / "link.wav");
  struct Case {
    const char* name;
    fs::path path;
    std::string error;  // empty: allowed
  };
  // Where a path ends up decides, not how it is spelled. From recordings_ the three `..` climb to
  // the identifier's folder, to data and to root(), so the fourth case arrives in elsewhere; the
  // second starts there and arrives inside.
  const Case cases[] = {
      {"inside", recordings_ / "a.wav", ""},
      {"through .. into the folder",
       root() / "elsewhere" / ".." / "data" / identity::kIdentifier / "recordings" / "a.wav", ""},
      {"another folder", root() / "elsewhere" / "a.wav", outside},
      {"through .. out of the folder", recordings_ / ".." / ".." / ".." / "elsewhere" / "a.wav", outside},
      {"a sibling whose name starts alike", root() / "data" / "recordings-old" / "a.wav", outside},
      {"a link inside that leads out", recordings_ / "link.wav", outside},
      {"missing", recordings_ / "gone.wav", std::string("audio file unavailable: ") + kNoSuchFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(recordings_ / "a.wav", "wave");
    auto read = read_audio_only_file_bytes(c.path.string());
    auto deleted = delete_audio_only_file(c.path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      // The file has been deleted by now. An open descriptor keeps an unlinked file's data, so the
      // bytes can still be read.
      EXPECT_EQ(zuvor::testing::read_fd(read->fd.get()), (std::vector<std::uint8_t>{'w', 'a', 'v', 'e'}));
      ASSERT_TRUE(deleted) << deleted.error();
      EXPECT_FALSE(fs::exists(recordings_ / "a.wav"));
    } else {
      EXPECT_EQ(read.error(), c.error);
      EXPECT_EQ(deleted.error(), c.error);
    }
  }
  EXPECT_TRUE(fs::exists(root() / "elsewhere" / "a.wav"));
  EXPECT_TRUE(fs::exists(root() / "data" / "recordings-old" / "a.wav"));

  // With the folder gone the file is missing too, yet the error speaks of the folder: it has to be
  // resolved first, as the containment check has nothing to compare with otherwise.
  fs::remove_all(recordings_);
  const std::string no_folder = "recordings dir unavailable: " + std::string(kNoSuchFile);
  EXPECT_EQ(read_audio_only_file_bytes((recordings_ / "a.wav").string()).error(), no_folder);
  EXPECT_EQ(delete_audio_only_file((recordings_ / "a.wav").string()).error(), no_folder);
}

TEST_F(RecordingFilesTest, DiscardDeletesTheFileAndOnlyTheBreadcrumbsThatNameIt) {
  const std::string outside(kDiscardOutsideRecordingsError);
  write(root() / "elsewhere" / "keep.mp4", "keep");
  // In the order of named_by_breadcrumbs: the latest screen recording, the pending one, then the
  // audio-only one. The comparison is sensitive to order.
  const std::vector<std::string> all = {"zuvor-2.mp4", "zuvor-1.mp4", "zuvor-audio-3.wav"};
  struct Case {
    const char* name;
    fs::path path;
    std::vector<std::string> named_after;  // the files breadcrumbs still name
    std::string error;                     // empty: discarded
  };
  // The folder `none` does not exist, so the system could not walk that path; its `..` has to be
  // resolved by text for zuvor-2.mp4's breadcrumb to be found. An absent file inside the folder is
  // a success, not an error.
  const Case cases[] = {
      {"the latest screen recording", recordings_ / "zuvor-2.mp4", {"zuvor-1.mp4", "zuvor-audio-3.wav"}, ""},
      {"one through a detour", recordings_ / "none" / ".." / "zuvor-2.mp4", {"zuvor-1.mp4", "zuvor-audio-3.wav"}, ""},
      {"a screen recording kept pending", recordings_ / "zuvor-1.mp4", {"zuvor-2.mp4", "zuvor-audio-3.wav"}, ""},
      {"an audio-only recording", recordings_ / "zuvor-audio-3.wav", {"zuvor-2.mp4", "zuvor-1.mp4"}, ""},
      {"a file no breadcrumb names", recordings_ / "zuvor-2.audio.m4a", all, ""},
      {"a file already gone", recordings_ / "zuvor-gone.mp4", all, ""},
      {"outside the folder", root() / "elsewhere" / "keep.mp4", all, outside},
      {"through .. out of the folder", recordings_ / ".." / ".." / ".." / "elsewhere" / "keep.mp4", all, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two screen recordings that crashed (the first kept pending by the
    // start of the second) and an audio-only one not yet handed off.
    for (const char* name : {"zuvor-1.mp4", "zuvor-2.mp4", "zuvor-2.audio.m4a", "zuvor-audio-3.wav"})
      write(recordings_ / name, "media");
    write_breadcrumbs(recordings_ / "zuvor-1.mp4", recordings_ / "zuvor-audio-3.wav");
    // Puts the first breadcrumb among the pending ones before the fixed name is written again,
    // which would lose it. The callback supplies the start time; here it is a plain 1 instead of
    // being decoded from the text.
    ASSERT_TRUE(keep_breadcrumb_pending(data_dir_, kRecordingStateFile, [](std::string_view) { return u128{1}; }));
    write(data_dir_ / kRecordingStateFile,
          encode_persisted_state({(recordings_ / "zuvor-2.mp4").string(), 2, false, std::nullopt}));

    auto discarded = discard_recording_file(c.path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(discarded) << discarded.error();
      EXPECT_FALSE(fs::exists(c.path));
    } else {
      EXPECT_EQ(discarded.error(), c.error);
    }
    EXPECT_EQ(named_by_breadcrumbs(), c.named_after);
    fs::remove_all(data_dir_ / kPendingBreadcrumbsFolder);
    fs::remove(data_dir_ / kRecordingStateFile);
    fs::remove(data_dir_ / audio_only::kAudioStateFile);
  }
  EXPECT_TRUE(fs::exists(root() / "elsewhere" / "keep.mp4"));
}

TEST_F(RecordingFilesTest, DiscardDuringAScreenRecordingKeepsItsBreadcrumb) {
  const fs::path running = recordings_ / "zuvor-2.mp4";
  write(running, "growing");
  write_breadcrumbs(running, recordings_ / "zuvor-audio-0.wav");
  set_active_recording_output(running);
  // Not even a discard of the running recording's own file takes it.
  ASSERT_TRUE(discard_recording_file(running.string()));
  EXPECT_TRUE(screen_breadcrumb());
  EXPECT_TRUE(audio_breadcrumb());

  clear_active_recording_output();
  // The same call now takes the breadcrumb. It succeeds whether or not the first discard removed
  // the file, since an absent file is no error.
  ASSERT_TRUE(discard_recording_file(running.string()));
  EXPECT_FALSE(screen_breadcrumb());
  EXPECT_TRUE(audio_breadcrumb());
}

TEST_F(RecordingFilesTest, DiscardDuringAnAudioOnlyRecordingKeepsItsBreadcrumb) {
  platform::audio::testing::FakeHost host;
  // One stereo 48 kHz input, also set as the default, is enough to record without sound hardware.
  // Its config is stored under the same "mic".
  host.inputs = {platform::audio::testing::FakeHost::input_device("mic")};
  host.default_input = host.inputs[0];
  host.input_configs["mic"] = {platform::audio::SampleFormat::i16, 48'000, 2};
  platform::audio::ScopedDefaultHost installed(host);
  RecordingAudioOptions microphone;
  microphone.microphone = true;
  ASSERT_TRUE(audio_only::start_audio_only_recording(microphone));
  ASSERT_TRUE(audio_breadcrumb());
  const std::string breadcrumb = zuvor::testing::read_file(data_dir_ / audio_only::kAudioStateFile).value();

  write(recordings_ / "zuvor-1.mp4", "old");
  ASSERT_TRUE(discard_recording_file((recordings_ / "zuvor-1.mp4").string()));
  EXPECT_FALSE(fs::exists(recordings_ / "zuvor-1.mp4"));
  EXPECT_EQ(zuvor::testing::read_file(data_dir_ / audio_only::kAudioStateFile), breadcrumb);

  // Stopped, the recording's breadcrumb waits for the discard of its file.
  auto stopped = audio_only::stop_audio_only_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  // The file went earlier, so this discard has nothing to delete. It shows that a stopped
  // recording's breadcrumb is matched by name and not swept up by another file's discard.
  ASSERT_TRUE(discard_recording_file((recordings_ / "zuvor-1.mp4").string()));
  ASSERT_TRUE(audio_breadcrumb());
  ASSERT_TRUE(discard_recording_file(stopped->path));
  EXPECT_FALSE(audio_breadcrumb());
}

TEST_F(RecordingFilesTest, CompressionAndRepairOnlyReportTheSize) {
  const fs::path below = recordings_ / "below.mp4";
  const fs::path at = recordings_ / "at.mp4";
  // 99 MiB is 103809024 bytes, the number in the repair answer; the threshold is 100 MiB,
  // 104857600 bytes.
  sparse(below, 99ull * 1024 * 1024);
  sparse(at, kCompressionThreshold_bytes);
  const std::string missing = (recordings_ / "missing.mp4").string();
  Events events;

  auto small = compress_recording_if_large(below.string(), events);
  ASSERT_TRUE(small) << small.error();
  EXPECT_FALSE(small->compressed);
  EXPECT_TRUE(events.sent().empty());
  // A size equal to the threshold counts as large: one progress event is sent, but the file stays
  // as it is and `compressed` is false.
  auto large = compress_recording_if_large(at.string(), events);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(write_json(to_json(*large)),
            R"({"path":")" + at.string() + R"(","size_bytes":104857600,"compressed":false})");
  ASSERT_EQ(events.sent().size(), 1u);
  EXPECT_EQ(events.sent()[0].first, "zuvor:compress-progress");
  EXPECT_EQ(events.sent()[0].second, Json(104'857'600));
  EXPECT_EQ(fs::file_size(at), kCompressionThreshold_bytes);
  EXPECT_EQ(compress_recording_if_large(missing, events).error(), std::string("stat: ") + kNoSuchFile);

  auto repair = repair_recording_audio_if_quiet(below.string());
  ASSERT_TRUE(repair) << repair.error();
  // Levels that were not set are written as null, since 0 dB would be a real value.
  EXPECT_EQ(write_json(to_json(*repair)),
            R"({"path":")" + below.string() +
                R"(","size_bytes":103809024,"repaired":false,"peak_dbfs":null,"gain_db":null})");
  EXPECT_EQ(repair_recording_audio_if_quiet(missing).error(), std::string("stat: ") + kNoSuchFile);
  // JSON has no infinity, so the gain is written as null; -3.5 has an exact binary form and keeps
  // its digits.
  AudioRepairResult levels{"p", 1, true, -3.5f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(write_json(to_json(levels)),
            R"({"path":"p","size_bytes":1,"repaired":true,"peak_dbfs":-3.5,"gain_db":null})");
}

}  // namespace
}  // namespace zuvor::video
