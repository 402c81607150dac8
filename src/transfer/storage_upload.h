// Storage uploads: a finished recording or screenshot sent with HTTP PUT to
// the storage the user connected (a presigned URL, a plain upload URL or a
// resumable upload session).
//
// `upload_file_to_storage` streams a file from disk, never holding it in
// memory: as one PUT tried up to five times, or in chunks of 8 MiB for a
// resumable session (transfer/resumable_upload.h). It reports progress
// through a sink and is cancelled through the cancel registry by temp id.
// `upload_to_storage` PUTs bytes held in memory in one request.
//
// The storage's final answer, whatever its status, is the result; an error
// text is reserved for an upload that never got a final answer:
//
//   "upload cancelled"                          the temp id was cancelled before the start
//   "stat: <system text>" | "open: <system text>"
//   "PUT cancelled|timed out|failed: <client's description>"
//   "resumable ..." texts                       see transfer/resumable_upload.h
//   "PUT failed: <description>"                 upload_to_storage
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"
#include "support/json.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace zuvor::transfer {

// The final answer of the storage.
struct StorageUploadResponse {
  std::uint16_t status = 0;
  std::string body;  // empty when it is not UTF-8 or longer than kMaxStorageAnswerBody_bytes
};
// {"status":200,"body":"ok"}
Json to_json(const StorageUploadResponse& response);

// The longest answer body read: storage answers are short documents (an
// object id, an error), and a longer one is not held in memory.
inline constexpr std::size_t kMaxStorageAnswerBody_bytes = 10 * 1024 * 1024;

// ---- The cancel registry: one flag per temp id, process-wide.

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The flag of `temp_id`, created false when there is none.
CancelFlag upload_cancel_flag(const std::string& temp_id);
void unregister_upload_cancel(const std::string& temp_id);
// Sets the flag of `temp_id`, creating it: an upload that starts later with
// that id is refused at once.
void cancel_upload(const std::string& temp_id);
// Whether the registry holds `temp_id`, for tests.
bool upload_cancel_registered(const std::string& temp_id);

// Removes its temp id from the registry when the upload ends, by any path.
class CancelGuard {
 public:
  explicit CancelGuard(std::string temp_id) : temp_id_(std::move(temp_id)) {}
  ~CancelGuard() { unregister_upload_cancel(temp_id_); }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  std::string temp_id_;
};

// ---- Progress.

struct UploadProgressEvent {
  std::uint64_t uploaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> temp_id;
};
// Called on the uploading thread; must not throw.
using ProgressSink = std::function<void(const UploadProgressEvent&)>;

// The bytes reported so far by one upload, across its attempts and chunks:
// "uploaded" never falls back when a request starts again from an earlier
// offset.
class HighWaterMark {
 public:
  // The larger of the mark and `count`, which becomes the mark.
  std::uint64_t raise(std::uint64_t count);

 private:
  std::mutex mutex_;
  std::uint64_t mark_ = 0;  // guarded by mutex_
};

// Between two events of one request's body more than this passes: often
// enough for a smooth progress bar, rarely enough that a fast upload does
// not flood every page with events.
inline constexpr std::chrono::milliseconds kProgressInterval_ms{150};

// What every reader of one upload shares.
struct ProgressContext {
  std::uint64_t total = 0;
  std::optional<std::string> temp_id;
  CancelFlag cancel;  // null when the upload has no temp id
  HighWaterMark* high_water = nullptr;
  const ProgressSink* sink = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The streamed body of one file PUT: reads the open file from `start`
// (whole file: 0; chunk: its first byte) for at most `allowance` bytes,
// fails with an interrupted read "upload cancelled" once the upload's flag
// is set, and sends a progress event when more than kProgressInterval_ms
// passed since its last one (or its creation).
class ProgressReader {
 public:
  ProgressReader(UniqueFd file, std::uint64_t start, std::uint64_t allowance, const ProgressContext& context);

  std::expected<std::size_t, platform::http::ReadFailure> read(std::uint8_t* buffer, std::size_t capacity);
  // Back to `start`, for a request that must send its body again.
  bool rewind();
  // The bytes handed out since the start (or the last rewind).
  std::uint64_t consumed() const { return count_ - start_; }

  // A body for the HTTP client that reads through this reader, which must
  // outlive the send.
  platform::http::BodyReader body();

 private:
  UniqueFd file_;
  std::uint64_t start_;
  std::uint64_t allowance_;
  std::uint64_t remaining_;
  std::uint64_t count_;
  const ProgressContext& context_;
  std::chrono::steady_clock::time_point last_event_;
};

// ---- The upload clients and the retry waits.

// The send-body timeout of a PUT of `body_bytes`: 120 s up to 60 units of
// 64 KiB, then a second per unit plus 60, at most 1800 s.
std::chrono::seconds send_body_timeout(std::uint64_t body_bytes);
// Connect 15 s, send-body send_body_timeout(n), receive-response 45 s, no
// whole-request limit, no redirects.
platform::http::Settings upload_client_settings(std::uint64_t body_bytes);

// The wait after the failed attempt `failed_attempt` (0-based): min(2^i, 30)
// seconds plus the clock's sub-second nanoseconds modulo 200 × that many
// milliseconds of jitter, so that many clients retrying together spread out.
std::chrono::milliseconds upload_backoff(int failed_attempt, std::chrono::system_clock::time_point now);

// What tests replace: the client settings, the waits and the clocks.
struct UploadTiming {
  std::function<platform::http::Settings(std::uint64_t body_bytes)> settings = upload_client_settings;
  // Waits between attempts; a stop ends the wait early.
  std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;  // empty: a real wait
  std::function<std::chrono::system_clock::time_point()> wall_clock = std::chrono::system_clock::now;
  std::function<std::chrono::steady_clock::time_point()> steady_clock = std::chrono::steady_clock::now;

  void wait(std::chrono::milliseconds duration, std::stop_token stop) const;
};

// Whether a status asks for the request again: 408, 429 and 500 and above.
bool is_retryable_upload_status(std::uint16_t status);

// The answer's body as the result carries it: empty when the client could
// not read it whole, or when it is not UTF-8.
std::string answer_body_text(const platform::http::Response& response);

// The start of a storage answer's body for a failure report: at most 500
// characters, with what an S3-style signature error repeats of the request
// (access key ids, credentials, signatures, the string to sign and the
// canonical request) replaced by "[redacted]".
std::string masked_body_excerpt(std::string_view body);

// ---- The commands' operations.

struct FileUpload {
  std::string url;
  std::filesystem::path file_path;
  platform::http::Headers headers;
  std::optional<std::string> temp_id;
  bool resumable = false;
};

// The whole operation: refusal of a cancelled temp id, the first and last
// events, the whole-file or resumable transfer, failure reports and the
// registry clean-up. `stop` ends it as a cancel would (the program exits).
Result<StorageUploadResponse> upload_file_to_storage(const FileUpload& upload, const ProgressSink& sink,
                                                     std::stop_token stop = {}, const UploadTiming& timing = {});

// One PUT of `bytes`, with redirects followed (at most 10) and a status from
// 400 to 599 an error; no progress and no retry. Bounded by the upload
// timeouts, so a stalled server cannot hold the caller's thread for ever.
Result<StorageUploadResponse> upload_to_storage(const std::string& url, const platform::http::Headers& headers,
                                                platform::http::BytesView bytes,
                                                const std::optional<std::string>& temp_id, std::stop_token stop = {},
                                                const UploadTiming& timing = {});

namespace detail {

// What both transfers get from upload_file_to_storage.
struct TransferInput {
  const FileUpload& upload;
  std::uint64_t size = 0;
  const ProgressContext& progress;
  std::stop_token stop;
  const UploadTiming& timing;
};

// A final answer or an error text.
using TransferOutcome = Result<StorageUploadResponse>;

TransferOutcome whole_file_transfer(const TransferInput& input);

// Opens the file for reading ("open: <system text>").
Result<UniqueFd> open_for_upload(const std::filesystem::path& path);

}  // namespace detail

}  // namespace zuvor::transfer
