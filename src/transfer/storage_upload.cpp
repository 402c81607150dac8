#include "transfer/storage_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>

#include "support/file_io.h"
#include "support/poison.h"
#include "support/stop_wait.h"
#include "telemetry/telemetry.h"
#include "transfer/failure.h"
#include "transfer/resumable_upload.h"

namespace zuvor::transfer {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// Whole-file attempts of one upload: a short outage passes within the 15 s
// the four waits add up to, and a real one is reported within a minute.
constexpr int kWholeFileAttempts = 5;
// A connection to the storage that takes longer than this is not coming.
constexpr std::chrono::milliseconds kUploadConnectTimeout_ms{15000};
// Name resolution gets the same bound: a name that takes longer is not
// resolving.
constexpr std::chrono::milliseconds kUploadResolveTimeout_ms{15000};
// From the last body byte to the answer's head: the storage may check the
// whole object (a checksum, a multipart assembly) before it answers.
constexpr std::chrono::milliseconds kUploadReceiveTimeout_ms{45000};
// The time allowed to read the answer's body of upload_to_storage: the
// answers are short documents.
constexpr std::chrono::milliseconds kAnswerBodyAllowance_ms{60000};
// Characters of an error answer's body that go into a failure report: enough
// to tell the storage's error code and message.
constexpr std::size_t kReportedBody_chars = 500;
// The send-body timeout: 120 s for small bodies, then one second per 64 KiB
// unit plus 60, capped at 30 minutes.
constexpr std::uint64_t kSendTimeoutUnit_bytes = 65536;
constexpr std::uint64_t kSendTimeoutFloorUnits = 60;
constexpr std::uint64_t kSendTimeoutCapUnits = 1740;
constexpr std::chrono::seconds kSendTimeoutFloor_s{120};
constexpr std::chrono::seconds kSendTimeoutBase_s{60};
constexpr std::chrono::seconds kSendTimeoutCap_s{1800};
// The longest backoff step, so that waits stop doubling past half a minute.
constexpr std::chrono::seconds kMaxBackoff_s{30};
// Jitter milliseconds per backoff second.
constexpr std::int64_t kJitterPerSecond_ms = 200;

constexpr std::string_view kNotRegularFile = "not a regular file";

struct Registry {
  PoisonMutex<std::map<std::string, CancelFlag>> flags;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::string_view resumable_word(bool resumable) { return resumable ? "true" : "false"; }

// The first `count` Unicode characters of UTF-8 text (invalid bytes count as
// one each).
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at < text.size() && taken < count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    at = std::min(text.size(), at + length);
    ++taken;
  }
  return std::string(text.substr(0, at));
}

// Replaces the text between `open` and `close` (or to the end) by
// "[redacted]", every time `open` occurs; `open` is found ignoring case.
void mask_between(std::string& text, std::string_view open, std::string_view close) {
  std::size_t from = 0;
  while (true) {
    const std::string lowered = http::lower_ascii(text);
    const auto start = lowered.find(http::lower_ascii(open), from);
    if (start == std::string::npos) return;
    const std::size_t value = start + open.size();
    auto end = close.empty() ? std::string::npos : text.find(close, value);
    if (close.empty()) {
      end = text.find_first_of("&\"'<> \t\r\n,;", value);
    }
    if (end == std::string::npos) end = text.size();
    constexpr std::string_view kRedacted = "[redacted]";
    text.replace(value, end - value, kRedacted);
    from = value + kRedacted.size();
  }
}

// A word that looks like an AWS-style access key id: "AKIA" or "ASIA" and 16
// upper-case letters or digits.
void mask_key_ids(std::string& text) {
  for (std::string_view prefix : {"AKIA", "ASIA"}) {
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
      std::size_t end = at + prefix.size();
      while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9'))) {
        ++end;
      }
      if (end - at >= 16) {
        text.replace(at, end - at, "[redacted]");
      } else {
        at = end;
      }
    }
  }
}

void record_end(const FileUpload& upload, std::uint64_t size, const detail::TransferOutcome& outcome) {
  const std::string tail =
      "(bytes=" + std::to_string(size) + ", resumable=" + std::string(resumable_word(upload.resumable)) + "): ";
  if (!outcome) {
    if (outcome.error().find(" timed out:") != std::string::npos) {
      telemetry::capture_failure("desktop_upload_timeout",
                                 "storage upload timed out after retries " + tail + outcome.error(),
                                 telemetry::Level::warning);
    }
    return;
  }
  if (!http::is_success_status(outcome->status)) {
    telemetry::capture_failure("desktop_upload_non_success_status",
                               "storage upload finished with HTTP " + std::to_string(outcome->status) + " " + tail +
                                   masked_body_excerpt(outcome->body),
                               telemetry::Level::error);
  }
}

}  // namespace

Json to_json(const StorageUploadResponse& response) {
  Json object = Json::object();
  object["status"] = response.status;
  object["body"] = response.body;
  return object;
}

CancelFlag upload_cancel_flag(const std::string& temp_id) {
  // A holder that panicked left the map whole (every change is one map
  // call), so the map is used as it stands.
  auto flags = registry().flags.recover();
  auto& flag = (*flags)[temp_id];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

void unregister_upload_cancel(const std::string& temp_id) {
  auto flags = registry().flags.recover();
  flags->erase(temp_id);
}

void cancel_upload(const std::string& temp_id) { upload_cancel_flag(temp_id)->store(true); }

bool upload_cancel_registered(const std::string& temp_id) {
  auto flags = registry().flags.recover();
  return flags->contains(temp_id);
}

std::uint64_t HighWaterMark::raise(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  mark_ = std::max(mark_, count);
  return mark_;
}

ProgressReader::ProgressReader(UniqueFd file, std::uint64_t start, std::uint64_t allowance,
                               const ProgressContext& context)
    : file_(std::move(file)),
      start_(start),
      allowance_(allowance),
      remaining_(allowance),
      count_(start),
      context_(context),
      last_event_(context.now()) {}

std::expected<std::size_t, http::ReadFailure> ProgressReader::read(std::uint8_t* buffer, std::size_t capacity) {
  if (context_.cancel && context_.cancel->load()) {
    return std::unexpected(http::ReadFailure{http::IoKind::interrupted, "upload cancelled"});
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, remaining_));
  if (wanted == 0) return 0;
  ssize_t got = 0;
  do {
    got = ::read(file_.get(), buffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(http::ReadFailure{http::IoKind::other, "read upload file: " + errno_text(errno)});
  if (got == 0) {
    // The file shrank since its size was taken: the declared length cannot
    // be sent.
    return std::unexpected(http::ReadFailure{http::IoKind::other, "read upload file: file ended early"});
  }
  const auto read = static_cast<std::size_t>(got);
  remaining_ -= read;
  count_ += read;
  const auto now = context_.now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_) > kProgressInterval_ms) {
    last_event_ = now;
    const std::uint64_t mark = context_.high_water != nullptr ? context_.high_water->raise(count_) : count_;
    if (context_.sink != nullptr && *context_.sink) (*context_.sink)({mark, context_.total, context_.temp_id});
  }
  return read;
}

bool ProgressReader::rewind() {
  if (::lseek(file_.get(), static_cast<off_t>(start_), SEEK_SET) < 0) return false;
  remaining_ = allowance_;
  count_ = start_;
  return true;
}

http::BodyReader ProgressReader::body() {
  http::BodyReader reader;
  reader.length = allowance_;
  reader.read = [this](std::uint8_t* buffer, std::size_t capacity) { return read(buffer, capacity); };
  reader.rewind = [this] { return rewind(); };
  return reader;
}

std::chrono::seconds send_body_timeout(std::uint64_t body_bytes) {
  const std::uint64_t units = body_bytes / kSendTimeoutUnit_bytes + (body_bytes % kSendTimeoutUnit_bytes != 0 ? 1 : 0);
  if (units < kSendTimeoutFloorUnits) return kSendTimeoutFloor_s;
  if (units >= kSendTimeoutCapUnits) return kSendTimeoutCap_s;
  return std::chrono::seconds(static_cast<std::int64_t>(units)) + kSendTimeoutBase_s;
}

http::Settings upload_client_settings(std::uint64_t body_bytes) {
  http::Settings settings;
  settings.resolve_timeout = kUploadResolveTimeout_ms;
  settings.connect_timeout = kUploadConnectTimeout_ms;
  settings.whole_timeout = std::nullopt;
  settings.send_timeout = send_body_timeout(body_bytes);
  settings.receive_timeout = kUploadReceiveTimeout_ms;
  settings.max_redirects = 0;
  return settings;
}

std::chrono::milliseconds upload_backoff(int failed_attempt, std::chrono::system_clock::time_point now) {
  const std::int64_t step =
      std::min<std::int64_t>(std::int64_t{1} << std::clamp(failed_attempt, 0, 30), kMaxBackoff_s.count());
  const auto since_epoch = now.time_since_epoch();
  std::int64_t jitter = 0;
  if (since_epoch.count() >= 0) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    jitter = nanos % (kJitterPerSecond_ms * step);
  }
  return std::chrono::seconds(step) + std::chrono::milliseconds(jitter);
}

void UploadTiming::wait(std::chrono::milliseconds duration, std::stop_token stop) const {
  if (sleep) return sleep(duration, stop);
  (void)wait_unless_stopped(duration, stop);
}

bool is_retryable_upload_status(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }

std::string answer_body_text(const http::Response& response) {
  if (response.body_error) return {};
  std::string text(response.body.begin(), response.body.end());
  return is_utf8(text) ? text : std::string();
}

std::string masked_body_excerpt(std::string_view body) {
  std::string text(body);
  // Masked before cutting, so that an element cut in half is still masked.
  for (std::string_view element : {"AWSAccessKeyId", "StringToSign", "StringToSignBytes", "CanonicalRequest",
                                   "CanonicalRequestBytes", "SignatureProvided", "Credential", "Signature"}) {
    const std::string open = "<" + std::string(element) + ">";
    const std::string close = "</" + std::string(element) + ">";
    mask_between(text, open, close);
  }
  for (std::string_view parameter : {"X-Amz-Credential=", "X-Amz-Signature=", "X-Amz-Security-Token=", "Credential=",
                                     "Signature=", "AWSAccessKeyId="}) {
    mask_between(text, parameter, {});
  }
  mask_key_ids(text);
  return first_chars(text, kReportedBody_chars);
}

namespace detail {

Result<UniqueFd> open_for_upload(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // upload at open(); it is refused right after.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return fail("open", errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail("open", errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("open", kNotRegularFile);
  return file;
}

TransferOutcome whole_file_transfer(const TransferInput& input) {
  const FileUpload& upload = input.upload;
  for (int attempt = 0; attempt < kWholeFileAttempts; ++attempt) {
    auto file = open_for_upload(upload.file_path);
    if (!file) return fail(file.error());
    ProgressReader reader(std::move(*file), 0, input.size, input.progress);
    http::Request request;
    request.method = "PUT";
    request.url = upload.url;
    request.headers.emplace_back("content-length", std::to_string(input.size));
    for (const auto& header : upload.headers) request.headers.push_back(header);
    request.body = reader.body();
    request.body_limit = kMaxStorageAnswerBody_bytes;
    request.cancel = input.stop;
    const bool last = attempt + 1 == kWholeFileAttempts;
    auto outcome = http::make_client(input.timing.settings(input.size))->send(std::move(request));
    if (outcome) {
      if (is_retryable_upload_status(outcome->status) && !last) {
        input.timing.wait(upload_backoff(attempt, input.timing.wall_clock()), input.stop);
        continue;
      }
      if (http::is_success_status(outcome->status) && reader.consumed() < input.size) {
        // The storage took an object shorter than the file: the recording
        // would be lost while the page believes it stored.
        const std::string text = "PUT failed: storage answered HTTP " + std::to_string(outcome->status) + " with " +
                                 std::to_string(reader.consumed()) + " of " + std::to_string(input.size) +
                                 " bytes sent";
        if (last) return fail(text);
        input.timing.wait(upload_backoff(attempt, input.timing.wall_clock()), input.stop);
        continue;
      }
      return StorageUploadResponse{outcome->status, answer_body_text(*outcome)};
    }
    const http::Error& error = outcome.error();
    if ((error.kind == http::ErrorKind::io && error.io == http::IoKind::interrupted) || last) {
      return fail(describe_transfer_error("PUT", error));
    }
    input.timing.wait(upload_backoff(attempt, input.timing.wall_clock()), input.stop);
  }
  return fail("PUT failed: no attempt made");  // not reached: the last attempt returns
}

}  // namespace detail

Result<StorageUploadResponse> upload_file_to_storage(const FileUpload& upload, const ProgressSink& sink,
                                                     std::stop_token stop, const UploadTiming& timing) {
  std::optional<CancelGuard> guard;
  CancelFlag flag;
  if (upload.temp_id) {
    flag = upload_cancel_flag(*upload.temp_id);
    guard.emplace(*upload.temp_id);
    if (flag->load()) return fail("upload cancelled");
  }
  struct stat info {};
  if (::stat(upload.file_path.c_str(), &info) != 0) return fail("stat", errno_text(errno));
  // A page names the path: a FIFO or a device would block the upload or
  // stream without end.
  if (!S_ISREG(info.st_mode)) return fail("stat", kNotRegularFile);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  HighWaterMark high_water;
  const ProgressContext progress{size, upload.temp_id, flag, &high_water, &sink, timing.steady_clock};
  if (sink) sink({0, size, upload.temp_id});

  const detail::TransferInput input{upload, size, progress, stop, timing};
  detail::TransferOutcome outcome =
      upload.resumable ? detail::resumable_transfer(input) : detail::whole_file_transfer(input);
  record_end(upload, size, outcome);
  if (outcome && sink) sink({high_water.raise(size), size, upload.temp_id});
  return outcome;
}

Result<StorageUploadResponse> upload_to_storage(const std::string& url, const http::Headers& headers,
                                                http::BytesView bytes, const std::optional<std::string>& temp_id,
                                                std::stop_token stop, const UploadTiming& timing) {
  std::optional<CancelGuard> guard;
  if (temp_id) {
    CancelFlag flag = upload_cancel_flag(*temp_id);
    guard.emplace(*temp_id);
    if (flag->load()) return fail("upload cancelled");
  }
  http::Settings settings = timing.settings(bytes.size());
  // Redirects are followed here, and the whole exchange is bounded: the
  // command holds its thread until it ends.
  settings.max_redirects = 10;
  settings.whole_timeout = settings.connect_timeout + settings.send_timeout.value_or(kSendTimeoutCap_s) +
                           settings.receive_timeout.value_or(kUploadReceiveTimeout_ms) + kAnswerBodyAllowance_ms;
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.headers = headers;
  request.body = bytes;
  request.body_limit = kMaxStorageAnswerBody_bytes;
  request.cancel = stop;
  auto outcome = http::make_client(settings)->send(std::move(request));
  if (!outcome) return fail("PUT failed", outcome.error().description);
  if (outcome->status >= 400 && outcome->status <= 599) {
    // The URL is not named: a presigned URL carries its signature.
    return fail("PUT failed", "HTTP status " + std::to_string(outcome->status));
  }
  return StorageUploadResponse{outcome->status, answer_body_text(*outcome)};
}

}  // namespace zuvor::transfer
