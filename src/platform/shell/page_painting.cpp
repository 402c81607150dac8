#include "platform/shell/page_painting.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/shell/shell.h"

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

std::vector<std::pair<std::string, std::string>> page_painting_environment(bool has_render_node,
                                                                           bool user_chose_painting) {
  if (has_render_node || user_chose_painting) return {};
  return {{kCpuPaintingVariable, "1"}};
}

void choose_page_painting() {
  for (const auto& [name, value] :
       page_painting_environment(has_gpu_render_node(), std::getenv(kCpuPaintingVariable) != nullptr)) {
    if (setenv(name.c_str(), value.c_str(), 0) != 0) {
      std::cerr << "[shell] page painting: cannot set " << name << "\n";
      continue;
    }
    std::cerr << "[shell] no GPU render node: the pages' tiles are painted on the CPU\n";
  }
}

}  // namespace zuvor::shell
