// The tool's report, "manifest.json" in its artifacts directory: the
// platform, the directory, who ran the tool where, the verdict and every
// check in the order they were made; and the builders of its checks.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/listing.h"
#include "support/json.h"
#include "support/result.h"
#include "validation/check.h"

namespace zuvor::ostrel {

using validation::CheckStatus;
using validation::ValidationCheck;

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kAuthMode = "none_local_native_artifacts_only";
// How many windows the listing check shows; enough to see what was there
// without copying a whole desktop into the report.
inline constexpr std::size_t kWindowSampleCount = 8;

struct ExecutionIdentity {
  std::optional<std::string> os_user;  // $USER when set and valid UTF-8
  std::optional<std::string> cwd;      // the working directory as text
};

ExecutionIdentity current_execution_identity();
Json to_json(const ExecutionIdentity& identity);

// A failed or a passed check with `artifact` as its file.
ValidationCheck native_check(std::string_view name, Json details, const std::filesystem::path& artifact);
ValidationCheck native_passed_check(std::string_view name, Json details, const std::filesystem::path& artifact);
// The skipped "native_capture" check of a platform the tool does not serve.
ValidationCheck unsupported_platform_check(Json details);
// A check without a file.
ValidationCheck plain_check(std::string_view name, CheckStatus status, Json details);
// A check's details that only say what went wrong: {"error": text}.
Json error_details(std::string error);

// True when the list has checks and none failed (skipped ones do not fail
// it). A run that made no check proved nothing, so it does not pass.
bool native_checks_passed(const std::vector<ValidationCheck>& checks);

// Every monitor; the first `count` windows.
Json monitors_json(const std::vector<capture::MonitorInfo>& monitors);
Json window_sample_json(const std::vector<capture::WindowInfo>& windows, std::size_t count);

// The report's text.
Result<std::string> native_manifest_text(const std::filesystem::path& artifact_dir, std::string_view platform,
                                         const ExecutionIdentity& identity, const std::vector<ValidationCheck>& checks);

// Writes the report into the (existing) directory, replacing an earlier one.
// A failure is printed on `err` ("serialize manifest: ...", "write
// manifest: ...") and also returned: a run whose report is missing has not
// passed.
Status write_native_manifest(const std::filesystem::path& artifact_dir, std::string_view platform,
                             std::vector<ValidationCheck> checks, std::ostream& err = std::cerr);

}  // namespace zuvor::ostrel
