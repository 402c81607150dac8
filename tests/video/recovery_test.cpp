/*
 * Exercises the recovery of recordings left behind by a crash, from a breadcrumb on disk to the
 * answer the page gets. The fixture's tests script the repair and check the answer, the files left
 * on disk and the telemetry together. The task tests replace the video and audio steps to see how
 * overlapping requests share one run and how a throw is passed on. The last test uses the real
 * steps on a truncated MP4. The active recording and the count of saves are process-wide, so the
 * tests set them through scope guards.
 */
#include "video/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mp4_test_files.h"
#include "telemetry/telemetry_recorder.h"
#include "video/active_recording.h"
#include "video/pending_breadcrumbs.h"

namespace zuvor::video {
namespace {

using namespace testing;
using telemetry::Level;
using zuvor::testing::ReportKind;
using zuvor::testing::TelemetryRecorder;
namespace fs = std::filesystem;

constexpr u128 kStartedAt = 1'700'000'000'000;

std::string describe(const RecoveredRecording& recording) { return write_json(to_json(recording)); }

std::string describe(const std::optional<RecoveredRecording>& recording) {
  return recording ? write_json(to_json(*recording)) : "none";
}

std::string describe(const RecoveryOutcome& outcome) {
  return outcome ? describe(*outcome) : "error: " + outcome.error();
}

// Moves the file's own timestamp back, since the pruning goes by last write time.
void set_mtime_days_ago(const fs::path& path, int days) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::days(days));
}

// A recording that runs, or is being saved, for the length of a scope.
class ActiveRecording {
 public:
  // The active path is one process-wide value, so two of these cannot overlap: the inner
  // destructor would clear the outer one's path. The destructor also runs when an ASSERT leaves
  // the test early.
  explicit ActiveRecording(const fs::path& path) { set_active_recording_output(path); }
  ~ActiveRecording() { clear_active_recording_output(); }
};

// A counter, not a flag, so overlapping saves keep it above zero until the last one ends.
class SaveInFlight {
 public:
  SaveInFlight() { ++saves_in_flight; }
  ~SaveInFlight() { --saves_in_flight; }
};

// A data directory in which one screen recording was cut short. SetUp prepares the state but
// writes neither the breadcrumb nor the MP4, so a test chooses which of them exist.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir() / "recordings");
    state_ = {path_text(orphan()), kStartedAt, true, "share-42"};
  }

  const fs::path& dir() const { return dir_.path(); }
  fs::path orphan() const { return dir() / "recordings" / "zuvor-1700000000000.mp4"; }
  fs::path breadcrumb() const { return dir() / "recording-state.json"; }
  fs::path notice_file() const { return dir() / "recording-unrecoverable.json"; }
  fs::path unrecoverable() const { return dir() / "recordings" / "unrecoverable"; }

  void write_breadcrumb() const {
    std::string bytes = encode_persisted_state(state_);
    write_file(breadcrumb(), Bytes(bytes.begin(), bytes.end()));
  }
  void write_orphan(std::size_t size) const { write_file(orphan(), Bytes(size, 0x5A)); }

  // A repair that answers `repair_result_` and counts its calls.
  OrphanRepair repair() {
    // Reads repair_result_ when called, so a test can change it up to the recovery. The closure
    // points into the fixture and must not outlive it.
    return [this](const fs::path& path) {
      ++repairs_;
      EXPECT_EQ(path, orphan());
      return repair_result_;
    };
  }

  RecoveredRecording expected(std::uint64_t size) const { return {state_.path, size, kStartedAt, true, "share-42"}; }

  TempDir dir_;
  TelemetryRecorder telemetry_;
  PersistedState state_;
  // Differs from the sizes the tests give the orphan, which shows that an answered size came from
  // the repair.
  Result<std::uint64_t> repair_result_ = 123'456;
  int repairs_ = 0;
};

// Recovery starts from breadcrumbs and does not search the folder, so a file without one stays
// where it is, unrepaired.
TEST_F(Recovery, WithoutABreadcrumbNothingHappens) {
  write_orphan(5000);
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");
  EXPECT_EQ(repairs_, 0);
  EXPECT_TRUE(fs::exists(orphan()));
  EXPECT_TRUE(telemetry_.reports().empty());
}

TEST_F(Recovery, DiscardsABreadcrumbThatCannotBeParsed) {
  const char* bad[] = {"{", R"({"path":"x","started_at_ms":1})", R"({"path":"x","started_at_ms":1,"with_audio":1})",
                       "[\"x\",1]"};
  for (const char* text : bad) {
    telemetry_.clear();
    write_file(breadcrumb(), Bytes(text, text + std::strlen(text)));
    EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none") << text;
    EXPECT_FALSE(fs::exists(breadcrumb())) << text;
    auto crumbs = telemetry_.reports(ReportKind::breadcrumb);
    ASSERT_EQ(crumbs.size(), 1u) << text;
    EXPECT_EQ(crumbs[0].tag, "windows_recover_state_parse");
    EXPECT_EQ(crumbs[0].level, Level::warning);
    EXPECT_TRUE(crumbs[0].message.starts_with("recovery breadcrumb corrupt, discarding: ")) << crumbs[0].message;
  }
  EXPECT_EQ(repairs_, 0);
}

TEST_F(Recovery, DiscardsABreadcrumbThatCannotBeRead) {
  fs::create_directory(breadcrumb());  // exists, but reading it fails
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");
  auto crumbs = telemetry_.reports(ReportKind::breadcrumb);
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].tag, "windows_recover_state_read");
  EXPECT_EQ(crumbs[0].level, Level::warning);
  EXPECT_EQ(crumbs[0].message, "recovery breadcrumb unreadable, discarding: Is a directory");
}

TEST_F(Recovery, DropsABreadcrumbWhoseFileIsMissingOrTooSmall) {
  write_breadcrumb();
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");
  EXPECT_FALSE(fs::exists(breadcrumb()));

  // 4095 bytes cannot hold a fragment: the file goes with its breadcrumb.
  write_breadcrumb();
  write_orphan(4095);
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");
  EXPECT_FALSE(fs::exists(breadcrumb()));
  EXPECT_FALSE(fs::exists(orphan()));
  EXPECT_EQ(repairs_, 0);
  // Both drops are silent: a missing file or one of 4095 bytes is no failure worth a report.
  EXPECT_TRUE(telemetry_.reports().empty());

  // 4096 bytes are worth a repair.
  write_breadcrumb();
  write_orphan(4096);
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), describe(expected(123'456)));
  EXPECT_EQ(repairs_, 1);
}

TEST_F(Recovery, AnswersARepairedRecordingAndKeepsItsBreadcrumb) {
  write_breadcrumb();
  write_orphan(5000);
  // The breadcrumb outlives a successful repair, so asking again gives the same recording; the
  // second request reports it again, hence the two reports below.
  for (int request = 0; request < 2; ++request) {
    EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), describe(expected(123'456)));
    EXPECT_TRUE(fs::exists(breadcrumb()));
  }
  auto failures = telemetry_.failures("windows_orphan_recovered");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].level, Level::info);
  EXPECT_EQ(failures[0].message, "recovered fragmented Windows orphan (size_bytes=123456)");
}

TEST_F(Recovery, OffersTheBreadcrumbsKeptPendingOneAfterAnother) {
  // Four recordings that crashed, each kept pending by the next one's start,
  // the latest still under the fixed name. The second left no file.
  auto file = [&](int n) { return dir() / "recordings" / ("zuvor-" + std::to_string(n) + ".mp4"); };
  auto state = [&](int n) { return PersistedState{path_text(file(n)), static_cast<u128>(n), false, std::nullopt}; };
  // Leaves 9, 10 and 11 pending and 12 under the fixed name. The numbers go from one digit to two:
  // sorted as text, 10 and 11 would come before 9, and the oldest would not be the first of the
  // pending ones offered.
  for (int n : {9, 10, 11, 12}) {
    if (n != 10) write_file(file(n), Bytes(5000, 0x5A));
    const std::string bytes = encode_persisted_state(state(n));
    write_file(breadcrumb(), Bytes(bytes.begin(), bytes.end()));
    if (n == 12) break;
    ASSERT_TRUE(keep_breadcrumb_pending(dir(), kRecordingStateFile, [](std::string_view text) -> std::optional<u128> {
      return decode_persisted_state(text).value().started_at_ms;
    }));
  }
  const fs::path pending = dir() / "pending-recordings";
  const std::string kept = encode_persisted_state(state(9));
  EXPECT_EQ(read_file(pending / "recording-state-9.json"), Bytes(kept.begin(), kept.end())) << "kept as it was";

  std::vector<fs::path> repaired;
  // Records what it was asked to repair, so the end of the test can prove that file 12 was left
  // alone while it was active.
  const OrphanRepair repair = [&](const fs::path& path) -> Result<std::uint64_t> {
    repaired.push_back(path);
    return fs::file_size(path);
  };
  auto offered = [&] {
    auto recovered = recover_video_breadcrumb(dir(), repair);
    return recovered ? fs::path(recovered->path).filename().string() : "none";
  };
  EXPECT_EQ(offered(), "zuvor-12.mp4") << "the latest first";
  {
    // Under the fixed name the recording that runs: passed over, not touched.
    ActiveRecording running(file(12));
    EXPECT_EQ(offered(), "zuvor-9.mp4") << "then the oldest kept";
  }
  fs::remove(breadcrumb());  // the page discarded the latest
  EXPECT_EQ(offered(), "zuvor-9.mp4") << "offered until it is discarded";
  fs::remove(pending / "recording-state-9.json");
  // Breadcrumb 10 points to a file that was never written. It is deleted during this request and
  // the search goes on to 11, so an empty entry does not cost the page an answer.
  EXPECT_EQ(offered(), "zuvor-11.mp4") << "the one without a file goes on the way";
  EXPECT_FALSE(fs::exists(pending / "recording-state-10.json"));
  EXPECT_TRUE(fs::exists(pending / "recording-state-11.json"));
  fs::remove(pending / "recording-state-11.json");
  EXPECT_EQ(offered(), "none");
  EXPECT_EQ(std::ranges::count(repaired, file(12)), 1) << "never while it ran";
}

TEST_F(Recovery, MovesAnUnplayableRecordingAsideWithANotice) {
  write_breadcrumb();
  write_orphan(5000);
  // The scripted repair now fails, which means there is nothing playable; the answer is then
  // "none", and the notice file carries the news.
  repair_result_ = fail("no complete fragment");
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");

  const fs::path preserved = unrecoverable() / "zuvor-1700000000000.mp4";
  EXPECT_FALSE(fs::exists(orphan()));
  EXPECT_EQ(fs::file_size(preserved), 5000u);
  EXPECT_FALSE(fs::exists(breadcrumb()));
  EXPECT_TRUE(telemetry_.has_breadcrumb("windows_orphan_unplayable", Level::warning));
  EXPECT_EQ(telemetry_.reports(ReportKind::breadcrumb).at(0).message, "orphan not recoverable: no complete fragment");
  auto failures = telemetry_.failures("windows_orphan_unrecoverable");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, Level::warning);
  // The size is that of the file as found, 5000 bytes. Two reports come from one recovery: a
  // breadcrumb with the repair's reason and a failure with the outcome.
  EXPECT_EQ(failures[0].message,
            "preserved unrecoverable Windows MP4 orphan (no playable fragment; size_bytes=5000, pruned=0)");

  const Bytes notice = read_file(notice_file());
  EXPECT_EQ(std::string(notice.begin(), notice.end()),
            R"({"path":")" + path_text(preserved) + R"(","started_at_ms":1700000000000,"draft_share_id":"share-42"})");
  // Taking the notice also deletes its file, so it is handed out once; the second take finds
  // nothing. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(take_unrecoverable_notice(dir()),
            (UnrecoverableRecordingNotice{path_text(preserved), kStartedAt, "share-42"}));
  EXPECT_FALSE(fs::exists(notice_file()));
  EXPECT_EQ(take_unrecoverable_notice(dir()), std::nullopt);
}

TEST_F(Recovery, PreservingReplacesANamesakeAndPrunesByAge) {
  fs::create_directories(unrecoverable());
  write_file(unrecoverable() / "zuvor-1700000000000.mp4", Bytes(10, 1));
  write_file(unrecoverable() / "old.mp4", Bytes(10, 1));
  write_file(unrecoverable() / "recent.mp4", Bytes(10, 1));
  // 15 and 13 days lie on either side of the 14-day limit, so one file is pruned and the other
  // kept. The replaced namesake is not counted: pruned=1.
  set_mtime_days_ago(unrecoverable() / "old.mp4", 15);
  set_mtime_days_ago(unrecoverable() / "recent.mp4", 13);
  write_orphan(5000);

  ASSERT_TRUE(preserve_unrecoverable_orphan(dir(), orphan(), 5000, kStartedAt, std::nullopt));
  EXPECT_EQ(fs::file_size(unrecoverable() / "zuvor-1700000000000.mp4"), 5000u);
  EXPECT_FALSE(fs::exists(unrecoverable() / "old.mp4"));
  EXPECT_TRUE(fs::exists(unrecoverable() / "recent.mp4"));
  EXPECT_EQ(telemetry_.failures("windows_orphan_unrecoverable").at(0).message,
            "preserved unrecoverable Windows MP4 orphan (no playable fragment; size_bytes=5000, pruned=1)");

  // An orphan last written more than 14 days ago goes in its own prune; its
  // notice is still written.
  write_orphan(6000);
  // Moving the file keeps its last write time, so the orphan arrives 20 days old. The timestamp
  // has to be set after the write, which would reset it.
  set_mtime_days_ago(orphan(), 20);
  ASSERT_TRUE(preserve_unrecoverable_orphan(dir(), orphan(), 6000, kStartedAt, std::nullopt));
  EXPECT_FALSE(fs::exists(unrecoverable() / "zuvor-1700000000000.mp4"));
  EXPECT_EQ(telemetry_.failures("windows_orphan_unrecoverable").at(1).message,
            "preserved unrecoverable Windows MP4 orphan (no playable fragment; size_bytes=6000, pruned=1)");
  auto notice = take_unrecoverable_notice(dir());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->draft_share_id, std::nullopt);
}

TEST_F(Recovery, PreservationFailuresAreNamed) {
  // Three stages fail in turn: a path without a file name, a source that does not exist, and a
  // target that cannot be replaced because it is a folder. Each has its own text.
  EXPECT_EQ(preserve_unrecoverable_orphan(dir(), "/", 1, kStartedAt, std::nullopt),
            Status(fail("orphan MP4 has no filename")));
  auto missing = preserve_unrecoverable_orphan(dir(), orphan(), 1, kStartedAt, std::nullopt);
  EXPECT_EQ(missing, Status(fail("preserve unrecoverable orphan: No such file or directory")));
  fs::create_directories(unrecoverable() / "zuvor-1700000000000.mp4");  // a namesake that is a folder
  write_orphan(10);
  auto namesake = preserve_unrecoverable_orphan(dir(), orphan(), 10, kStartedAt, std::nullopt);
  ASSERT_FALSE(namesake);
  EXPECT_TRUE(namesake.error().starts_with("replace unrecoverable orphan: ")) << namesake.error();
  EXPECT_FALSE(fs::exists(notice_file()));
}

TEST_F(Recovery, AnswersTheFileInPlaceWhenItCannotBeMovedAside) {
  write_breadcrumb();
  write_orphan(5000);
  // With a plain file under the folder's name the move cannot begin. The recording is then
  // answered where it lies, with its 5000 bytes on disk, and keeps its breadcrumb, so it is not
  // lost although the repair failed.
  write_file(unrecoverable(), Bytes(1, 0));  // a file where the folder should be
  repair_result_ = fail("no complete fragment");
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), describe(expected(5000)));
  EXPECT_TRUE(fs::exists(orphan()));
  EXPECT_TRUE(fs::exists(breadcrumb()));
  auto failures = telemetry_.failures("windows_orphan_preserve_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, Level::error);
  EXPECT_TRUE(failures[0].message.starts_with(
      "failed to preserve unrecoverable orphan, surfacing in place: create unrecoverable recordings dir: "))
      << failures[0].message;
}

TEST_F(Recovery, NoticeWriteFailureGoesToTelemetry) {
  // The folder `gone` does not exist, so creating the file fails. The test checks the fixed ends
  // of the message and leaves the part between them open.
  persist_unrecoverable_notice(dir() / "gone", "p", 1, std::nullopt);
  auto failures = telemetry_.failures("unrecoverable_recording_notice_write_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, Level::error);
  const std::string& message = failures[0].message;
  EXPECT_TRUE(message.starts_with("failed to persist unrecoverable-recording notice: create ")) << message;
  EXPECT_TRUE(message.ends_with(": No such file or directory")) << message;
}

TEST_F(Recovery, ANoticeThatDoesNotParseIsDroppedOnce) {
  write_file(notice_file(), Bytes{'{', 'x'});
  EXPECT_EQ(take_unrecoverable_notice(dir()), std::nullopt);
  EXPECT_FALSE(fs::exists(notice_file()));
  EXPECT_TRUE(telemetry_.reports().empty());
}

TEST(UnrecoverableNotice, ReadsObjectAndArrayForms) {
  // 2^100 + 7 needs 101 bits. A double would round the 7 away, so a reader that went through
  // floating point would be caught.
  const u128 wide = (u128{1} << 100) + 7;
  struct Case {
    const char* text;
    Result<UnrecoverableRecordingNotice> expected;
  };
  // An object may leave draft_share_id out, while an array must have three elements, with null for
  // no share. Unknown keys are ignored even when repeated; a known key given twice is an error.
  const Case cases[] = {
      {R"({"path":"/r/u/a.mp4","started_at_ms":5,"draft_share_id":"s"})",
       UnrecoverableRecordingNotice{"/r/u/a.mp4", 5, "s"}},
      {R"( {"path":"a","started_at_ms":5,"draft_share_id":null} )", UnrecoverableRecordingNotice{"a", 5, std::nullopt}},
      {R"({"started_at_ms":5,"path":"a","other":[1],"other":2})", UnrecoverableRecordingNotice{"a", 5, std::nullopt}},
      {R"(["a",5,"s"])", UnrecoverableRecordingNotice{"a", 5, "s"}},
      {R"(["a",5,null])", UnrecoverableRecordingNotice{"a", 5, std::nullopt}},
      {R"({"path":"a","started_at_ms":1267650600228229401496703205383})",
       UnrecoverableRecordingNotice{"a", wide, std::nullopt}},
      {R"({"path":"a","path":"b","started_at_ms":5})", fail("duplicate field `path`")},
      {R"({"started_at_ms":5})", fail("missing field `path`")},
      {R"({"path":"a"})", fail("missing field `started_at_ms`")},
      {R"(["a",5])", fail("invalid length 2, expected 3 elements")},
      {R"(["a",5,null,1])", fail("invalid length 4, expected 3 elements")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_unrecoverable_notice(c.text), c.expected) << c.text;
  }
  for (const char* bad : {R"({"path":"a","started_at_ms":-1})", R"({"path":1,"started_at_ms":1})",
                          R"({"path":"a","started_at_ms":1,"draft_share_id":3})", R"({"path":"a","started_at_ms":1} x)",
                          "\"a\"", "null"}) {
    EXPECT_FALSE(decode_unrecoverable_notice(bad)) << bad;
  }
  const UnrecoverableRecordingNotice notice{"a\\b", wide, std::nullopt};
  const std::string bytes = encode_unrecoverable_notice(notice);
  EXPECT_EQ(bytes, R"({"path":"a\\b","started_at_ms":1267650600228229401496703205383,"draft_share_id":null})");
  EXPECT_EQ(decode_unrecoverable_notice(bytes), notice);
}

// ---- The task ---------------------------------------------------------------

// Steps that count their runs; the video step can be held until released.
struct ScriptedRun {
  std::optional<RecoveredRecording> video_answer;
  std::optional<RecoveredRecording> audio_answer;
  bool hold = false;
  bool throw_in_video = false;
  // Atomic because the steps may count on another thread than the one that reads the result.
  std::atomic<int> video_runs = 0;
  std::atomic<int> audio_runs = 0;
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by `mutex` and are not reset, so once released, later runs pass
  // straight through even with `hold` still set.
  bool started = false;
  bool released = false;

  RecoverySteps steps() {
    return {
        .video =
            [this](const fs::path&) {
              ++video_runs;
              if (hold) {
                std::unique_lock lock(mutex);
                started = true;
                changed.notify_all();
                // The wait gives the mutex up, so wait_started and release can take it. The
                // predicate covers spurious wake-ups and a release that came first.
                changed.wait(lock, [&] { return released; });
              }
              // Thrown after the hold, so other requests have had time to join the run that fails.
              if (throw_in_video) throw std::runtime_error("boom");
              return video_answer;
            },
        .audio =
            [this](const fs::path&) {
              ++audio_runs;
              return audio_answer;
            },
    };
  }
  void wait_started() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

RecoveredRecording recording(const char* path) { return {path, 10, 5, false, std::nullopt}; }

TEST(RecoveryTask, AScreenRecordingHidesThePendingAudioOne) {
  TempDir dir;
  ScriptedRun run;
  run.video_answer = recording("screen.mp4");
  run.audio_answer = recording("audio.wav");
  EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), describe(run.video_answer));
  EXPECT_EQ(run.audio_runs, 0);
  run.video_answer.reset();
  EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), describe(run.audio_answer));
  EXPECT_EQ(run.audio_runs, 1);
  // The directory has to exist to be resolved to its canonical form; a missing one gives an error,
  // not "none".
  EXPECT_EQ(describe(recover_recordings_task(dir.path() / "missing", run.steps())),
            "error: canonical recovery directory: No such file or directory");
}

TEST(RecoveryTask, OverlappingRequestsForOneDirectoryRunOnce) {
  TempDir dir;
  ScriptedRun run;
  run.hold = true;
  run.video_answer = recording("screen.mp4");
  std::optional<RecoveryOutcome> first, second;
  std::thread runner([&] { first = recover_recordings_task(dir.path(), run.steps()); });
  // The runner must be inside its step before the waiter starts; otherwise the waiter could become
  // the one that runs.
  run.wait_started();
  // The same directory under another spelling joins the run.
  std::thread waiter([&] { second = recover_recordings_task(dir.path() / "." / "", run.steps()); });
  while (recovery_requests_in_progress(dir.path()) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Released once two requests are counted. Earlier, the run could end before the second request
  // joined, and video_runs would be 2.
  run.release();
  runner.join();
  waiter.join();
  EXPECT_EQ(run.video_runs, 1);
  EXPECT_EQ(describe(*first), describe(run.video_answer));
  EXPECT_EQ(describe(*second), describe(run.video_answer));
  EXPECT_EQ(recovery_requests_in_progress(dir.path()), 0u);

  // A later request runs again.
  EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), describe(run.video_answer));
  EXPECT_EQ(run.video_runs, 2);
}

TEST(RecoveryTask, AThrowingStepReachesTheWaitersAsAPanic) {
  TempDir dir;
  ScriptedRun run;
  run.hold = true;
  run.throw_in_video = true;
  bool runner_threw = false;
  std::optional<RecoveryOutcome> waited;
  std::thread runner([&] {
    // An exception that leaves a thread's function calls std::terminate, so the throw is caught
    // here and passed on as a flag.
    try {
      recover_recordings_task(dir.path(), run.steps());
    } catch (const std::runtime_error&) {
      runner_threw = true;
    }
  });
  run.wait_started();
  std::thread waiter([&] { waited = recover_recordings_task(dir.path(), run.steps()); });
  while (recovery_requests_in_progress(dir.path()) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.release();
  runner.join();
  waiter.join();
  EXPECT_TRUE(runner_threw);
  // The exception goes to the request that ran the step; the one that waited gets an error value
  // instead.
  EXPECT_EQ(describe(*waited), "error: recording recovery task panicked");
  // Both threads are joined, so the plain flags can be changed. The next request succeeds, which
  // shows that the failed run left no entry that blocks the directory. It reads "none" because
  // neither answer was set.
  run.throw_in_video = false;
  run.hold = false;
  EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), "none");
}

// ---- A running recording is never touched ------------------------------------

TEST(RecoveryTask, AnswersNothingWhileARecordingRunsOrIsSaved) {
  TempDir dir;
  ScriptedRun run;
  run.video_answer = recording("screen.mp4");
  run.audio_answer = recording("audio.wav");
  {
    ActiveRecording active(dir.path() / "recordings" / "zuvor-2.mp4");
    EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), "none");
  }
  {
    SaveInFlight saving;
    EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), "none");
  }
  EXPECT_EQ(run.video_runs + run.audio_runs, 0);
  EXPECT_EQ(describe(recover_recordings_task(dir.path(), run.steps())), describe(run.video_answer));
}

TEST_F(Recovery, LeavesTheRunningRecordingsBreadcrumbAndFileAlone) {
  write_breadcrumb();
  write_orphan(5000);
  // The extra `.` makes the active path differ as text from the one in the breadcrumb; they must
  // still be taken as the same file.
  ActiveRecording active(dir() / "recordings" / "." / "zuvor-1700000000000.mp4");
  EXPECT_EQ(describe(recover_video_breadcrumb(dir(), repair())), "none");
  EXPECT_EQ(repairs_, 0);
  EXPECT_TRUE(fs::exists(breadcrumb()));
  EXPECT_EQ(fs::file_size(orphan()), 5000u);
  EXPECT_TRUE(telemetry_.reports().empty());
}

// ---- End to end ----------------------------------------------------------------

TEST_F(Recovery, RepairsARealRecordingCutByACrash) {
  EXPECT_EQ(describe(recover_recordings_task(dir())), "none");  // nothing left behind

  const fs::path recording = dir() / "full.mp4";
  ASSERT_TRUE(make_fragmented_recording(recording, 3));
  const Bytes bytes = read_file(recording);
  // Keeps nine tenths of the bytes, as a crash would leave a file without its end. The cast gives
  // the signed offset that iterator arithmetic expects.
  write_file(orphan(), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 9 / 10)));
  write_breadcrumb();

  auto outcome = recover_recordings_task(dir());
  ASSERT_TRUE(outcome && *outcome) << describe(outcome);
  EXPECT_EQ(describe(*outcome), describe(expected(fs::file_size(orphan()))));
  EXPECT_GT(ffprobe_decoded_duration(orphan()), 1.5);
  EXPECT_TRUE(fs::exists(breadcrumb()));
  EXPECT_TRUE(telemetry_.reported_once("windows_orphan_recovered"));

  // A recording cut before its first fragment is moved aside.
  write_file(orphan(), Bytes(bytes.begin(), bytes.begin() + 5000));
  // 5000 bytes is above the 4096-byte floor, so the file reaches the repair and is preserved
  // instead of deleted. The breadcrumb from the first half is still in place.
  EXPECT_EQ(describe(recover_recordings_task(dir())), "none");
  EXPECT_TRUE(fs::exists(unrecoverable() / orphan().filename()));
  EXPECT_FALSE(fs::exists(breadcrumb()));
  EXPECT_TRUE(take_unrecoverable_notice(dir()));
}

}  // namespace
}  // namespace zuvor::video
