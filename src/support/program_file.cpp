/*
 * Resolves the /proc/self/exe link into a function-local static that callers share by reference.
 */
#include "support/program_file.h"

#include <system_error>

namespace zuvor {

const std::filesystem::path& program_file() {
  static const std::filesystem::path file = [] {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed read is kept too, never retried.
    return error ? std::filesystem::path() : path;
  }();
  return file;
}

}  // namespace zuvor
