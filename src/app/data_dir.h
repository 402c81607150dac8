// The web views' data directory and the storage guard.
//
// A web view cannot start without a folder it may write. Before anything is
// built, start-up asks for the directory: the per-user default, repaired by
// removing a stale web-view data folder when that helps, else one of two
// fallbacks; with none writable the start is abandoned with an error box.
// Every repair and fallback is also reported to crash reporting.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zuvor::app {

struct DataDirCandidates {
  std::filesystem::path default_dir;      // <local data>/com.tarvelin.zuvor
  std::filesystem::path first_fallback;   // <local data>/Zuvor-WebView2
  std::filesystem::path second_fallback;  // <temp>/Zuvor-WebView2, only when private
  // The folder inside the default directory in which the web view keeps
  // its data; examined and removed when stale, never handed out itself.
  std::filesystem::path webview_folder;
};

inline constexpr const char* kWriteProbeName = ".zuvor-write-probe";

// The candidates from the environment: the local data folder is
// $XDG_DATA_HOME (or ~/.local/share), the temporary folder $TMPDIR (or
// /tmp). None when the local data folder cannot be named.
std::optional<DataDirCandidates> webview_data_dir_candidates();

// Creates the directory with its parents and writes, then deletes, a probe
// file in it. A probe file that cannot be deleted still counts as written.
bool probe_data_dir_writable(const std::filesystem::path& dir);

// Anyone may create names in the temporary folder, and the web views'
// storage holds the user's sign-in: the fallback there is made private.
inline constexpr mode_t kPrivateFolderMode = 0700;

// Makes the folder (mode kPrivateFolderMode, its parents as needed) unless it
// exists, and answers whether it is a private folder of this user: a real
// folder, not a symbolic link, owned by the effective user, with no access
// for group or others. Anything else at that name is refused and left alone.
bool private_folder_ready(const std::filesystem::path& dir);

// The choice itself, with its reports, from given candidates.
std::optional<std::filesystem::path> resolve_webview_data_dir(const DataDirCandidates& candidates);

// The choice for this process: computed on the first call, kept afterwards.
const std::optional<std::filesystem::path>& choose_webview_data_dir();

// The title and the thirteen lines of the storage error box.
std::string storage_error_caption();
std::string storage_error_text();

// Shows the box and returns once the user dismissed it. Without a display
// the text goes to standard error instead.
void show_storage_error_box();

}  // namespace zuvor::app
