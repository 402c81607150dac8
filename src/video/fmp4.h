// Classifying an MP4 file from its top-level box headers alone: a complete
// progressive file, a fragmented file with at least one complete fragment, or
// a file that cannot be used. Only box headers are read (8 bytes a box, 16
// with a 64-bit size), so a file of any size is classified with a handful of
// reads; the media data is never touched.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

namespace zuvor::video {

// One top-level box as its header describes it.
struct Mp4BoxHeader {
  // The header was read, its size is valid and the whole box lies in the file.
  bool complete = false;
  // As the header gives it (the 64-bit size when the 32-bit size is 1); 0 when
  // the size field is 0 or the 64-bit size could not be read.
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::array<char, 4> box_type{};

  bool operator==(const Mp4BoxHeader&) const = default;
};

// Reads the top-level box headers of an open file of `length` bytes, by
// positioned reads on `fd` (not owned, its file offset is not used). The list
// ends at the first incomplete box, or when fewer than 8 bytes follow the last
// box. Errors are the system's text of a failed read.
Result<std::vector<Mp4BoxHeader>> scan_mp4_boxes(int fd, std::uint64_t length);

// The verdict on a box list.
struct Fmp4Progressive {
  bool operator==(const Fmp4Progressive&) const = default;
};
struct Fmp4Fragmented {
  std::uint32_t fragments = 0;  // complete moof + mdat pairs
  std::uint64_t end = 0;        // just past the last complete fragment's mdat
  bool operator==(const Fmp4Fragmented&) const = default;
};
struct Fmp4Incomplete {
  std::string_view reason;  // one of the kReason* texts below
  bool operator==(const Fmp4Incomplete&) const = default;
};
using Fmp4Completeness = std::variant<Fmp4Progressive, Fmp4Fragmented, Fmp4Incomplete>;

inline constexpr std::string_view kReasonNoFtyp = "no complete ftyp box";
inline constexpr std::string_view kReasonNoMoov = "no complete moov box";
inline constexpr std::string_view kReasonNoFragment = "no complete fragment";
inline constexpr std::string_view kReasonProgressiveIncomplete = "non-fragmented file is incomplete";

Fmp4Completeness check_fmp4_completeness(const std::vector<Mp4BoxHeader>& boxes, std::uint64_t length);

}  // namespace zuvor::video
