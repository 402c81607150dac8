/*
 * Reads whole files under a size limit and writes them in three ways: over the old content, by a
 * temporary file and rename, or only where nothing exists yet. Both whole-file readers go through
 * read_whole(), which gets its descriptor from open_file_for_reading() after the type and size
 * checks and then applies the limit again to the bytes that arrive. The writers share write_all()
 * and close the descriptor explicitly, so that an error reported only at close is not lost.
 */
#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/unique_fd.h"

namespace zuvor {

namespace {

// Past the size the file had when it was opened, reads go in pieces of this
// size.
constexpr std::size_t kReadPiece_bytes = 64 * 1024;

// write() may take fewer bytes than asked, so the loop drops what was taken and offers the rest:
// 10 bytes of which 4 are taken leave 6 for the next call. Empty input succeeds without a call.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::unexpected<ReadFailure> read_failure(int error) { return std::unexpected(ReadFailure{error, errno_text(error)}); }

}  // namespace

std::expected<OpenedFile, ReadFailure> open_file_for_reading(const std::filesystem::path& path,
                                                             std::uint64_t limit_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return read_failure(errno);
  struct stat info {};
  // The descriptor is examined, not the path, so the checks hold for the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return read_failure(errno);
  // A folder says what read() would say of it; devices, FIFOs and sockets
  // could block or never end, so they are refused before any read.
  if (S_ISDIR(info.st_mode)) return read_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure{0, "not a regular file"});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit_bytes) {
    return std::unexpected(ReadFailure{
        0, "file too large: " + std::to_string(size) + " bytes (limit " + std::to_string(limit_bytes) + ")"});
  }
  return OpenedFile{std::move(fd), size};
}

namespace {

// The whole file into `content` (a std::string or a byte vector).
template <class Content>
std::expected<Content, ReadFailure> read_whole(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  auto opened = open_file_for_reading(path, limit_bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->size_bytes;
  Content content;
  content.reserve(static_cast<std::size_t>(size) + 1);
  // The file may grow while it is read: stop one byte past the limit. The
  // size it had is asked for at once (and one byte more, to see the end).
  while (content.size() <= limit_bytes) {
    // With size 100000 the first pass expects 100001 bytes, more than a piece; once 100000 have
    // arrived it expects 1 and the piece size wins. A file that outgrew its size gives 0, as the
    // unsigned subtraction would wrap.
    const std::uint64_t expected = size >= content.size() ? size + 1 - content.size() : 0;
    // The cap leaves room for one byte past the limit, which tells a file at the limit from one
    // over it.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(kReadPiece_bytes, expected), limit_bytes + 1 - content.size()));
    const std::size_t old = content.size();
    content.resize(old + want);
    ssize_t got = ::read(fd, content.data() + old, want);
    if (got < 0) {
      // Saved first, because resize() could change errno.
      const int error = errno;
      content.resize(old);
      if (error == EINTR) continue;
      return read_failure(error);
    }
    content.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > limit_bytes) {
    return std::unexpected(ReadFailure{0, "file too large: more than " + std::to_string(limit_bytes) + " bytes"});
  }
  return content;
}

}  // namespace

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  auto content = read_whole<std::string>(path, limit_bytes);
  if (!content) return fail(std::move(content.error().text));
  return std::move(*content);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::expected<std::vector<std::uint8_t>, ReadFailure> read_file_bytes(const std::filesystem::path& path,
                                                                      std::uint64_t limit_bytes) {
  return read_whole<std::vector<std::uint8_t>>(path, limit_bytes);
}

// The mode counts only when the file is created, and the umask narrows it. The old content is gone
// once the file is open, so a later failure can leave a partial file.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(errno_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return fail(errno_text(errno));
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // Staying in the same folder keeps rename() within one file system. "data/a.json" gives
  // "data/.a.json.XXXXXX", and mkstemp() overwrites the X's in place with the name it chose.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkstemp(pattern.data()));
  if (!fd.valid()) return fail("create " + pattern, errno_text(errno));
  const std::filesystem::path temp(pattern);
  // Callers build the error text before this runs, so closing and unlinking cannot disturb the
  // errno it describes.
  auto give_up = [&](std::string text) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  // mkstemp() creates the file with mode 0600; fchmod() sets the wanted mode regardless of the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return give_up(step_error("chmod " + temp.string(), errno_text(errno)));
  if (auto written = write_all(fd.get(), bytes); !written) {
    return give_up(step_error("write " + temp.string(), written.error()));
  }
  // Must come before the rename; otherwise a system crash could leave the new name on data that
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return give_up(step_error("flush " + temp.string(), errno_text(errno)));
  if (fd.close() != 0) return give_up(step_error("close " + temp.string(), errno_text(errno)));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return give_up(step_error("rename " + temp.string() + " to " + path.string(), errno_text(errno)));
  }
  return {};
}

Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the check and the creation one step, so of two programs racing for the path only
  // one succeeds.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(errno_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace zuvor
