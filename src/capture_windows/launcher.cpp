/*
 * Opens and closes the launcher, the pickers, the debugger window and a page's developer tools
 * through the shell it is given. The launcher and the debugger are looked up by label and built
 * only when absent, while a picker is built anew for each request, after the earlier ones were
 * asked to close. Launcher and picker are centred on the active monitor, then shown, then focused.
 * A failed build, centring or show ends the operation with an error; the results of focusing and
 * of the all-workspaces setting are dropped.
 */
#include "capture_windows/launcher.h"

#include <algorithm>

#include "support/window_sizes.h"

namespace zuvor::capture_windows {
namespace {

// The launcher's and the picker's designed sizes (a reused window is set
// back to them every time it is shown) and the debugger's, from the table of
// window sizes.
constexpr Size kLauncherSize_px = window_sizes::as<Size>(window_sizes::kCaptureLauncherSize_px);
constexpr Size kPickerSize_px = window_sizes::as<Size>(window_sizes::kWindowPickerSize_px);
constexpr Size kDebuggerSize_px = window_sizes::as<Size>(window_sizes::kDebuggerSize_px);
constexpr Size kDebuggerMinSize_px = window_sizes::as<Size>(window_sizes::kDebuggerMinSize_px);

WindowSettings chooser_settings(std::string label, std::string url, std::string title, Size size) {
  WindowSettings s = floating_window_settings(std::move(label), std::move(url), std::move(title));
  s.inner_size = size;
  s.focused = true;
  s.visible_on_all_workspaces = true;
  return s;
}

}  // namespace

Status show_capture_launcher(WindowShell& shell) {
  CaptureWindow* launcher = shell.window(kCaptureLauncherLabel);
  if (launcher == nullptr) {
    auto built = shell.build(chooser_settings(std::string(kCaptureLauncherLabel), "index.html?overlay=capture-launcher",
                                              "New Zuvo", kLauncherSize_px));
    if (!built) return fail("build capture launcher", built.error());
    launcher = *built;
  }
  (void)launcher->set_visible_on_all_workspaces(true);
  if (auto centred = center_window_on_active_monitor(shell, *launcher, kLauncherSize_px, "capture launcher");
      !centred) {
    return centred;
  }
  if (auto shown = launcher->show(); !shown) return fail("show capture launcher", shown.error());
  (void)launcher->set_focus();
  return {};
}

Status close_capture_launcher(WindowShell& shell) {
  CaptureWindow* launcher = shell.window(kCaptureLauncherLabel);
  if (launcher == nullptr) return {};
  if (auto hidden = launcher->hide(); !hidden) return fail("hide capture launcher", hidden.error());
  return {};
}

// Holds for an empty id too, since all_of is true of an empty range. The ASCII ranges are compared
// directly, so the answer does not depend on the locale: "a-1" passes, "a&b" and "é" do not.
bool is_valid_picker_request_id(std::string_view request_id) {
  return std::ranges::all_of(request_id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Any purpose but exactly "meeting", an absent one included, becomes "capture". The id goes in
// unescaped, so check it with is_valid_picker_request_id first: "a&b" would begin a new query
// parameter.
std::string window_picker_url(std::string_view request_id, const std::optional<std::string>& purpose) {
  const std::string_view kind = purpose && *purpose == "meeting" ? "meeting" : "capture";
  return "index.html?overlay=window-picker&requestId=" + std::string(request_id) + "&purpose=" + std::string(kind);
}

Status show_window_picker(WindowShell& shell, std::string_view request_id, const std::optional<std::string>& purpose) {
  // Refused before anything changes: the earlier picker stays open.
  if (!is_valid_picker_request_id(request_id)) {
    return fail("show window picker", "invalid request id: only letters, digits, '_' and '-' are allowed");
  }
  close_window_picker(shell);
  auto built = shell.build(chooser_settings(std::string(kWindowPickerPrefix) + std::string(request_id),
                                            window_picker_url(request_id, purpose), "Pick a window", kPickerSize_px));
  if (!built) return fail("build window picker", built.error());
  CaptureWindow& picker = **built;
  (void)picker.set_visible_on_all_workspaces(true);
  if (auto centred = center_window_on_active_monitor(shell, picker, kPickerSize_px, "window picker"); !centred) {
    return centred;
  }
  if (auto shown = picker.show(); !shown) return fail("show window picker", shown.error());
  (void)picker.set_focus();
  return {};
}

// Goes by prefix because a picker's label ends in a request id that the caller does not pass. A
// window that fails to close does not stop the loop.
void close_window_picker(WindowShell& shell) {
  for (CaptureWindow* w : shell.windows()) {
    if (w->label().starts_with(kWindowPickerPrefix)) (void)w->close();
  }
}

Status show_debugger_window(WindowShell& shell) {
  CaptureWindow* debugger = shell.window(kDebuggerLabel);
  if (debugger == nullptr) {
    WindowSettings s;
    s.label = std::string(kDebuggerLabel);
    s.url = "index.html?debugger=1";
    s.title = "Zuvor Debugger";
    // The size is given only at building. Unlike the launcher, a debugger that already exists is
    // shown again without being resized or centred here.
    s.inner_size = kDebuggerSize_px;
    s.min_inner_size = kDebuggerMinSize_px;
    auto built = shell.build(s);
    if (!built) return fail("build debugger window", built.error());
    debugger = *built;
  }
  if (auto shown = debugger->show(); !shown) return fail("show debugger window", shown.error());
  (void)debugger->set_focus();
  return {};
}

Status open_webview_devtools(WindowShell& shell, std::string_view label) {
  CaptureWindow* window = shell.window(label);
  if (window == nullptr) return fail("no webview window labelled " + std::string(label));
  window->open_devtools();
  return {};
}

}  // namespace zuvor::capture_windows
