// The capture launcher ("New Zuvo"), the window picker and the debugger
// window, and the developer tools of a page. Main thread only, except
// the close operations and open_webview_devtools, which only send window
// requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture_windows/window_layer.h"
#include "support/result.h"

namespace zuvor::capture_windows {

inline constexpr std::string_view kCaptureLauncherLabel = "capture-launcher";
inline constexpr std::string_view kDebuggerLabel = "debugger";
inline constexpr std::string_view kWindowPickerPrefix = "window-picker-";

// Built once and reused: only shown, recentred and hidden afterwards, so its
// page stays loaded.
Status show_capture_launcher(WindowShell& shell);
// Hides it; nothing when it was never shown. "hide capture launcher: ".
Status close_capture_launcher(WindowShell& shell);

// Whether a request id may name a picker: letters, digits, '_' and '-'. It
// becomes part of the window's label and of its page's query, so nothing
// that could change either is let through.
bool is_valid_picker_request_id(std::string_view request_id);
// "index.html?overlay=window-picker&requestId=<id>&purpose=capture|meeting"
std::string window_picker_url(std::string_view request_id, const std::optional<std::string>& purpose);
// Closes any earlier picker and opens one for this request.
Status show_window_picker(WindowShell& shell, std::string_view request_id, const std::optional<std::string>& purpose);
// Asks every picker to close; never fails.
void close_window_picker(WindowShell& shell);

Status show_debugger_window(WindowShell& shell);
// The developer tools of the calling window's page:
// "no webview window labelled <label>" when there is no such window.
Status open_webview_devtools(WindowShell& shell, std::string_view label);

}  // namespace zuvor::capture_windows
