// The result records of the capture self-tests: one check with its outcome,
// what it measured and the file it produced or examined.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace zuvor::validation {

enum class CheckStatus { passed, failed, skipped };

// "passed", "failed", "skipped".
std::string_view check_status_text(CheckStatus status);

struct ValidationCheck {
  std::string name;  // snake_case, e.g. "stop_region_recording"
  CheckStatus status = CheckStatus::failed;
  Json details;                         // written with its object keys sorted
  std::optional<std::string> artifact;  // a path as text; absent is written null
};

// A path as report text: UTF-8 with invalid bytes as U+FFFD, exactly as
// given (a relative path stays relative).
std::string path_text(const std::filesystem::path& path);

ValidationCheck make_passed_check(std::string_view name, Json details,
                                  const std::optional<std::filesystem::path>& artifact = std::nullopt);
ValidationCheck make_failed_check(std::string_view name, Json details,
                                  const std::optional<std::filesystem::path>& artifact = std::nullopt);

}  // namespace zuvor::validation
