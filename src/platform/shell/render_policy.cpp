/*
 * Looks through one directory, without descending, for an entry whose name begins with "renderD";
 * a directory that cannot be opened counts as having none.
 */
#include "platform/shell/render_policy.h"

#include <string>
#include <system_error>

namespace zuvor::shell {

bool has_gpu_render_node(const std::filesystem::path& dri_devices) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_devices, error);
  if (error) return false;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace zuvor::shell
