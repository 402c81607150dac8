#include "app/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/shell/shell.h"
#include "support/identity.h"
#include "telemetry/telemetry.h"

#ifndef ZUVOR_SUPPORT_EMAIL
#define ZUVOR_SUPPORT_EMAIL "support@tarvelin.com"
#endif

namespace zuvor::app {
namespace {

using telemetry::Level;
namespace fs = std::filesystem;

constexpr const char* kFallbackName = "Zuvor-WebView2";

enum class Exists { yes, no, unknown };

Exists folder_exists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Exists::yes;
  // A missing entry, or a path through something that is not a folder,
  // means there is no folder; anything else means the question failed.
  if (errno == ENOENT || errno == ENOTDIR) return Exists::no;
  return Exists::unknown;
}

std::optional<fs::path> local_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return fs::path(home) / ".local/share";
}

fs::path temp_folder() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return fs::path(tmp);
  return fs::path("/tmp");
}

}  // namespace

std::optional<DataDirCandidates> webview_data_dir_candidates() {
  auto base = local_data_folder();
  if (!base) return std::nullopt;
  DataDirCandidates c;
  c.default_dir = *base / identity::kIdentifier;
  c.first_fallback = *base / kFallbackName;
  c.second_fallback = temp_folder() / kFallbackName;
  c.webview_folder = c.default_dir / shell::kWebViewDataFolder;
  return c;
}

bool private_folder_ready(const fs::path& dir) {
  std::error_code ec;
  // The shared temporary folder itself is the system's; only the last step
  // is ours to make.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat: a link planted at the name is refused, never followed.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    std::cerr << "[window] refusing " << dir.string()
              << ": not a private folder of this user (a link, another owner, or open to others)\n";
    return false;
  }
  return true;
}

bool probe_data_dir_writable(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  fs::path probe = dir / kWriteProbeName;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "ok";
    out.flush();
    if (!out) return false;
  }
  fs::remove(probe, ec);
  return true;
}

std::optional<fs::path> resolve_webview_data_dir(const DataDirCandidates& c) {
  Exists webview = folder_exists(c.webview_folder);
  bool repair = false;
  if (probe_data_dir_writable(c.default_dir)) {
    if (webview == Exists::unknown) return c.default_dir;
    if (probe_data_dir_writable(c.webview_folder)) return c.default_dir;
    repair = true;
  } else {
    repair = webview != Exists::unknown;
  }

  if (repair) {
    std::error_code ec;
    fs::remove_all(c.webview_folder, ec);
    telemetry::capture_message(
        std::string("webview2: attempted stale EBWebView removal (success=") + (ec ? "false" : "true") + ")",
        Level::warning);
    if (probe_data_dir_writable(c.default_dir)) {
      telemetry::capture_message("webview2: recovered after removing stale EBWebView", Level::info);
      return c.default_dir;
    }
  }

  if (probe_data_dir_writable(c.first_fallback)) {
    telemetry::capture_message("webview2: default dir locked, using fallback " + c.first_fallback.string(),
                               Level::warning);
    return c.first_fallback;
  }
  if (private_folder_ready(c.second_fallback) && probe_data_dir_writable(c.second_fallback)) {
    telemetry::capture_message("webview2: AppData not writable, using temp " + c.second_fallback.string(),
                               Level::error);
    return c.second_fallback;
  }
  telemetry::capture_message("webview2: no writable user-data dir available", Level::fatal);
  return std::nullopt;
}

const std::optional<fs::path>& choose_webview_data_dir() {
  static std::once_flag once;
  static std::optional<fs::path> chosen;
  std::call_once(once, [] {
    if (auto candidates = webview_data_dir_candidates()) chosen = resolve_webview_data_dir(*candidates);
  });
  return chosen;
}

std::string storage_error_caption() { return "Zuvor \u2014 Storage permission error"; }

std::string storage_error_text() {
  // The Linux form of the repair steps: the data folder left owned by root,
  // or a security policy that blocks writes.
  const char* lines[] = {
      "Zuvor can't write to its data directory, so the app can't start.",
      "",
      "This is almost always one of two things:",
      "",
      "1) Zuvor was previously launched as root (sudo). That leaves the data folder owned by the wrong account.",
      "    Fix: open a terminal and run",
      "        rm -rf \"${XDG_DATA_HOME:-$HOME/.local/share}/com.tarvelin.zuvor/webkit\"",
      "    Then launch Zuvor normally \u2014 do NOT run it with sudo.",
      "",
      "2) A security policy (AppArmor / SELinux) is blocking writes under ~/.local/share.",
      "    Fix: allow Zuvor in that policy, then relaunch.",
      "",
  };
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  text += "If neither helps, contact " ZUVOR_SUPPORT_EMAIL " \u2014 we've logged this event so we can follow up.";
  return text;
}

void show_storage_error_box() {
  if (auto shown = shell::show_error_box(storage_error_caption(), storage_error_text()); !shown) {
    std::cerr << "[window] " << storage_error_caption() << " (" << shown.error() << ")\n"
              << storage_error_text() << "\n";
  }
}

}  // namespace zuvor::app
