// The in-app self-test's report, "app-validation-manifest.json" in its
// artifact directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "validation/check.h"

namespace zuvor::validation {

inline constexpr std::string_view kAppManifestFile = "app-validation-manifest.json";
inline constexpr std::string_view kAppValidationKind = "zuvor_app_capture_validation";
inline constexpr std::string_view kAppValidationScenario = "camera_overlay_region_recording_with_mic";

// True when the list has checks and every one passed. An empty list proves
// nothing, so it does not pass.
bool app_checks_passed(const std::vector<ValidationCheck>& checks);

// Creates the directory (a failure there still lets the write try), then
// writes the report, replacing an earlier one. Prints nothing; the error
// ("write app manifest: ...", "serialize app manifest: ...") is for the caller, whose
// run fails when its report could not be written.
Status write_app_validation_manifest(const std::filesystem::path& artifact_dir, std::uint64_t started_at_ms,
                                     std::vector<ValidationCheck> checks);

}  // namespace zuvor::validation
