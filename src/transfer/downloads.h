// Files saved into the user's Downloads folder: the file of a shared Zuvo
// fetched from the share host, and a text or the bytes a page holds (an
// account export, an image, a CSV). None ever replaces a file: when the
// name is taken the first free "name (n).ext" is used, and the file is
// created exclusively, so a file another program made a moment ago is not
// replaced either.
//
// A download holds the process's download lock from the choice of its name
// to its last attempt: downloads run one after another and two of the same
// name get different names. It tries up to four times by the failure
// classes of transfer/failure.h (GET rules), with waits of 200, 400 and
// 800 ms, and a failed attempt leaves no file behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"
#include "support/result.h"

namespace zuvor::transfer {

// The share-link prefix built into the program: "https://", the public
// share host, "/v/".
std::string_view share_link_prefix();

// Names tried after the wanted one: "name (1).ext" to "name (999).ext".
inline constexpr int kMaxNameNumber = 999;
// A download's whole request, body included: a long recording on a slow
// link takes minutes, and a stalled one must still end.
inline constexpr std::chrono::milliseconds kDownloadTimeout_ms{600000};

// Succeeds when `url` starts with `prefix` byte for byte and the rest, up to
// its first "?", is "<id>/download" or "<id>/versions/<version>/download"
// with non-empty ids; otherwise "invalid download URL".
Status validate_download_url(std::string_view url, std::string_view prefix = share_link_prefix());

// Control characters dropped, \ / : * ? " < > | made "_", then Unicode white
// space and then dots taken off both ends (once each); an empty result is
// "invalid filename".
Result<std::string> sanitize_download_file_name(std::string_view name);

// Every byte other than an ASCII letter, digit, "-", "_" or "." becomes one
// "_" (a multi-byte character one "_" in all); "", "." and ".." are
// "invalid filename".
Result<std::string> sanitize_export_file_name(std::string_view name);

// "stem (n).ext", split at the last dot; "name (n)" without a dot.
std::string numbered_file_name(std::string_view name, int number);

// The folder's first path for `name` of which nothing exists: the name
// itself, then its numbered forms up to kMaxNameNumber; nothing when all
// are taken.
std::optional<std::filesystem::path> first_free_path(const std::filesystem::path& folder, std::string_view name);

// The user's Downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs).
Result<std::filesystem::path> user_downloads_dir();

struct DownloadSettings {
  std::function<Result<std::filesystem::path>()> downloads_dir = user_downloads_dir;
  // Each attempt's agent; a new one every time, so that no connection of a
  // failed attempt is reused.
  std::function<std::shared_ptr<platform::http::Client>(platform::http::Settings)> make_agent =
      platform::http::make_client;
  std::chrono::milliseconds first_backoff{200};
  std::chrono::milliseconds timeout = kDownloadTimeout_ms;
  // Ends a wait or an attempt at once (the program is closing).
  std::stop_token cancel;
};

// The download after its URL and name were checked (`file_name` is the
// cleaned name); blocks for every attempt and wait. The answer is the
// saved file's path (invalid UTF-8 as U+FFFD). Errors: "download_dir
// unavailable: ", "create downloads dir: ", "create download file: ",
// "write download: ", "GET <url> failed: ", "download returned HTTP <n>",
// the first three of the transfer kind with the failure marker after the
// fourth attempt.
Result<std::string> download_to_downloads(const std::string& url, const std::string& file_name,
                                          const DownloadSettings& settings = {});

// Writes `text` into the Downloads folder under the filtered name, or its
// first free numbered form. Errors: "invalid filename", "download_dir
// unavailable: ", "create downloads dir: ", "write export: ".
Result<std::string> save_account_export(
    std::string_view text, std::string_view file_name,
    const std::function<Result<std::filesystem::path>()>& downloads_dir = user_downloads_dir);

// Writes the bytes a page holds (an image, a CSV, a transcript) into the
// Downloads folder under the name cleaned as a download's, or its first free
// numbered form; never over a file. Errors: "invalid filename",
// "download_dir unavailable: ", "create downloads dir: ", "write file: ".
Result<std::string> save_file_to_downloads(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const std::function<Result<std::filesystem::path>()>& downloads_dir = user_downloads_dir);

}  // namespace zuvor::transfer
