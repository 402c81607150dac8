/*
 * Walks an MP4 file from one top-level box to the next by the sizes in their headers, then judges
 * the file from the resulting list. The scan stops at the first box that does not fit, so only the
 * last entry can be incomplete. The check relies on that: it first requires ftyp and moov, then
 * takes any moof, even a cut-off one, as the mark of a fragmented file.
 */
#include "video/fmp4.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "support/file_io.h"

namespace zuvor::video {
namespace {

// The smallest box: a 32-bit size and a type.
constexpr std::uint64_t kBoxHeader_bytes = 8;
// A box with a 64-bit size: size, type, large size.
constexpr std::uint64_t kLargeBoxHeader_bytes = 16;

// Reads exactly buffer.size() bytes at offset.
Status read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // A short read moves done forward and an interrupted one is retried, so success means the whole
  // buffer is filled.
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (got == 0) return fail("unexpected end of file");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

bool is_type(const Mp4BoxHeader& box, std::string_view type) {
  return std::string_view(box.box_type.data(), box.box_type.size()) == type;
}

bool has_complete(const std::vector<Mp4BoxHeader>& boxes, std::string_view type) {
  return std::ranges::any_of(boxes, [&](const Mp4BoxHeader& box) { return box.complete && is_type(box, type); });
}

}  // namespace

Result<std::vector<Mp4BoxHeader>> scan_mp4_boxes(int fd, std::uint64_t length) {
  std::vector<Mp4BoxHeader> boxes;
  if (length < kBoxHeader_bytes) return boxes;
  std::uint64_t offset = 0;
  for (;;) {
    std::array<std::uint8_t, kBoxHeader_bytes> header{};
    if (auto read = read_at(fd, offset, header); !read) return fail(read.error());

    Mp4BoxHeader box;
    box.offset = offset;
    std::memcpy(box.box_type.data(), header.data() + 4, 4);
    const std::uint64_t size32 = big_endian(std::span(header).first(4));
    if (size32 == 0) {
      // "Runs to the end of the file" is not accepted: a writer that died
      // before patching the size leaves exactly this.
      box.size = 0;
    } else if (size32 == 1) {
      if (offset > length || length - offset < kLargeBoxHeader_bytes) {
        box.size = 0;
      } else {
        std::array<std::uint8_t, 8> large{};
        if (auto read = read_at(fd, offset + kBoxHeader_bytes, large); !read) return fail(read.error());
        box.size = big_endian(large);
        // The size counts the header itself, hence the lower bound of 16. Comparing with length -
        // offset instead of adding to offset keeps a huge 64-bit size from wrapping round.
        box.complete = box.size >= kLargeBoxHeader_bytes && box.size <= length - offset;
      }
    } else {
      box.size = size32;
      box.complete = size32 >= kBoxHeader_bytes && size32 <= length - offset;
    }
    boxes.push_back(box);
    if (!box.complete) break;
    // A complete box ends inside the file, so offset + size cannot overflow.
    const std::uint64_t next = offset + box.size;
    // One to seven trailing bytes cannot hold a header and stay off the list; the progressive
    // check still notices them, because the last box then ends short of length.
    if (length - next < kBoxHeader_bytes) break;
    offset = next;
  }
  return boxes;
}

Fmp4Completeness check_fmp4_completeness(const std::vector<Mp4BoxHeader>& boxes, std::uint64_t length) {
  if (!has_complete(boxes, "ftyp")) return Fmp4Incomplete{kReasonNoFtyp};
  if (!has_complete(boxes, "moov")) return Fmp4Incomplete{kReasonNoMoov};

  if (std::ranges::any_of(boxes, [](const Mp4BoxHeader& box) { return is_type(box, "moof"); })) {
    Fmp4Fragmented verdict;
    bool open_fragment = false;
    for (const Mp4BoxHeader& box : boxes) {
      if (!box.complete) break;
      if (is_type(box, "moof")) {
        // An mdat counts only after a moof and clears the flag again, so moof, mdat, moof, cut-off
        // mdat gives one fragment, with end just past the first mdat.
        open_fragment = true;
      } else if (is_type(box, "mdat") && open_fragment) {
        ++verdict.fragments;
        verdict.end = box.offset + box.size;
        open_fragment = false;
      }
    }
    if (verdict.fragments == 0) return Fmp4Incomplete{kReasonNoFragment};
    return verdict;
  }

  const bool all_complete = std::ranges::all_of(boxes, [](const Mp4BoxHeader& box) { return box.complete; });
  // Boxes of 24, 1000 and 500 bytes end at 1524; with a length of 1530 the six stray bytes make
  // this false.
  const bool ends_at_length = !boxes.empty() && boxes.back().offset + boxes.back().size == length;
  if (all_complete && ends_at_length && has_complete(boxes, "mdat")) return Fmp4Progressive{};
  return Fmp4Incomplete{kReasonProgressiveIncomplete};
}

}  // namespace zuvor::video
