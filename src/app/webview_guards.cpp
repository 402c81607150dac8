#include "app/webview_guards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvor::app {

bool main_navigation_filter(const shell::NavigationTarget& target) {
  if (target.scheme == "ipc") return true;
  if (target.scheme == shell::kPageScheme) return true;
  if (target.scheme == "asset") return true;
  if (target.host == "localhost") return true;
  // The host name under which the page scheme is reached; for our scheme
  // that is "localhost" itself, so rule 4 already admits it.
  if (target.host == shell::kPageHost) return true;
  return false;
}

namespace {

// Our page scheme and host, followed by the path (or nothing): a host that
// merely begins with "localhost" is someone else's.
bool is_own_page(std::string_view url) {
  const std::string origin(shell::kPageOrigin);
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

shell::PermissionDecision allow_media_permission(shell::PermissionKind kind, std::string_view page_url) {
  if (kind == shell::PermissionKind::other) return shell::PermissionDecision::platform_default;
  // The camera and the microphone are no one else's to switch on.
  if (!is_own_page(page_url)) return shell::PermissionDecision::deny;
  switch (kind) {
    case shell::PermissionKind::microphone:
    case shell::PermissionKind::camera:
    // Listing the devices is part of choosing a camera or a microphone;
    // WebKit asks for it separately.
    case shell::PermissionKind::device_info:
      return shell::PermissionDecision::allow;
    case shell::PermissionKind::other:
      return shell::PermissionDecision::platform_default;
  }
  return shell::PermissionDecision::platform_default;
}

void install_media_permission_hook(shell::Window& window) { window.set_permission_handler(allow_media_permission); }

Status csp_selftest_report(std::string_view json, const std::filesystem::path& file) {
  // The fixed path lies in a folder every user may write: the file is
  // always created anew (O_EXCL, never through a link). A file of ours from
  // an earlier report is removed first; anything else at the path (another
  // user's file, a link) makes the write fail.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      if (::unlink(file.c_str()) != 0) return fail(std::strerror(errno));
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
      errno = EEXIST;
    }
  }
  if (fd < 0) return fail(std::strerror(errno));
  const char* data = json.data();
  std::size_t left = json.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace zuvor::app
