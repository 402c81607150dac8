/*
 * Decides from the device folder and the environment whether WebKit should paint tiles on the CPU,
 * and sets the variable if so. It must run before the web processes start, since they inherit the
 * environment.
 */
#include "platform/shell/page_painting.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/shell/shell.h"

namespace zuvor::shell {

bool has_gpu_render_node(const std::filesystem::path& dri_devices) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_devices, error);
  // A missing or unreadable folder counts as having no render node.
  if (error) return false;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool paint_tiles_on_cpu(bool has_render_node, bool user_chose_painting) {
  return !has_render_node && !user_chose_painting;
}

void choose_page_painting() {
  // Only the variable's presence counts, so a user's "0" is left alone too.
  if (!paint_tiles_on_cpu(has_gpu_render_node(), std::getenv(kCpuPaintingVariable) != nullptr)) return;
  if (setenv(kCpuPaintingVariable, "1", 0) != 0) {
    std::cerr << "[shell] page painting: cannot set " << kCpuPaintingVariable << "\n";
    return;
  }
  std::cerr << "[shell] no GPU render node: the pages' tiles are painted on the CPU\n";
}

}  // namespace zuvor::shell
