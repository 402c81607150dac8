#include "video/active_recording.h"

#include <mutex>
#include <system_error>

namespace zuvor::video {
namespace {

// A plain mutex: nothing done under it can throw except the path copy, which
// leaves the slot as it was.
std::mutex active_mutex;
std::optional<std::filesystem::path> active_output;  // guarded by active_mutex

}  // namespace

void set_active_recording_output(const std::filesystem::path& path) {
  std::lock_guard lock(active_mutex);
  active_output = path;
}

void clear_active_recording_output() {
  std::lock_guard lock(active_mutex);
  active_output.reset();
}

std::optional<std::filesystem::path> active_recording_output() {
  std::lock_guard lock(active_mutex);
  return active_output;
}

bool is_active_recording_output(const std::filesystem::path& path) {
  auto active = active_recording_output();
  if (!active) return false;
  if (active->lexically_normal() == path.lexically_normal()) return true;
  std::error_code error;
  return std::filesystem::equivalent(*active, path, error) && !error;
}

}  // namespace zuvor::video
