/*
 * Cleans and takes apart POSIX path text, and finds the user's standard folders from the
 * environment. The text functions work on strings alone: joining and resolving first build one raw
 * path and leave all "." and ".." handling to normalize_path, and the extension is read from the
 * base name. Folder lookup goes from a page's number to an enum value, then to an XDG variable
 * with a default under HOME, or to an entry in the user's config file. Nothing is cached, so each
 * lookup reads the environment again, and no folder is created or checked for existence.
 */
#include "platform/shell/plugins/path_functions.h"

#include <cstdlib>

#include "support/file_io.h"

namespace zuvor::shell::plugins {
namespace {

// The parts are views into `path`, so they are valid only as long as its text. Empty parts are
// dropped: "/a//b/" gives "a" and "b", and the caller must note leading and trailing slashes
// itself.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    // At the last part `slash` equals the size, so `start` moves one past it and ends the loop;
    // that also covers an empty path.
    start = slash + 1;
  }
  return parts;
}

Result<std::filesystem::path> from_env(const char* variable) {
  // A relative or empty value counts as not set, which lets callers fall back to a default and
  // keeps their results absolute.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  return fail(std::string(variable) + " is not set");
}

Result<std::filesystem::path> home_dir() {
  auto home = from_env("HOME");
  if (!home) return fail("HOME is not set");
  return home;
}

// An XDG base directory: the variable when it holds an absolute path, else
// its default under HOME.
Result<std::filesystem::path> xdg_base(const char* variable, const char* home_relative) {
  if (auto value = from_env(variable)) return value;
  auto home = home_dir();
  if (!home) return home;
  return *home / home_relative;
}

// A folder of user-dirs.dirs (XDG_MUSIC_DIR...); without a config entry
// the folder is unknown, as it is to every other desktop program: the
// user's desktop decides whether it has one.
Result<std::filesystem::path> user_dir(const char* key, const char* name) {
  auto home = home_dir();
  if (!home) return home;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  // A missing or unreadable file is no separate error: it ends in the same message as a file
  // without the entry.
  auto text = read_file(*config / "user-dirs.dirs");
  if (text) {
    if (auto found = user_dir_from_config(*text, key, *home)) return *found;
  }
  return fail(std::string("the ") + name + " folder is not set for this user");
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." removes the part before it unless that is itself a kept "..". With nothing to remove,
      // a relative path keeps it and an absolute one drops it, as there is nothing above the root:
      // "a/../../b" becomes "../b", while "/../b" becomes "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '/';
    text += out[i];
  }
  // A relative path whose parts cancel out still has to name the current folder: "a/.." gives "."
  // and "a/../" gives "./".
  if (text.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && text != "/") text += '/';
  return text;
}

// An absolute part does not start the path over, unlike in resolve_paths: "a" and "/b" give
// "a//b", which normalizes to "a/b".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Walks from the right so that parts left of the last absolute one are never looked at: "/a",
  // "/c", "d" gives "/c/d".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    if (!resolved.empty()) resolved.insert(0, "/");
    resolved.insert(0, *it);
    absolute = it->front() == '/';
  }
  // The result is absolute only if `cwd` is. With "/home/u" as `cwd`, the parts "x" and "../y"
  // become "/home/u/x/../y" and then "/home/u/y".
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  std::string text = normalize_path(resolved);
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Trailing slashes are ignored, and so are repeated ones before the last part: "/a//b/" is cut to
// "/a//b" and then to "/a". Unlike normalize_path, it leaves "." and ".." as they are.
std::string dirname_of(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::string_view trimmed = path.substr(0, end);
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && trimmed[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(trimmed.substr(0, slash));
}

std::string basename_of(std::string_view path, std::optional<std::string_view> ext) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::string_view trimmed = path.substr(0, end);
  std::size_t slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // `ext` is compared as plain text, dot included: "b.txt" gives "b" for ".txt" but "b." for
  // "txt". A name equal to `ext` stays whole, so the result is not emptied.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

std::optional<std::string> extname_of(std::string_view path) {
  std::string name = basename_of(path);
  std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file and a dot in last place has nothing after it, so
  // neither starts an extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

std::optional<BaseDirectory> base_directory_from_number(long long number) {
  // Relies on the enum running from 1 without gaps and `template_` being its last value; a folder
  // added after it needs this bound changed.
  if (number < 1 || number > static_cast<long long>(BaseDirectory::template_)) return std::nullopt;
  return static_cast<BaseDirectory>(number);
}

// Reads line by line and keeps going after a match, so the last usable entry for a key wins. Lines
// that do not fit are skipped without an error.
std::optional<std::filesystem::path> user_dir_from_config(std::string_view config_text, std::string_view key,
                                                          const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::size_t start = 0;
  while (start < config_text.size()) {
    std::size_t end = config_text.find('\n', start);
    if (end == std::string_view::npos) end = config_text.size();
    std::string_view line = config_text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The "=" must follow the key directly, which keeps a key from matching a longer one that
    // starts with it.
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    std::string_view value = line.substr(key.size() + 1);
    // The length check keeps a lone quote from passing as both the opening and the closing one.
    // Text after the closing quote, even a space, makes the line unusable.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // The file's own format: "$HOME/..." or an absolute path; "$HOME/" alone
    // means the folder is switched off (it would be the home folder itself).
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      if (rest.empty() || rest == "/") continue;
      // Refuses names that merely begin like the variable, such as "$HOMEWORK/x".
      if (!rest.starts_with('/')) continue;
      // The leading slash has to go, because joining an absolute path with `/` would replace
      // `home` altogether. For home "/home/u", "$HOME/Audio" leaves "/Audio", then "Audio", and
      // gives "/home/u/Audio".
      found = home / std::filesystem::path(rest.substr(1));
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

// The user's own folders go through user_dir and can be unknown; the base folders have defaults
// and fail only when HOME is needed but missing. The app_ variants add `identifier` to the
// matching base.
Result<std::filesystem::path> resolve_base_directory(BaseDirectory directory, std::string_view identifier) {
  switch (directory) {
    case BaseDirectory::audio:
      return user_dir("XDG_MUSIC_DIR", "Music");
    case BaseDirectory::cache:
      return xdg_base("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::config:
      return xdg_base("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::data:
    case BaseDirectory::local_data:
      return xdg_base("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::document:
      return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case BaseDirectory::download:
      return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case BaseDirectory::picture:
      return user_dir("XDG_PICTURES_DIR", "Pictures");
    case BaseDirectory::public_share:
      return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case BaseDirectory::video:
      return user_dir("XDG_VIDEOS_DIR", "Videos");
    case BaseDirectory::desktop:
      return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case BaseDirectory::template_:
      return user_dir("XDG_TEMPLATES_DIR", "Templates");
    case BaseDirectory::resource:
      // The pages' assets are built into the program; there is no folder.
      return fail("the program has no resource folder: its assets are built in");
    case BaseDirectory::temp:
      if (auto tmp = from_env("TMPDIR")) return tmp;
      return std::filesystem::path("/tmp");
    case BaseDirectory::app_config: {
      auto base = xdg_base("XDG_CONFIG_HOME", ".config");
      if (!base) return base;
      return *base / identifier;
    }
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: {
      auto base = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!base) return base;
      return *base / identifier;
    }
    case BaseDirectory::app_cache: {
      auto base = xdg_base("XDG_CACHE_HOME", ".cache");
      if (!base) return base;
      return *base / identifier;
    }
    case BaseDirectory::app_log: {
      auto base = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!base) return base;
      // Logs live under the data folder, not the cache: by default "$HOME/.local/share", then the
      // identifier, then "logs".
      return *base / identifier / "logs";
    }
    case BaseDirectory::executable:
      return xdg_base("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::font: {
      auto base = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!base) return base;
      return *base / "fonts";
    }
    case BaseDirectory::home:
      return home_dir();
    case BaseDirectory::runtime:
      if (auto run = from_env("XDG_RUNTIME_DIR")) return run;
      // There is no default for this folder, unlike the other XDG variables here.
      return fail("XDG_RUNTIME_DIR is not set");
  }
  // Every named folder returns above, so only a value cast from outside the enum gets here.
  return fail("unknown folder");
}

}  // namespace zuvor::shell::plugins
