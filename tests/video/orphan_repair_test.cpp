/*
 * Checks how a recording left unfinished is made usable again, first on hand-built box files and
 * then on real ffmpeg output. As the tests expect it, a fragmented file is cut after its last
 * complete fragment and then remuxed, and the decode probe is asked only when the remux fails. A
 * progressive file needs no more than a nonzero duration, and other files are refused unchanged.
 * The scripted tests replace the media steps and look at the calls, the file and the telemetry.
 * The real ones share one recording per suite, work on copies of it and let ffprobe judge the
 * result.
 */
#include "video/orphan_repair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "mp4_test_files.h"
#include "telemetry/telemetry_recorder.h"
#include "video/fmp4.h"
#include "video/fmp4_writer.h"

namespace zuvor::video {
namespace {

using namespace testing;
using telemetry::Level;
using zuvor::testing::TelemetryRecorder;

// Media steps that answer what the test says and remember their calls.
struct ScriptedSteps {
  // The scripted remux leaves the file alone, and 777 matches no file size used here, so a result
  // of 777 can only have come from this step.
  Result<std::uint64_t> remux = 777;
  Result<std::uint64_t> duration = 10'000'000;
  Status decodable = {};
  std::vector<std::string> calls;

  // The lambdas hold `this` and read the answers when called, so this object must stay in place
  // for as long as the returned steps are used.
  OrphanMediaSteps steps() {
    return {
        .remux =
            [this](const std::filesystem::path&) {
              calls.push_back("remux");
              return remux;
            },
        .probe_duration =
            [this](const std::filesystem::path&) {
              calls.push_back("duration");
              return duration;
            },
        .probe_decodable =
            [this](const std::filesystem::path&) {
              calls.push_back("decode");
              return decodable;
            },
    };
  }
};

// "size N" or "error: text", so that a failed comparison reads well.
std::string outcome(const Result<std::uint64_t>& result) {
  return result ? "size " + std::to_string(*result) : "error: " + result.error();
}

// Every box is its payload plus an 8-byte header: 16 + 8 and 600 + 8 here, 100 + 8 and 200 + 8
// below. Three fragments therefore end at 632 + 3 * 316 = 1580.
constexpr std::uint64_t kHead_bytes = 24 + 608;   // ftyp and moov of fragmented_file()
constexpr std::uint64_t kPair_bytes = 108 + 208;  // one moof + mdat

// 1580 bytes of whole boxes and then 48 stray ones, 1628 in all; a repair has to bring the file
// back to 1580.
Bytes three_fragments_and_partial_moof() {
  Bytes bytes = fragmented_file(3);
  auto partial = raw_box(108, "moof", 40);  // 48 of its 108 bytes
  bytes.insert(bytes.end(), partial.begin(), partial.end());
  return bytes;
}

// Each test gets its own directory, telemetry and scripted answers, so call lists and breadcrumbs
// start empty.
class OrphanRepair : public ::testing::Test {
 protected:
  std::filesystem::path orphan() const { return dir_.path() / "zuvor-1700000000000.mp4"; }
  std::uint64_t orphan_size() const { return std::filesystem::file_size(orphan()); }

  TempDir dir_;
  TelemetryRecorder telemetry_;
  ScriptedSteps scripted_;
};

TEST_F(OrphanRepair, CutsAPartialLastFragmentAndRemuxes) {
  write_file(orphan(), three_fragments_and_partial_moof());
  auto size = recover_orphan_mp4(orphan(), scripted_.steps());
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, 777u);
  // Since the scripted remux writes nothing, this size shows the cut made by the repair itself
  // before the remux.
  EXPECT_EQ(orphan_size(), kHead_bytes + 3 * kPair_bytes);
  // A remux that succeeds is taken at its word: neither probe runs after it.
  EXPECT_EQ(scripted_.calls, std::vector<std::string>{"remux"});
  auto crumbs = telemetry_.reports(zuvor::testing::ReportKind::breadcrumb);
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].tag, "windows_fmp4_orphan_fragments");
  EXPECT_EQ(crumbs[0].level, Level::info);
  EXPECT_EQ(crumbs[0].message, "orphan has 3 complete fragments; dropped 48 trailing bytes");
}

// The boundary case: the last mdat ends exactly at the end of the file, so the cut must remove
// nothing, yet the breadcrumb is still reported with 0 bytes.
TEST_F(OrphanRepair, LeavesAFileThatEndsAtItsLastFragmentUncut) {
  write_file(orphan(), fragmented_file(2));
  ASSERT_TRUE(recover_orphan_mp4(orphan(), scripted_.steps()));
  EXPECT_EQ(orphan_size(), kHead_bytes + 2 * kPair_bytes);
  auto crumbs = telemetry_.reports(zuvor::testing::ReportKind::breadcrumb);
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].message, "orphan has 2 complete fragments; dropped 0 trailing bytes");
}

TEST_F(OrphanRepair, KeepsTheCutFragmentedFileWhenOnlyTheRemuxFails) {
  write_file(orphan(), three_fragments_and_partial_moof());
  scripted_.remux = fail("WriteSample remux: Invalid argument (0xFFFFFFEA)");
  auto size = recover_orphan_mp4(orphan(), scripted_.steps());
  ASSERT_TRUE(size) << size.error();
  // The answer is now the size of the cut file, 1580, and not a figure from the remux.
  EXPECT_EQ(*size, kHead_bytes + 3 * kPair_bytes);
  EXPECT_EQ(orphan_size(), *size);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(scripted_.calls, (std::vector<std::string>{"remux", "decode"}));
  auto failures = telemetry_.failures("windows_fmp4_orphan_remux_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, Level::warning);
  EXPECT_EQ(failures[0].message,
            "orphan remux failed, probing fragmented file: WriteSample remux: Invalid argument (0xFFFFFFEA)");
}

TEST_F(OrphanRepair, NamesBothFailuresWhenNothingDecodes) {
  write_file(orphan(), three_fragments_and_partial_moof());
  scripted_.remux = fail("source had no samples");
  scripted_.decodable = fail("no decodable video sample");
  auto size = recover_orphan_mp4(orphan(), scripted_.steps());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(),
            "remux failed (source had no samples) and fragmented file undecodable (no decodable video sample)");
  EXPECT_EQ(orphan_size(), kHead_bytes + 3 * kPair_bytes);  // the cut stays
}

// The file is 24 + 608 + 5008 = 5640 bytes with no moof, so it counts as progressive. A duration
// of zero and a failed probe are separate refusals with their own texts.
TEST_F(OrphanRepair, AcceptsAProgressiveFileUnchangedOnlyWithADuration) {
  const Bytes progressive = concat({box("ftyp", 16), box("moov", 600), box("mdat", 5000)});
  struct Case {
    Result<std::uint64_t> duration;
    Result<std::uint64_t> expected;
  };
  const Case cases[] = {
      {10'000'000, progressive.size()},
      {0, fail("progressive file has zero duration")},
      {fail("MF_PD_DURATION: Invalid data found when processing input (0xBEBBB1B7)"),
       fail("progressive probe: MF_PD_DURATION: Invalid data found when processing input (0xBEBBB1B7)")},
  };
  for (const auto& c : cases) {
    write_file(orphan(), progressive);
    scripted_.duration = c.duration;
    // The scripted steps are shared by all cases, so without this the second case would see two
    // calls.
    scripted_.calls.clear();
    EXPECT_EQ(outcome(recover_orphan_mp4(orphan(), scripted_.steps())), outcome(c.expected));
    EXPECT_EQ(read_file(orphan()), progressive);
    EXPECT_EQ(scripted_.calls, std::vector<std::string>{"duration"});
  }
  EXPECT_TRUE(telemetry_.reports().empty());
}

TEST_F(OrphanRepair, RefusesUnusableFilesWithoutTouchingThem) {
  struct Case {
    Bytes bytes;
    std::string expected;
  };
  // In order: fewer bytes than one box header, a moov that claims 5000 bytes but has 18, a moof
  // cut the same way with no fragment before it, and an mdat without a moof followed by 3 bytes
  // too few for a header.
  const Case cases[] = {
      {Bytes(7, 0), "no complete ftyp box"},
      {concat({box("ftyp", 16), raw_box(5000, "moov", 10)}), "no complete moov box"},
      {concat({box("ftyp", 16), box("moov", 600), raw_box(5000, "moof", 10)}), "no complete fragment"},
      {concat({box("ftyp", 16), box("moov", 600), box("mdat", 50), Bytes(3, 0)}), "non-fragmented file is incomplete"},
  };
  for (const auto& c : cases) {
    write_file(orphan(), c.bytes);
    EXPECT_EQ(outcome(recover_orphan_mp4(orphan(), scripted_.steps())), outcome(fail(c.expected)));
    EXPECT_EQ(read_file(orphan()), c.bytes);
  }
  // Checked once after the loop: every refusal came from the box layout alone, before any media
  // step was asked.
  EXPECT_TRUE(scripted_.calls.empty());
  EXPECT_EQ(recover_orphan_mp4(dir_.path() / "missing.mp4", scripted_.steps()),
            Result<std::uint64_t>(fail("read orphan: No such file or directory")));
}

// ---- Real recordings -------------------------------------------------------

struct Boxes {
  // The length is kept beside the boxes because the completeness check needs both to tell whether
  // the last box reaches the end of the file.
  std::uint64_t length = 0;
  std::vector<Mp4BoxHeader> boxes;
};

Boxes scan_path(const std::filesystem::path& path) {
  Boxes out;
  out.length = std::filesystem::file_size(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto boxes = scan_mp4_boxes(fd, out.length);
  ::close(fd);
  // An ASSERT would not compile in a function that returns a value, so a failed scan is recorded
  // here and the caller gets an empty box list.
  EXPECT_TRUE(boxes) << boxes.error();
  if (boxes) out.boxes = *boxes;
  return out;
}

// `length` must not exceed the size of `bytes`; nothing here checks it.
void copy_prefix(const Bytes& bytes, std::uint64_t length, const std::filesystem::path& to) {
  write_file(to, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
}

class RealOrphanRepair : public ::testing::Test {
 protected:
  // Encoding is slow, so the recording is made once for the suite. Tests must only read it and
  // repair copies in their own `dir_`.
  static void SetUpTestSuite() {
    recording_dir_ = new TempDir();
    recording_ = recording_dir_->path() / "recording.mp4";
    // 5 s with a keyframe every second: a fragment a second.
    ASSERT_TRUE(make_fragmented_recording(recording_, 5));
  }
  static void TearDownTestSuite() {
    delete recording_dir_;
    recording_dir_ = nullptr;
  }

  static TempDir* recording_dir_;
  static std::filesystem::path recording_;
  TempDir dir_;
  TelemetryRecorder telemetry_;
};
TempDir* RealOrphanRepair::recording_dir_ = nullptr;
std::filesystem::path RealOrphanRepair::recording_;

TEST_F(RealOrphanRepair, ARecordingCutInsideItsLastFragmentPlaysAfterRepair) {
  const Bytes bytes = read_file(recording_);
  const Boxes full = scan_path(recording_);
  // The verdict is a variant; index 1 is the alternative the last test asks for by name,
  // Fmp4Fragmented, on the same recording.
  ASSERT_EQ(check_fmp4_completeness(full.boxes, full.length).index(), 1u);
  const Mp4BoxHeader* last = nullptr;
  // The loop variable has to be a reference: `last` keeps the address of an element of
  // `full.boxes`, which outlives the loop.
  for (const auto& box : full.boxes) {
    if (std::string(box.box_type.data(), 4) == "mdat") last = &box;
  }
  ASSERT_NE(last, nullptr);

  const auto orphan = dir_.path() / "zuvor-1.mp4";
  // Half of the last mdat is missing while its moof is whole, so the repair must drop the pair and
  // not just the mdat.
  copy_prefix(bytes, last->offset + last->size / 2, orphan);
  auto size = recover_orphan_mp4(orphan);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, std::filesystem::file_size(orphan));
  const Boxes repaired = scan_path(orphan);
  EXPECT_EQ(check_fmp4_completeness(repaired.boxes, repaired.length), Fmp4Completeness(Fmp4Progressive{}));
  // Four of the five one-second fragments survive.
  const double seconds = ffprobe_decoded_duration(orphan);
  // Half a second either way allows for audio and rounding, but a fragment lost too many or the
  // broken one kept would fall outside.
  EXPECT_GE(seconds, 3.5);
  EXPECT_LE(seconds, 4.5);
  EXPECT_EQ(telemetry_.breadcrumb_count("windows_fmp4_orphan_fragments", Level::info), 1u);

  // Once progressive, a second repair leaves it as it is.
  const Bytes remuxed = read_file(orphan);
  EXPECT_EQ(outcome(recover_orphan_mp4(orphan)), outcome(remuxed.size()));
  EXPECT_EQ(read_file(orphan), remuxed);
}

// Tries the lengths around each box edge in rising order, where both the end of the last complete
// fragment and the playable duration may only grow.
TEST_F(RealOrphanRepair, TruncationAtEveryBoxBoundaryNeverGivesAShorterFileALongerRecovery) {
  const Bytes bytes = read_file(recording_);
  const Boxes full = scan_path(recording_);
  std::vector<std::uint64_t> lengths;
  for (const auto& box : full.boxes) {
    for (std::uint64_t at : {box.offset, box.offset + box.size}) {
      for (std::uint64_t length : {at - 1, at, at + 1}) {
        // For the first box `at - 1` wraps round to the largest 64-bit value; at offset 0 only the
        // empty file is kept.
        if (at == 0 && length != 0) continue;
        if (length <= bytes.size()) lengths.push_back(length);
      }
    }
  }
  // One box's end is the next one's start, so most lengths come up twice. Sorting puts the repeats
  // side by side for `unique` and gives the loop its rising order.
  std::ranges::sort(lengths);
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

  std::uint64_t previous_end = 0;
  double previous_seconds = 0;
  int recovered = 0;
  for (std::uint64_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    const auto orphan = dir_.path() / "cut.mp4";
    copy_prefix(bytes, length, orphan);
    // The scan has to come before the recovery, which rewrites this same file.
    const Boxes cut = scan_path(orphan);
    const Fmp4Completeness verdict = check_fmp4_completeness(cut.boxes, cut.length);
    const std::uint64_t end =
        std::holds_alternative<Fmp4Fragmented>(verdict) ? std::get<Fmp4Fragmented>(verdict).end : 0;
    EXPECT_LE(end, length);
    EXPECT_GE(end, previous_end);
    previous_end = end;

    auto size = recover_orphan_mp4(orphan);
    double seconds = 0;
    if (size) {
      ++recovered;
      seconds = ffprobe_decoded_duration(orphan);
      EXPECT_GT(seconds, 0) << "a repaired file that ffprobe refuses";
    } else {
      // A refusal is acceptable only while the prefix holds no complete fragment.
      EXPECT_EQ(end, 0u) << size.error();
    }
    EXPECT_GE(seconds + 0.001, previous_seconds);
    // Keeping the maximum stops the millisecond of slack above from adding up over many lengths.
    previous_seconds = std::max(previous_seconds, seconds);
  }
  // Guards against a loop that passes because everything was refused.
  EXPECT_GE(recovered, 5);
}

TEST_F(RealOrphanRepair, TheDecodeProbeTellsAPlayableFragmentedFileFromAnUnplayableOne) {
  Bytes bytes = read_file(recording_);
  const auto playable = dir_.path() / "playable.mp4";
  write_file(playable, bytes);
  EXPECT_EQ(probe_decodable_video(playable), Status());

  // The same boxes with every mdat emptied of its media: nothing decodes.
  const Boxes full = scan_path(recording_);
  for (const auto& box : full.boxes) {
    if (std::string(box.box_type.data(), 4) != "mdat") continue;
    // Skipping the 8 header bytes leaves sizes and types intact, so the box scan sees the same
    // layout and only decoding can fail. This relies on the mdat boxes having 32-bit sizes.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset + 8),
              bytes.begin() + static_cast<std::ptrdiff_t>(box.offset + box.size), 0);
  }
  const auto zeroed = dir_.path() / "zeroed.mp4";
  write_file(zeroed, bytes);
  EXPECT_FALSE(probe_decodable_video(zeroed));

  // With the remux failing, the playable file is kept fragmented.
  OrphanMediaSteps steps = media_layer_orphan_steps();
  // Only the remux is replaced; the probes stay real, so the decode probe decides between keeping
  // and refusing.
  steps.remux = [](const std::filesystem::path&) -> Result<std::uint64_t> { return fail("remux refused"); };
  const auto verdict = check_fmp4_completeness(full.boxes, full.length);
  ASSERT_TRUE(std::holds_alternative<Fmp4Fragmented>(verdict));
  const std::uint64_t end = std::get<Fmp4Fragmented>(verdict).end;
  EXPECT_EQ(outcome(recover_orphan_mp4(playable, steps)), outcome(end));
  EXPECT_EQ(std::filesystem::file_size(playable), end);  // the closing index is cut off
  auto refused = recover_orphan_mp4(zeroed, steps);
  ASSERT_FALSE(refused);
  // Only the start is compared, because the rest is the real decode probe's own error text.
  EXPECT_TRUE(refused.error().starts_with("remux failed (remux refused) and fragmented file undecodable ("))
      << refused.error();
}

}  // namespace
}  // namespace zuvor::video
