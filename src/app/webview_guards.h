// Guards between the shell and the web views of the permanent windows: the
// main window's navigation filter, the media permission hook and the
// content-security-policy self-test file.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app {

// The main window stays on the application's own pages: our page scheme,
// the "ipc" and "asset" schemes, and the loopback host under any scheme.
bool main_navigation_filter(const shell::NavigationTarget& target);

// Camera and microphone (and the device list that comes with them) are
// granted without a prompt to the application's own pages; a page of any
// other origin is refused them, and every other request is left to the web
// view.
shell::PermissionDecision allow_media_permission(shell::PermissionKind kind, std::string_view page_url);
void install_media_permission_hook(shell::Window& window);

inline constexpr const char* kCspSelftestPath = "/tmp/zuvor-csp-selftest.json";

// Writes the text byte for byte, replacing an earlier report; the error is
// the system's text. The file has a fixed name in a shared folder, so it is
// created exclusively, mode 0600, never through a symbolic link.
Status csp_selftest_report(std::string_view json, const std::filesystem::path& file = kCspSelftestPath);

}  // namespace zuvor::app
