/*
 * Builds the records that a self-test run collects for its report. The two public makers only fix
 * the status and hand the rest to one private helper, so passed and failed records have the same
 * shape.
 */
#include "validation/check.h"

#include <utility>

namespace zuvor::validation {

std::string_view check_status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::passed:
      return "passed";
    case CheckStatus::failed:
      return "failed";
    case CheckStatus::skipped:
      return "skipped";
  }
  // Reached only by a value outside the enumerators; it reads as failed so that it cannot be taken
  // for a pass.
  return "failed";
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

namespace {

ValidationCheck make_check(std::string_view name, CheckStatus status, Json details,
                           const std::optional<std::filesystem::path>& artifact) {
  ValidationCheck check;
  check.name = std::string(name);
  check.status = status;
  check.details = std::move(details);
  // Without a path the field stays absent, which keeps "no file" distinct from an empty path.
  if (artifact) check.artifact = path_text(*artifact);
  return check;
}

}  // namespace

ValidationCheck make_passed_check(std::string_view name, Json details,
                                  const std::optional<std::filesystem::path>& artifact) {
  return make_check(name, CheckStatus::passed, std::move(details), artifact);
}

ValidationCheck make_failed_check(std::string_view name, Json details,
                                  const std::optional<std::filesystem::path>& artifact) {
  return make_check(name, CheckStatus::failed, std::move(details), artifact);
}

}  // namespace zuvor::validation
