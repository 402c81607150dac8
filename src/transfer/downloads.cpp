#include "transfer/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

#include "platform/shell/plugins/path_functions.h"
#include "support/endpoints.h"
#include "support/file_io.h"
#include "support/json.h"
#include "support/stop_wait.h"
#include "support/unique_fd.h"
#include "telemetry/telemetry.h"
#include "transfer/failure.h"
#include "transfer/text.h"

#ifndef ZUVOR_BUILD_SHARE_LINK_PREFIX
#error "ZUVOR_BUILD_SHARE_LINK_PREFIX must be set by the build"
#endif

namespace zuvor::transfer {
namespace {

namespace http = platform::http;

// Downloaded and exported files are the user's own documents: readable by
// the user's other programs as any downloaded file is (the umask decides).
constexpr mode_t kSavedFileMode = 0666;

// The process's download lock: downloads run one after another. A holder
// that left by an exception marks it abandoned; later downloads go on with
// it all the same, and the first of them reports the recovery, once per
// process.
struct DownloadLock {
  std::mutex mutex;
  bool abandoned = false;          // guarded by mutex; never cleared
  bool recovery_reported = false;  // guarded by mutex
};

DownloadLock& download_lock() {
  static DownloadLock lock;
  return lock;
}

class DownloadLockGuard {
 public:
  DownloadLockGuard() : lock_(download_lock()), held_(lock_.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {
    if (lock_.abandoned && !lock_.recovery_reported) {
      lock_.recovery_reported = true;
      telemetry::capture_failure("download.lock_recovered",
                                 "Recovered download serialization lock after a worker panic", telemetry::Level::error);
    }
  }
  ~DownloadLockGuard() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) lock_.abandoned = true;
  }
  DownloadLockGuard(const DownloadLockGuard&) = delete;
  DownloadLockGuard& operator=(const DownloadLockGuard&) = delete;

 private:
  DownloadLock& lock_;
  std::lock_guard<std::mutex> held_;
  int exceptions_at_entry_;
};

// Whether anything of that name is there, a dangling link included.
bool name_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Writes all of `bytes`; the system's message on failure.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// A new file at the folder's first free name for `name`, made exclusively:
// a name another program took after it was found free is skipped, never
// opened. `path` is set to the name used.
Result<UniqueFd> create_free_file(const std::filesystem::path& folder, std::string_view name,
                                  std::filesystem::path& path) {
  // Each round finds a name free and loses it only to another program
  // creating that very name; the bound keeps a hostile one from holding us.
  for (int round = 0; round <= kMaxNameNumber; ++round) {
    if (path.empty() || name_taken(path)) {
      auto free = first_free_path(folder, name);
      if (!free) return fail("no free name for \"" + lossy_utf8(name) + "\" in " + lossy_utf8(folder.native()));
      path = *free;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSavedFileMode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail("no free name for \"" + lossy_utf8(name) + "\" in " + lossy_utf8(folder.native()));
}

// The file one attempt writes. Only a file this attempt created is ever
// deleted.
class AttemptFile {
 public:
  AttemptFile(const std::filesystem::path& folder, const std::string& name, std::filesystem::path& target)
      : folder_(folder), name_(name), target_(target) {}
  ~AttemptFile() { discard(); }
  AttemptFile(const AttemptFile&) = delete;
  AttemptFile& operator=(const AttemptFile&) = delete;

  bool create() {
    auto fd = create_free_file(folder_, name_, target_);
    if (!fd) {
      create_error = fd.error();
      return false;
    }
    fd_ = std::move(*fd);
    created_ = true;
    return true;
  }
  bool opened() const { return fd_.valid(); }

  bool write(std::span<const std::uint8_t> chunk) {
    if (auto written = write_all(fd_.get(), chunk); !written) {
      write_error = written.error();
      return false;
    }
    return true;
  }

  // Closes the complete file and keeps it.
  Status keep() {
    if (fd_.close() != 0) return fail(errno_text(errno));
    created_ = false;
    return {};
  }

  void discard() {
    fd_.reset();
    if (created_) static_cast<void>(::unlink(target_.c_str()));
    created_ = false;
  }

  std::string create_error;
  std::string write_error;

 private:
  const std::filesystem::path& folder_;
  const std::string& name_;
  std::filesystem::path& target_;
  UniqueFd fd_;
  bool created_ = false;
};

// One GET into the target; the failure text, or nothing on success.
std::optional<std::string> attempt_download(const std::string& url, AttemptFile& file,
                                            const DownloadSettings& settings) {
  http::Settings agent_settings;
  agent_settings.whole_timeout = settings.timeout;
  auto agent = settings.make_agent(agent_settings);
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.cancel = settings.cancel;
  request.on_body_start = [&file](std::uint16_t status, const http::Headers&) {
    return http::is_success_status(status) && file.create();
  };
  request.on_body = [&file](std::span<const std::uint8_t> chunk) { return file.write(chunk); };
  auto outcome = agent->send(std::move(request));
  if (!outcome) return "GET " + url + " failed: " + outcome.error().description;
  if (!http::is_success_status(outcome->status)) return "download returned HTTP " + std::to_string(outcome->status);
  if (!file.create_error.empty()) return "create download file: " + file.create_error;
  if (!file.write_error.empty()) return "write download: " + file.write_error;
  // Cut short (the connection closed early, a timeout while copying): the
  // part received is no file.
  if (outcome->body_error) return "write download: " + outcome->body_error->description;
  if (!file.opened() && !file.create()) return "create download file: " + file.create_error;
  if (auto kept = file.keep(); !kept) return "write download: " + kept.error();
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The length of the UTF-8 sequence at `at`: 1 for ASCII and for a byte that
// starts no valid sequence.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string_view share_link_prefix() {
  // A test build's share pages are the loopback backend's.
  static const std::string prefix =
      endpoints::test_build() ? endpoints::origin(ZUVOR_BUILD_SHARE_LINK_PREFIX, endpoints::kBackendVariable) + "/v/"
                              : std::string(ZUVOR_BUILD_SHARE_LINK_PREFIX);
  return prefix;
}

Status validate_download_url(std::string_view url, std::string_view prefix) {
  const auto invalid = [] { return fail("invalid download URL"); };
  if (url.size() < prefix.size() || url.substr(0, prefix.size()) != prefix) return invalid();
  std::string_view rest = url.substr(prefix.size());
  if (const auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
  const auto parts = split(rest, '/');
  if (parts.size() == 2 && !parts[0].empty() && parts[1] == "download") return {};
  if (parts.size() == 4 && !parts[0].empty() && parts[1] == "versions" && !parts[2].empty() && parts[3] == "download") {
    return {};
  }
  return invalid();
}

Result<std::string> sanitize_download_file_name(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = sequence_length(name, at);
    const auto lead = static_cast<unsigned char>(name[at]);
    const bool c0_or_delete = length == 1 && (lead <= 0x1F || lead == 0x7F);
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F;
    if (!c0_or_delete && !c1) {
      const char c = name[at];
      if (length == 1 && std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
        cleaned += '_';
      } else {
        cleaned.append(name.substr(at, length));
      }
    }
    at += length;
  }
  std::string_view trimmed = trim_unicode_white_space(cleaned);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  if (trimmed.empty()) return fail("invalid filename");
  return std::string(trimmed);
}

Result<std::string> sanitize_export_file_name(std::string_view name) {
  std::string filtered;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = sequence_length(name, at);
    const char c = name[at];
    const bool kept = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                      c == '-' || c == '_' || c == '.');
    filtered += kept ? c : '_';
    at += length;
  }
  if (filtered.empty() || filtered == "." || filtered == "..") return fail("invalid filename");
  return filtered;
}

std::string numbered_file_name(std::string_view name, int number) {
  const std::string suffix = " (" + std::to_string(number) + ")";
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::optional<std::filesystem::path> first_free_path(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path candidate = folder / name;
  if (!name_taken(candidate)) return candidate;
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    candidate = folder / numbered_file_name(name, number);
    if (!name_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::filesystem::path> user_downloads_dir() {
  // The folder does not depend on the program's identifier.
  return shell::plugins::resolve_base_directory(shell::plugins::BaseDirectory::download, "");
}

Result<std::string> download_to_downloads(const std::string& url, const std::string& file_name,
                                          const DownloadSettings& settings) {
  auto folder = settings.downloads_dir();
  if (!folder) return fail("download_dir unavailable", folder.error());

  DownloadLockGuard locked;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail("create downloads dir", error.message());
  std::filesystem::path target;
  if (auto free = first_free_path(*folder, file_name)) target = *free;

  for (int attempt = 1;; ++attempt) {
    AttemptFile file(*folder, file_name, target);
    auto failure = attempt_download(url, file, settings);
    if (!failure) return lossy_utf8(target.native());
    file.discard();
    if (!should_retry("GET", *failure, attempt) ||
        !wait_unless_stopped(backoff_after(attempt, settings.first_backoff), settings.cancel)) {
      if (attempt >= kMaxAttempts) *failure += failure_marker(*failure, attempt);
      return fail(std::move(*failure));
    }
  }
}

namespace {

// `bytes` as a new file in the Downloads folder under `name` or its first
// free numbered form; `step` names a failed write.
Result<std::string> write_new_download(std::span<const std::uint8_t> bytes, const std::string& name,
                                       const std::function<Result<std::filesystem::path>()>& downloads_dir,
                                       std::string_view step) {
  auto folder = downloads_dir();
  if (!folder) return fail("download_dir unavailable", folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail("create downloads dir", error.message());
  std::filesystem::path path;
  auto fd = create_free_file(*folder, name, path);
  if (!fd) return fail(std::string(step), fd.error());
  Status written = write_all(fd->get(), bytes);
  if (written && fd->close() != 0) written = fail(errno_text(errno));
  if (!written) {
    fd->reset();
    static_cast<void>(::unlink(path.c_str()));
    return fail(std::string(step), written.error());
  }
  return lossy_utf8(path.native());
}

}  // namespace

Result<std::string> save_account_export(std::string_view text, std::string_view file_name,
                                        const std::function<Result<std::filesystem::path>()>& downloads_dir) {
  auto name = sanitize_export_file_name(file_name);
  if (!name) return fail(name.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_new_download(std::span<const std::uint8_t>(bytes, text.size()), *name, downloads_dir, "write export");
}

Result<std::string> save_file_to_downloads(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                           const std::function<Result<std::filesystem::path>()>& downloads_dir) {
  auto name = sanitize_download_file_name(file_name);
  if (!name) return fail(name.error());
  return write_new_download(bytes, *name, downloads_dir, "write file");
}

}  // namespace zuvor::transfer
