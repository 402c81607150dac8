// The signed-update service: asks the update feed whether a newer release
// exists, downloads its package, checks the package's minisign signature
// against the built-in key and installs it.
//
// On this platform a package is an uncompressed tar archive that holds the
// program file under the name "zuvor"; the signature covers the archive.
// Installing writes the program to a temporary file beside the installed
// one, flushes it to disk and renames it over the installed program, so a
// crash leaves either the old program or the new one, never a torn file.
// The running process keeps its old image; a restart runs the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::updates {

struct UpdateSettings {
  std::vector<std::string> endpoints;  // templates with {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "tar";
  // Test builds point the feed at a loopback server over http (plain http
  // is accepted for 127.0.0.1 only); every other build accepts https only.
  bool allow_http = false;
  // The program file an install replaces.
  std::filesystem::path install_path;
};

struct OfferedUpdate {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;  // empty when the release has none
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  Json raw;
};

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Whether an install may go ahead now: false while a recording runs or is
// being saved. Asked before the download and again right before the program
// file is replaced.
using InstallAllowed = std::function<bool()>;
inline constexpr std::string_view kRecordingInProgress =
    "RECORDING_IN_PROGRESS: no update is installed while a recording is active or being saved";

// "{{name}}" and its percent-encoded form "%7B%7Bname%7D%7D" replaced.
std::string substitute_endpoint(std::string_view pattern, const UpdateSettings& settings);

// -1, 0 or 1 by semantic-version precedence (build metadata ignored); an
// error for a text that is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

// The release document of the feed, with the update service's error texts.
Result<OfferedUpdate> parse_release(const Json& document, const UpdateSettings& settings);

// Asks the endpoints in turn. Nothing when the feed's release is not newer
// than the running version (or the feed answers 204).
Result<std::optional<OfferedUpdate>> check_for_update(platform::http::Client& client, const UpdateSettings& settings,
                                                      std::stop_token cancel = {});

// A downloaded package whose signature verified against the key: a
// temporary file beside the installed program, removed when this goes.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::filesystem::path path) : path_(std::move(path)) {}
  ~VerifiedPackage();
  VerifiedPackage(VerifiedPackage&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Downloads the package beside the installed program and verifies its
// signature; a package that does not verify is removed at once.
Result<VerifiedPackage> download_update(platform::http::Client& client, const UpdateSettings& settings,
                                        const OfferedUpdate& update, const DownloadProgress& progress,
                                        const InstallAllowed& allowed, std::stop_token cancel = {});

// Installs a verified package over the installed program.
Status install_package(const UpdateSettings& settings, const VerifiedPackage& package, const InstallAllowed& allowed);

// Downloads, verifies and installs. The package is downloaded beside the
// installed program and removed afterwards whatever happens.
Status download_and_install(platform::http::Client& client, const UpdateSettings& settings, const OfferedUpdate& update,
                            const DownloadProgress& progress, const InstallAllowed& allowed,
                            std::stop_token cancel = {});

// The program file inside a package: the member "zuvor" of a tar archive.
Result<std::string> extract_program(const std::filesystem::path& archive);

// Replaces `target` with `bytes` (mode 0755): temporary file beside it,
// fsync, rename, fsync of the folder.
Status replace_program(const std::filesystem::path& target, std::string_view bytes);

}  // namespace zuvor::updates
