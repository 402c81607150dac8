// The path set's functions: POSIX path text handled lexically, the way the
// pages' path library does it (nothing here looks at the file system), and
// the folders the set names by number, resolved over the XDG base
// directories and the user's xdg-user-dirs folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zuvor::shell::plugins {

// "." and ".." resolved, repeated "/" folded; a trailing "/" is kept; the
// empty text is ".". "/a/./b/../c/" -> "/a/c/", "../x" stays.
std::string normalize_path(std::string_view path);
// The non-empty parts joined with "/" and normalized; no parts is ".".
std::string join_paths(const std::vector<std::string>& parts);
// Absolute: the parts from the right up to the first absolute one, in front
// of them `cwd`, normalized, without a trailing "/".
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// The folder part: "/a/b" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname_of(std::string_view path);
// The extension without its dot ("file.tar.gz" -> "gz"); nothing for none
// (".profile" has none).
std::optional<std::string> extname_of(std::string_view path);
// The last part; with `ext`, without it when the part ends with it and is
// longer than it.
std::string basename_of(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
bool is_absolute_path(std::string_view path);

// The folders the set knows, by the numbers pages pass.
enum class BaseDirectory {
  audio = 1,
  cache = 2,
  config = 3,
  data = 4,
  local_data = 5,
  document = 6,
  download = 7,
  picture = 8,
  public_share = 9,
  video = 10,
  resource = 11,
  temp = 12,
  app_config = 13,
  app_data = 14,
  app_local_data = 15,
  app_cache = 16,
  app_log = 17,
  desktop = 18,
  executable = 19,
  font = 20,
  home = 21,
  runtime = 22,
  template_ = 23,
};

std::optional<BaseDirectory> base_directory_from_number(long long number);

// Where the folder lies for the program with this identifier, from the
// environment as it is now (HOME, XDG_*_HOME, XDG_RUNTIME_DIR, TMPDIR) and
// "$XDG_CONFIG_HOME/user-dirs.dirs" for the user's own folders. Errors name
// what is missing ("the Music folder is not set for this user").
Result<std::filesystem::path> resolve_base_directory(BaseDirectory directory, std::string_view identifier);

// A value of user-dirs.dirs ("$HOME/Videos") with $HOME expanded; nothing
// for a line that does not name `key` or a value that is not a home-relative
// or absolute path.
std::optional<std::filesystem::path> user_dir_from_config(std::string_view config_text, std::string_view key,
                                                          const std::filesystem::path& home);

}  // namespace zuvor::shell::plugins
