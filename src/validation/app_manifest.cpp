/*
 * Writes the outcome of an app validation run as one JSON file in the artifact folder. The overall
 * verdict is worked out from the checks themselves, so it cannot disagree with the list stored
 * beside it.
 */
#include "validation/app_manifest.h"

#include <system_error>
#include <utility>

#include "support/file_io.h"
#include "validation/report_json.h"

namespace zuvor::validation {

// An empty list does not pass: a run that checked nothing must not look like a success. Any status
// other than passed fails the whole.
bool app_checks_passed(const std::vector<ValidationCheck>& checks) {
  if (checks.empty()) return false;
  for (const auto& check : checks) {
    if (check.status != CheckStatus::passed) return false;
  }
  return true;
}

Status write_app_validation_manifest(const std::filesystem::path& artifact_dir, std::uint64_t started_at_ms,
                                     std::vector<ValidationCheck> checks) {
  const std::vector<ValidationCheck> owned = std::move(checks);
  Json document = Json::object();
  document["kind"] = kAppValidationKind;
  document["scenario"] = kAppValidationScenario;
  document["started_at_ms"] = started_at_ms;
  document["artifact_dir"] = path_text(artifact_dir);
  document["passed"] = app_checks_passed(owned);
  Json list = Json::array();
  for (const auto& check : owned) list.push_back(check_json(check));
  document["checks"] = std::move(list);

  // An error here is not reported by itself; the result of write_file below decides.
  std::error_code ignored;
  std::filesystem::create_directories(artifact_dir, ignored);
  auto text = report_text(document);
  if (!text) return fail("serialize app manifest", text.error());
  if (auto written = write_file(artifact_dir / kAppManifestFile, *text); !written) {
    return fail("write app manifest", written.error());
  }
  return {};
}

}  // namespace zuvor::validation
