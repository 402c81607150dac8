// The resumable upload: a file sent to an upload session URL in chunks of
// at most 8 MiB, each one PUT with "content-range: bytes a-b/size". The
// storage answers an incomplete upload with 308 and a "range" header naming
// the bytes it holds, and the next chunk starts right after them. When a
// chunk fails, a status query (a PUT with "content-range: bytes */size" and
// no body) tells what the storage really holds, and the transfer resumes
// from there or sends the chunk again after a backoff.
//
// Error texts of the transfer:
//   "resumable PUT cancelled: ..."  "resumable upload status check cancelled: ..."
//   "resumable upload failed after retries for bytes a-b of size: <last error>"
//   "resumable upload completion check failed: <description>"
//   "resumable upload incomplete: storage answered HTTP <status> with <n> of <size> bytes sent"
//   "open: ..."  "seek upload chunk: ..."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/storage_upload.h"

namespace zuvor::transfer {

// A chunk is at most this long: big enough that a fast link is not slowed
// by the requests' round trips, small enough that a torn chunk costs little.
inline constexpr std::uint64_t kResumableChunk_bytes = 8 * 1024 * 1024;
// Attempts at one offset before the transfer gives up; the count starts
// again whenever the storage shows new bytes.
inline constexpr int kResumableAttempts = 5;

// The offset after the bytes a "range" header names ("bytes=0-99" gives
// 100), or nothing when it is absent or malformed.
std::optional<std::uint64_t> parse_range_header_next_offset(std::optional<std::string_view> range);

// "bytes <first>-<last>/<size>"
std::string content_range(std::uint64_t first, std::uint64_t end_exclusive, std::uint64_t size);

struct StatusQueryAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> range;  // only when every byte is tab or visible ASCII
  std::string body;
};

// PUT "content-range: bytes */<size>" with an empty body, none of the
// page's headers.
std::expected<StatusQueryAnswer, platform::http::Error> query_resumable_upload_status(const std::string& url,
                                                                                      std::uint64_t size,
                                                                                      std::stop_token stop,
                                                                                      const UploadTiming& timing);

namespace detail {
TransferOutcome resumable_transfer(const TransferInput& input);
}  // namespace detail

}  // namespace zuvor::transfer
