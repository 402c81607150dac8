// Breadcrumbs of recordings that recovery has not offered yet, kept aside
// when a new recording of the same kind needs the breadcrumb's fixed name.
//
// A recording that crashed, or whose stop failed, leaves its breadcrumb
// under the fixed name (`recording-state.json`, `audio-recording-state.json`).
// The next start of that kind moves it into the folder `pending-recordings`
// of the application data directory, bytes unchanged, as
//   <stem>-<N>.json       (`recording-state-1700000000000.json`)
//   <stem>-<N>-<k>.json   when that name is already taken (k = 1, 2, ...)
// where <stem> is the fixed name without ".json" and <N> the recording's
// start in milliseconds (the time of the move when the breadcrumb cannot be
// read). Recovery reads the fixed name first, then these, oldest first, and
// deletes each as it would the fixed one; discarding a recording's file
// removes the breadcrumb that names it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::video {

inline constexpr std::string_view kPendingBreadcrumbsFolder = "pending-recordings";

// Moves the breadcrumb `app_data_dir / file_name`, when there is one, into
// the pending folder. `started_at_ms` reads the start out of its bytes
// (none when they do not parse). Errors: "create pending recordings dir:
// <system text>", "move breadcrumb <from> to <to>: <system text>".
Status keep_breadcrumb_pending(const std::filesystem::path& app_data_dir, std::string_view file_name,
                               const std::function<std::optional<u128>(std::string_view bytes)>& started_at_ms);

// Every breadcrumb of one kind: the fixed name first when it exists, then
// the pending ones, oldest first.
std::vector<std::filesystem::path> breadcrumbs_of_kind(const std::filesystem::path& app_data_dir,
                                                       std::string_view file_name);

// Which file a path named when it was looked at, so that a breadcrumb read
// earlier is deleted only while it is still that file: a start may have put
// its own breadcrumb under the same name meanwhile.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// Deletes path (a file, or an empty directory in its place) if it is still
// `identity`; failures are the caller's to ignore.
bool remove_if_unchanged(const std::filesystem::path& path, const FileIdentity& identity);

// Whether two paths name the same file: equal once resolved as far as they
// exist (the file itself may be gone already).
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zuvor::video
