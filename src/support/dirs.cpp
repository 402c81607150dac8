/*
 * Builds per-user folder paths from the environment alone; both resolvers share one lookup and
 * pass its error on, without touching the disk.
 */
#include "support/dirs.h"

#include <cstdlib>

namespace zuvor {
namespace {

Result<std::filesystem::path> base_dir(const char* variable, const char* home_relative) {
  // An empty value fails this test too, its first character being the terminator. HOME is read
  // only afterwards, so an absolute value works without it.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("HOME is not set");
  return std::filesystem::path(home) / home_relative;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

Result<std::filesystem::path> resolve_app_config_dir(std::string_view identifier) {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier;
}

}  // namespace zuvor
