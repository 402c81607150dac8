// Whole-file reads and writes, and the text of a system error.
//
// Every reader of a file whose path came from outside the program goes
// through read_file: it opens regular files only (a FIFO or a device would
// block or never end) and never reads more than its limit, so a path cannot
// make the program hang or grow without bound. Error texts are the system's
// message alone; callers put their step in front.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/unique_fd.h"

namespace zuvor {

// The system's message for an errno value ("No such file or directory").
std::string errno_text(int error);

// Removes the file if it is there; a failure is ignored (clean-up of a file
// that is of no use any more).
void remove_quietly(const std::filesystem::path& path);

// Documents the program keeps for itself (breadcrumbs, settings, reports)
// are a few kilobytes; 64 MiB is far above any of them and still small
// enough to hold in memory.
inline constexpr std::uint64_t kDefaultReadLimit_bytes = 64ull << 20;

// The whole content of a regular file of at most `limit_bytes`. Errors:
// the system's message ("Is a directory" for a folder), "not a regular
// file", or "file too large: N bytes (limit M)".
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit_bytes = kDefaultReadLimit_bytes);

// Why a whole-file read failed: the system's error number, or 0 when the
// reader itself refused the file (not a regular file, over the limit), and
// the text read_file answers.
struct ReadFailure {
  int error = 0;
  std::string text;
};

// read_file for answers that carry bytes, and for error texts that show the
// system's error number.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_file_bytes(const std::filesystem::path& path,
                                                                      std::uint64_t limit_bytes);

// A regular file open for reading, and the size it had when it was opened.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size_bytes = 0;
};

// Opens `path` as read_file does, with its checks, and reads nothing: for a
// content that is passed on piece by piece rather than held whole.
std::expected<OpenedFile, ReadFailure> open_file_for_reading(const std::filesystem::path& path,
                                                             std::uint64_t limit_bytes);

// Creates or truncates `path` and writes `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Writes `bytes` to a temporary file beside `path`, flushes it and renames
// it over `path`: a reader sees the old content or the new, never a torn
// one, whenever the program dies. Errors: "step <file>: detail".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Creates `path`, which must not exist yet, without following a symbolic
// link, mode 0600: for files with predictable names in shared folders.
Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zuvor
