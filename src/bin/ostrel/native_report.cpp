/*
 * Turns the results of a run into the report on disk. Small builders shape single checks, error
 * details and listings into JSON; native_manifest_text joins the checks with the platform, the
 * directory, the identity and the verdict, and write_native_manifest stores that text. No state is
 * kept between calls, and checks are listed in the order of the vector they arrive in.
 */
#include "bin/ostrel/native_report.h"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <utility>

#include "support/file_io.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {

ExecutionIdentity current_execution_identity() {
  ExecutionIdentity identity;
  if (const char* user = std::getenv("USER")) {
    std::string text(user);
    // A name that is not valid UTF-8 would be changed by lossy_utf8. The comparison catches that
    // and leaves os_user empty rather than reporting an altered name.
    if (lossy_utf8(text) == text) identity.os_user = std::move(text);
  }
  std::error_code ec;
  // The error_code overload does not throw when the working directory has been removed or cannot
  // be read; cwd then stays empty and to_json writes null.
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) identity.cwd = validation::path_text(cwd);
  return identity;
}

Json to_json(const ExecutionIdentity& identity) {
  Json object = Json::object();
  object["os_user"] = identity.os_user ? Json(*identity.os_user) : Json(nullptr);
  object["cwd"] = identity.cwd ? Json(*identity.cwd) : Json(nullptr);
  object["backend_user_id"] = nullptr;
  object["auth_mode"] = kAuthMode;
  return object;
}

ValidationCheck native_check(std::string_view name, Json details, const std::filesystem::path& artifact) {
  return validation::make_failed_check(name, std::move(details), artifact);
}

ValidationCheck native_passed_check(std::string_view name, Json details, const std::filesystem::path& artifact) {
  return validation::make_passed_check(name, std::move(details), artifact);
}

ValidationCheck unsupported_platform_check(Json details) {
  return plain_check("native_capture", CheckStatus::skipped, std::move(details));
}

ValidationCheck plain_check(std::string_view name, CheckStatus status, Json details) {
  return ValidationCheck{std::string(name), status, std::move(details), std::nullopt};
}

Json error_details(std::string error) {
  Json details = Json::object();
  details["error"] = std::move(error);
  return details;
}

bool native_checks_passed(const std::vector<ValidationCheck>& checks) {
  if (checks.empty()) return false;
  for (const auto& check : checks) {
    if (check.status == CheckStatus::failed) return false;
  }
  return true;
}

Json monitors_json(const std::vector<capture::MonitorInfo>& monitors) {
  Json list = Json::array();
  for (const auto& monitor : monitors) list.push_back(capture::to_json(monitor));
  return list;
}

Json window_sample_json(const std::vector<capture::WindowInfo>& windows, std::size_t count) {
  Json list = Json::array();
  // Both bounds are needed: with 3 windows and a count of 8 the loop ends after 3, with 20 windows
  // it ends after 8.
  for (std::size_t i = 0; i < windows.size() && i < count; ++i) list.push_back(capture::to_json(windows[i]));
  return list;
}

Result<std::string> native_manifest_text(const std::filesystem::path& artifact_dir, std::string_view platform,
                                         const ExecutionIdentity& identity,
                                         const std::vector<ValidationCheck>& checks) {
  Json document = Json::object();
  document["platform"] = platform;
  document["artifact_dir"] = validation::path_text(artifact_dir);
  document["execution_identity"] = to_json(identity);
  document["passed"] = native_checks_passed(checks);
  Json list = Json::array();
  for (const auto& check : checks) list.push_back(validation::check_json(check));
  document["checks"] = std::move(list);
  return validation::report_text(document);
}

Status write_native_manifest(const std::filesystem::path& artifact_dir, std::string_view platform,
                             std::vector<ValidationCheck> checks, std::ostream& err) {
  const std::vector<ValidationCheck> owned = std::move(checks);
  // The whole text exists before the file is touched, so a failed serialization leaves an earlier
  // manifest as it was. The identity is read here, at the time of writing.
  auto text = native_manifest_text(artifact_dir, platform, current_execution_identity(), owned);
  if (!text) {
    std::string error = step_error("serialize manifest", text.error());
    err << error << std::endl;
    return fail(std::move(error));
  }
  if (auto written = write_file(artifact_dir / kManifestFile, *text); !written) {
    std::string error = step_error("write manifest", written.error());
    err << error << std::endl;
    return fail(std::move(error));
  }
  return {};
}

}  // namespace zuvor::ostrel
