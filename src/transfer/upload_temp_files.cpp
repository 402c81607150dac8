#include "transfer/upload_temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/http/http_client.h"
#include "support/file_io.h"
#include "support/json.h"
#include "support/unique_fd.h"

namespace zuvor::transfer {
namespace {

// At most this many characters of the extension: enough for every real
// extension, and a page cannot grow the name without bound.
constexpr std::size_t kMaxExtension_chars = 8;
// The private folder: its owner alone may list, create or delete in it.
constexpr mode_t kFolderMode = 0700;
// A temp file holds a user's recording: readable by its owner alone.
constexpr mode_t kFileMode = 0600;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The private folder, opened without following a symbolic link, after it is
// made or checked: a directory of this user's, closed to everyone else.
Result<UniqueFd> open_private_folder(bool create) {
  const std::filesystem::path folder = upload_temp_folder();
  if (create && ::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return fail(errno_text(errno));
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text(errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(folder.string() + " is not a private folder of this user");
  }
  return fd;
}

std::string nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

std::string upload_temp_extension(std::optional<std::string_view> header) {
  std::string kept;
  if (header && platform::http::is_visible_ascii(*header)) {
    for (char c : *header) {
      if (!is_ascii_alnum(c)) continue;
      kept.push_back(c);
      if (kept.size() == kMaxExtension_chars) break;
    }
  }
  return kept.empty() ? std::string("bin") : kept;
}

std::filesystem::path upload_temp_folder() {
  std::filesystem::path base = "/tmp";
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/') base = tmpdir;
  return base / ("zuvor-uploads-" + std::to_string(::geteuid()));
}

Result<std::filesystem::path> write_upload_temp_file(std::span<const std::uint8_t> bytes,
                                                     std::optional<std::string_view> extension_header) {
  constexpr std::string_view kStep = "write temp upload";
  auto folder = open_private_folder(true);
  if (!folder) return fail(kStep, folder.error());
  const std::string name = std::string(kUploadTempPrefix) + std::to_string(::getpid()) + "-" +
                           nanoseconds_since_epoch() + "." + upload_temp_extension(extension_header);
  UniqueFd file(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!file.valid()) return fail(kStep, errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kStep, errno_text(errno));
    written += static_cast<std::size_t>(n);
  }
  if (file.close() != 0) return fail(kStep, errno_text(errno));
  return upload_temp_folder() / name;
}

Status delete_upload_temp_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || lossy_utf8(name) != name || !name.starts_with(kUploadTempPrefix)) {
    return fail(std::string(kUploadTempRefusal));
  }
  // Only inside the private folder: a page must not be able to remove a
  // file of that name elsewhere.
  std::error_code error;
  const auto parent = std::filesystem::weakly_canonical(path.parent_path().empty() ? "." : path.parent_path(), error);
  const auto folder = std::filesystem::weakly_canonical(upload_temp_folder(), error);
  if (parent != folder) return fail(std::string(kUploadTempRefusal));
  auto fd = open_private_folder(false);
  // A folder that is missing holds nothing to delete.
  if (!fd) return {};
  // unlinkat removes a symbolic link itself, never what it points at.
  static_cast<void>(::unlinkat(fd->get(), name.c_str(), 0));
  return {};
}

}  // namespace zuvor::transfer
