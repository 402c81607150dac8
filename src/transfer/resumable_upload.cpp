/*
 * Sends a file to a storage URL as a series of chunk PUTs and lets the storage's answers decide
 * where the next chunk starts. resumable_transfer loops over an offset: a 308 moves it, a
 * transport failure or a retryable status leads to a status query that may move it too, and other
 * answers end the transfer. The range helpers convert between the inclusive last byte used in
 * headers and the exclusive end used in the loop. Every round opens the file and makes a client
 * anew; only the offsets, the attempt count and the last error text carry over.
 */
#include "transfer/resumable_upload.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "transfer/failure.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;

// Here 308 is not a redirect: it says that the upload is still open and more bytes are expected.
constexpr std::uint16_t kResumeIncomplete = 308;

// Tells a cancelled request from a broken one: the transfer loop ends at once on the first and
// retries the second.
bool is_interrupted(const http::Error& error) {
  return error.kind == http::ErrorKind::io && error.io == http::IoKind::interrupted;
}

// The "range" header of an answer when it is tab and visible ASCII only.
std::optional<std::string> range_of(const http::Response& response) {
  for (const auto& [name, value] : response.headers) {
    // Compared as it stands, so header names must arrive in lower case. The first "range" header
    // decides, even when its value is unusable.
    if (name == "range") {
      if (!http::is_visible_ascii(value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Turns the inclusive last byte into the next offset to send: "bytes=0-524287" gives 524288. The
// start of the range is not looked at. An absent header, another unit, a missing hyphen or a
// malformed number gives nothing.
std::optional<std::uint64_t> parse_range_header_next_offset(std::optional<std::string_view> range) {
  if (!range) return std::nullopt;
  const std::string text = trim(*range);
  constexpr std::string_view kPrefix = "bytes=";
  if (!std::string_view(text).starts_with(kPrefix)) return std::nullopt;
  const auto hyphen = text.find('-', kPrefix.size());
  if (hyphen == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(hyphen + 1);
  // std::from_chars takes no leading plus sign, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t last = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), last);
  // The whole rest must be one number: a list such as "bytes=0-9,20-29" stops at the comma and is
  // refused.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Adding 1 to the largest value would wrap to offset 0.
  if (last == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return last + 1;
}

// Needs first < end_exclusive, as an end of 0 would wrap in the subtraction. Offsets 0 to 5 of 12
// bytes give "bytes 0-4/12".
std::string content_range(std::uint64_t first, std::uint64_t end_exclusive, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(end_exclusive - 1) + "/" + std::to_string(size);
}

// Asks how much the storage holds without sending file data: the "*" stands in place of a byte
// range. The error is returned as an http::Error, not as text, so that the caller can still
// recognise a cancel.
std::expected<StatusQueryAnswer, http::Error> query_resumable_upload_status(const std::string& url, std::uint64_t size,
                                                                            std::stop_token stop,
                                                                            const UploadTiming& timing) {
  http::Settings settings = timing.settings(0);
  settings.send_timeout = std::nullopt;
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.headers.emplace_back("content-range", "bytes */" + std::to_string(size));
  // An empty body from memory: "content-length: 0", as the protocol wants.
  request.body = http::Bytes{};
  request.body_limit = kMaxStorageAnswerBody_bytes;
  request.cancel = std::move(stop);
  auto outcome = http::make_client(settings)->send(std::move(request));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return StatusQueryAnswer{outcome->status, range_of(*outcome), answer_body_text(*outcome)};
}

namespace detail {

// Returns the storage's final answer, which may carry an error status, or a failure text when the
// transfer was cancelled, ran out of attempts, could not read the file or was closed too early by
// the storage.
TransferOutcome resumable_transfer(const TransferInput& input) {
  const FileUpload& upload = input.upload;
  const std::uint64_t size = input.size;
  std::uint64_t offset = 0;
  // The furthest offset the storage has confirmed. Only a move beyond it is
  // progress that earns a fresh budget: a storage that keeps answering 308
  // with the same or an earlier offset uses up the attempts, with waits,
  // instead of looping for ever.
  std::uint64_t furthest = 0;
  int attempt = 0;
  std::string last_error;

  // Moves to `next`; false when that used up an attempt without progress.
  const auto move_to = [&](std::uint64_t next) {
    // The offset moves even when the result is false. With furthest at 8, an answer of 4 sends the
    // loop back to 4 and costs an attempt; reaching 8 again costs another, and only 9 or more
    // resets the count.
    offset = next;
    if (next > furthest) {
      furthest = next;
      attempt = 0;
      return true;
    }
    return false;
  };

  while (true) {
    // Reached when a 308 or a status query confirmed every byte but no final answer came, and at
    // once for an empty file, which sends no chunk. The query then fetches the answer to return.
    if (offset >= size) {
      auto answer = query_resumable_upload_status(upload.url, size, input.stop, input.timing);
      if (!answer) return fail("resumable upload completion check failed", answer.error().description);
      return StorageUploadResponse{answer->status, std::move(answer->body)};
    }
    const std::uint64_t end = std::min(size, offset + kResumableChunk_bytes);
    const std::uint64_t length = end - offset;

    // Opened in each round because the reader takes over the descriptor.
    auto file = open_for_upload(upload.file_path);
    if (!file) return fail(file.error());
    // The reader starts at the descriptor's position, and the offset may have moved backwards
    // since the last round.
    if (::lseek(file->get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return fail("seek upload chunk", std::strerror(errno));
    }
    ProgressReader reader(std::move(*file), offset, length, input.progress);
    http::Request request;
    request.method = "PUT";
    request.url = upload.url;
    request.headers.emplace_back("content-length", std::to_string(length));
    bool range_set = false;
    for (const auto& [name, value] : upload.headers) {
      // The caller's content-range is replaced in its place by this chunk's range, and repeats of
      // it are dropped. The name is matched in lower case only.
      if (name == "content-range") {
        if (!range_set) request.headers.emplace_back(name, content_range(offset, end, size));
        range_set = true;
        continue;
      }
      request.headers.emplace_back(name, value);
    }
    if (!range_set) request.headers.emplace_back("content-range", content_range(offset, end, size));
    request.body = reader.body();
    request.body_limit = kMaxStorageAnswerBody_bytes;
    request.cancel = input.stop;
    auto outcome = http::make_client(input.timing.settings(length))->send(std::move(request));
    // `attempt` counts from 0. Taken before move_to can reset it, which does no harm: a round that
    // made progress continues without reading `last`.
    const bool last = attempt + 1 >= kResumableAttempts;

    if (outcome) {
      last_error = "chunk PUT returned HTTP " + std::to_string(outcome->status);
      if (outcome->status == kResumeIncomplete) {
        const auto next = parse_range_header_next_offset(range_of(*outcome)).value_or(end);
        if (move_to(next)) continue;
        // No progress: the same budget, after a wait.
      } else if (is_retryable_upload_status(outcome->status)) {
        // With the budget used up, the storage's own answer says more than a failure text, so it
        // is returned without a status query.
        if (last) return StorageUploadResponse{outcome->status, answer_body_text(*outcome)};
      } else {
        if (http::is_success_status(outcome->status) && (end < size || reader.consumed() < length)) {
          // The storage closed the upload with bytes of the file unsent: the
          // stored object would be cut short.
          return fail("resumable upload incomplete: storage answered HTTP " + std::to_string(outcome->status) +
                      " with " + std::to_string(offset + reader.consumed()) + " of " + std::to_string(size) +
                      " bytes sent");
        }
        return StorageUploadResponse{outcome->status, answer_body_text(*outcome)};
      }
    } else {
      if (is_interrupted(outcome.error())) return fail(describe_transfer_error("resumable PUT", outcome.error()));
      last_error = "resumable PUT failed: " + outcome.error().description;
    }

    // A 308 has already reported the offset. After a failure or another status the chunk may still
    // have been stored, and asking avoids sending it again.
    if (!outcome || outcome->status != kResumeIncomplete) {
      // Ask the storage what it really holds.
      auto answer = query_resumable_upload_status(upload.url, size, input.stop, input.timing);
      if (answer) {
        last_error += "; status check returned HTTP " + std::to_string(answer->status);
        if (answer->status == kResumeIncomplete) {
          const auto next = parse_range_header_next_offset(answer->range);
          // An unchanged offset is no move. An earlier one is taken over, but move_to returns
          // false and the round goes on to the wait.
          if (next && *next != offset && move_to(*next)) continue;
        } else if (!is_retryable_upload_status(answer->status)) {
          // A storage that calls the upload complete is believed only when
          // this chunk was the last one and went out whole (its answer was
          // lost on the way back).
          const bool all_sent = end == size && reader.consumed() == length;
          if (http::is_success_status(answer->status) && !all_sent) {
            return fail("resumable upload incomplete: storage answered HTTP " + std::to_string(answer->status) +
                        " with " + std::to_string(offset) + " of " + std::to_string(size) + " bytes sent");
          }
          return StorageUploadResponse{answer->status, std::move(answer->body)};
        }
      } else {
        if (is_interrupted(answer.error())) {
          return fail(describe_transfer_error("resumable upload status check", answer.error()));
        }
        // A failed query does not end the transfer; it is only added to the text reported if the
        // attempts run out.
        last_error += "; resumable upload status check failed: " + answer.error().description;
      }
    }

    if (last) {
      // The end is computed again because the status answer may have moved the offset since `end`
      // was set.
      return fail("resumable upload failed after retries for bytes " + std::to_string(offset) + "-" +
                  std::to_string(std::min(size, offset + kResumableChunk_bytes) - 1) + " of " + std::to_string(size) +
                  ": " + last_error);
    }
    // A stop during the wait is not tested here; the next request carries the same token.
    input.timing.wait(upload_backoff(attempt, input.timing.wall_clock()), input.stop);
    ++attempt;
  }
}

}  // namespace detail

}  // namespace zuvor::transfer
