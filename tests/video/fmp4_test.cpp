/*
 * Checks how an MP4 file is split into its top-level boxes and how that list is judged
 * progressive, fragmented or incomplete. The table rows build small files from box helpers;
 * scan_bytes() writes each one to a temporary folder, scans it through a descriptor and hands the
 * boxes, with the file's length, on to the verdict. One table compares the boxes, the other the
 * verdict, and a separate test covers reads that fail. Many expected offsets are added up from a
 * shared head, so a change to that head must change its length constant too.
 */
#include "video/fmp4.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "mp4_test_files.h"

namespace zuvor::video {
namespace {

using namespace testing;

struct Scan {
  std::vector<Mp4BoxHeader> boxes;
  Fmp4Completeness verdict;
};

Scan scan_bytes(const Bytes& bytes) {
  TempDir dir;
  const auto path = dir.path() / "boxes.mp4";
  write_file(path, bytes);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto boxes = scan_mp4_boxes(fd, bytes.size());
  ::close(fd);
  // A failed scan is recorded and the list then counts as empty; ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(boxes) << boxes.error();
  // The progressive verdict is a placeholder until the next line judges the list.
  Scan scan{boxes.value_or(std::vector<Mp4BoxHeader>{}), Fmp4Progressive{}};
  scan.verdict = check_fmp4_completeness(scan.boxes, bytes.size());
  return scan;
}

// An expected scan result. The type must have at least four characters: exactly four are copied,
// without a terminator.
Mp4BoxHeader header(bool complete, std::uint64_t size, std::uint64_t offset, const char* type) {
  Mp4BoxHeader box{complete, size, offset, {}};
  std::memcpy(box.box_type.data(), type, 4);
  return box;
}

// Text for failure messages. Fmp4Incomplete is what remains after the two checks, so a further
// alternative would make the last std::get throw.
std::string describe(const Fmp4Completeness& verdict) {
  if (std::holds_alternative<Fmp4Progressive>(verdict)) return "Progressive";
  if (const auto* f = std::get_if<Fmp4Fragmented>(&verdict)) {
    return "Fragmented{" + std::to_string(f->fragments) + ", " + std::to_string(f->end) + "}";
  }
  return "Incomplete{" + std::string(std::get<Fmp4Incomplete>(verdict).reason) + "}";
}

// ftyp (24 bytes) and moov (608 bytes) open most of the files below.
const Bytes kHead = concat({box("ftyp", 16), box("moov", 600)});
// box() puts an 8-byte header before its payload: 16 + 8 and 600 + 8, together 632, the offset of
// the first box after the head.
constexpr std::uint64_t kHead_bytes = 24 + 608;

TEST(Mp4BoxScan, ReadsHeadersUpToTheFirstIncompleteBox) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Mp4BoxHeader> expected;
  };
  // A box that cannot be complete is still listed, marked false, and ends the scan. Fewer than 8
  // bytes hold no header and give no entry. Size 1 moves the length to a 64-bit field, so the
  // header takes 16 bytes: 40 is 16 + 24 of payload, 15 is too small, and 8 + 7 bytes leave no
  // room for the field. The largest 64-bit size added to offset 632 would wrap round to 631 and
  // seem to fit in the file.
  const Case cases[] = {
      {"empty file", {}, {}},
      {"under 8 bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}, {}},
      {"progressive",
       concat({kHead, box("mdat", 92)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(true, 100, kHead_bytes, "mdat")}},
      {"size 0 is not run-to-end",
       concat({kHead, raw_box(0, "mdat", 50)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(false, 0, kHead_bytes, "mdat")}},
      {"size 1 with a 64-bit size",
       concat({kHead, large_box("mdat", 40, 24), box("free")}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(true, 40, kHead_bytes, "mdat"),
        header(true, 8, kHead_bytes + 40, "free")}},
      {"size 1 without room for the 64-bit size",
       concat({kHead, raw_box(1, "mdat", 7)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(false, 0, kHead_bytes, "mdat")}},
      {"size 1 with a 64-bit size below 16",
       concat({kHead, large_box("mdat", 15, 8)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(false, 15, kHead_bytes, "mdat")}},
      {"64-bit size that overflows the offset",
       concat({kHead, large_box("mdat", ~std::uint64_t{0}, 8)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"),
        header(false, ~std::uint64_t{0}, kHead_bytes, "mdat")}},
      {"32-bit size 7", concat({raw_box(7, "ftyp", 8)}), {header(false, 7, 0, "ftyp")}},
      {"box running past the end",
       concat({kHead, raw_box(500, "moof", 100)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov"), header(false, 500, kHead_bytes, "moof")}},
      {"7 trailing bytes are not a box",
       concat({kHead, Bytes(7, 0xFF)}),
       {header(true, 24, 0, "ftyp"), header(true, 608, 24, "moov")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_bytes(c.bytes).boxes, c.expected) << c.name;
  }
}

TEST(Mp4BoxScan, ReportsAFailedRead) {
  // No file has descriptor -1, so the very first read fails and the system's own error text comes
  // back.
  auto boxes = scan_mp4_boxes(-1, 64);
  ASSERT_FALSE(boxes);
  EXPECT_EQ(boxes.error(), "Bad file descriptor");
  // A file that is shorter than the length it was given.
  TempDir dir;
  write_file(dir.path() / "short.mp4", box("ftyp", 16));
  int fd = ::open((dir.path() / "short.mp4").c_str(), O_RDONLY);
  // The file ends at 24 after one whole box, but the length promises more, so the next header read
  // finds nothing. That is an error, not the end of the list.
  auto short_scan = scan_mp4_boxes(fd, 4096);
  ::close(fd);
  ASSERT_FALSE(short_scan);
  EXPECT_EQ(short_scan.error(), "unexpected end of file");
}

TEST(Fmp4Completeness, JudgesTheBoxList) {
  const std::uint64_t pair = 108 + 208;  // moof + mdat of fragmented_file()
  Bytes three_and_partial = fragmented_file(3);
  // Declares 108 bytes but holds 8 + 40, as when writing stops inside a fragment's moof.
  auto partial = raw_box(108, "moof", 40);
  three_and_partial.insert(three_and_partial.end(), partial.begin(), partial.end());
  // With one byte gone the second mdat runs past the end, so only the first fragment counts and
  // the end goes back to 632 + 316 = 948.
  Bytes mdat_cut = fragmented_file(2);
  mdat_cut.resize(mdat_cut.size() - 1);

  struct Case {
    const char* name;
    Bytes bytes;
    Fmp4Completeness expected;
  };
  // A fragment is a moof with a complete mdat after it, and the end is where the last such mdat
  // stops: three fragments give 632 + 3 * 316 = 1580, whatever follows them. A moof, even a cut
  // one, rules out the progressive verdicts. Without one, a complete mdat is needed and nothing
  // may trail the last box, so 3 stray bytes make a progressive file incomplete while 5 after a
  // fragment do no harm.
  const Case cases[] = {
      {"under 8 bytes", Bytes(7, 0), Fmp4Incomplete{kReasonNoFtyp}},
      {"moov without ftyp", concat({box("moov", 600), box("mdat", 50)}), Fmp4Incomplete{kReasonNoFtyp}},
      {"incomplete moov", concat({box("ftyp", 16), raw_box(900, "moov", 100)}), Fmp4Incomplete{kReasonNoMoov}},
      {"progressive", concat({kHead, box("mdat", 50)}), Fmp4Progressive{}},
      {"progressive with a 64-bit mdat", concat({kHead, large_box("mdat", 66, 50)}), Fmp4Progressive{}},
      {"progressive with trailing bytes", concat({kHead, box("mdat", 50), Bytes(3, 0)}),
       Fmp4Incomplete{kReasonProgressiveIncomplete}},
      {"progressive without mdat", concat({kHead, box("free", 10)}), Fmp4Incomplete{kReasonProgressiveIncomplete}},
      {"progressive with a size-0 mdat", concat({kHead, raw_box(0, "mdat", 50)}),
       Fmp4Incomplete{kReasonProgressiveIncomplete}},
      {"moof without mdat", concat({kHead, box("moof", 100)}), Fmp4Incomplete{kReasonNoFragment}},
      {"moof past the end", concat({kHead, raw_box(900, "moof", 100)}), Fmp4Incomplete{kReasonNoFragment}},
      {"mdat before moof", concat({kHead, box("mdat", 200), box("moof", 100)}), Fmp4Incomplete{kReasonNoFragment}},
      {"moof moof mdat is one fragment", concat({kHead, box("moof", 100), box("moof", 100), box("mdat", 200)}),
       Fmp4Fragmented{1, kHead_bytes + 108 + 108 + 208}},
      {"last mdat at the end of the file", fragmented_file(2), Fmp4Fragmented{2, kHead_bytes + 2 * pair}},
      {"three fragments and a partial moof", three_and_partial, Fmp4Fragmented{3, kHead_bytes + 3 * pair}},
      {"last mdat one byte short", mdat_cut, Fmp4Fragmented{1, kHead_bytes + pair}},
      {"fragments and an index", concat({fragmented_file(2), box("mfra", 30)}),
       Fmp4Fragmented{2, kHead_bytes + 2 * pair}},
      {"fragments, then trailing bytes", concat({fragmented_file(1), Bytes(5, 0)}),
       Fmp4Fragmented{1, kHead_bytes + pair}},
  };
  for (const auto& c : cases) {
    auto verdict = scan_bytes(c.bytes).verdict;
    EXPECT_EQ(verdict, c.expected) << c.name << ": got " << describe(verdict);
  }
}

}  // namespace
}  // namespace zuvor::video
