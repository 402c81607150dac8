// The windows of the capture flow as this subsystem sees them: a window
// built from settings, the requests sent to it, and the shell's monitor
// queries. `ShellWindows` (shell_windows.h) is the real one over the
// web-view shell; tests stand in for the monitors and the windows through
// the same interface.
//
// Every capture window is built hidden and shown by an explicit request once
// it is placed. Sizes and positions are logical pixels: physical pixels
// divided by the monitor's scale factor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell/window_shape.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::capture_windows {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle of the display in physical pixels.
struct PhysicalArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalArea&) const = default;
};

// A monitor as the shell reports it: physical position and size, and its
// work area (the monitor less the desktop's panels) when the shell knows it.
struct ShellMonitor {
  std::optional<std::string> name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1;
  std::optional<PhysicalArea> work_area;
};

// A picture of the desktop for a window to paint beneath its page: where it
// was (physical pixels) and its RGBA pixels, area.width × area.height.
struct Backdrop {
  PhysicalArea area;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
};

struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// A rounded rectangle of a window's page, logical pixels from the corner of
// its content.
using RoundedRect = shell::RoundedRect;

struct WindowSettings {
  std::string label;
  std::string url;  // a page of our scheme with its query
  std::string title;
  std::optional<Size> inner_size;  // none: the shell's default
  std::optional<Size> min_inner_size;
  bool resizable = true;
  bool visible = false;
  bool transparent = false;  // window and page
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focused = true;  // window and page
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = true;
};

// One window; main thread only, except where the shell says otherwise.
class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Result<bool> is_visible() = 0;
  // Queued: the window goes once the current main-thread task has returned.
  virtual Status close() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_size(Size logical) = 0;
  virtual Status set_position(Point logical) = 0;
  virtual Status set_visible_on_all_workspaces(bool on) = 0;
  // The parts of the window its page paints: the window shows and takes
  // clicks only there (none: everywhere).
  virtual Status set_shape(std::optional<std::vector<RoundedRect>> shape) = 0;
  // Records that screen captures must leave the window out; nothing when
  // the window has no native handle yet.
  virtual void exclude_from_capture() = 0;
  // Paints the picture beneath the page, in its place on the desktop, with
  // or without a compositing manager; before the window is shown.
  virtual void set_backdrop(const Backdrop& backdrop) { (void)backdrop; }
  // From now on a request to close the window (its page's or the
  // program's) hides it instead, lets clicks reach it again and sends its
  // page `event`: the window and its loaded page wait, off screen, for
  // their next use.
  virtual void keep_when_closed(std::string_view event) { (void)event; }
  virtual bool kept_when_closed() const { return false; }
  // The X11 id of the window, once it has one.
  virtual std::optional<std::uint64_t> native_id() { return std::nullopt; }
  // Where the window is and how large (its frame's corner and its inner
  // size), in logical pixels of a desktop with this scale.
  virtual Result<LogicalRect> logical_rect(double scale_factor) {
    (void)scale_factor;
    return fail("the window cannot tell where it is");
  }
  virtual void open_devtools() = 0;
  // Starts a script in the window's page without waiting for it; fails only
  // when it cannot be started.
  virtual Status run_script(std::string_view script) = 0;
};

// The main window as the capture windows move it aside for a recording and
// bring it back; the application's own visibility rules sit behind it, and
// each change is announced to the pages there.
class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;
  // Whether the main window exists, built again when it had gone.
  virtual bool ensure() = 0;
  virtual Status show(bool focus) = 0;
  // Hidden for a recording (parked instead while a recording is shown).
  virtual Status hide() = 0;
  virtual bool is_hidden_or_parked() = 0;
  // Tells every page whether the main window is visible now.
  virtual void emit_visibility_state() = 0;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual Result<std::vector<ShellMonitor>> available_monitors() = 0;
  virtual Result<std::optional<ShellMonitor>> primary_monitor() = 0;
  // Physical pixels.
  virtual Result<Point> cursor_position() = 0;
  virtual CaptureWindow* window(std::string_view label) = 0;
  virtual std::vector<CaptureWindow*> windows() = 0;
  virtual Result<CaptureWindow*> build(const WindowSettings& settings) = 0;
  // An event to every page and native listener.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // None when the application has no main window to offer.
  virtual MainWindowControl* main_window() = 0;
};

// Rounded to the nearest integer, halves away from zero, limited to the
// signed 32-bit range; not-a-number is 0.
std::int32_t round_logical(double value);
// The scale factor, or 1 when it is not greater than zero.
double usable_scale(double scale_factor);

// The monitor under the cursor, else the primary, else the first; none when
// there is no monitor. Errors: "available_monitors: ", "primary_monitor: ".
using ActiveMonitor = std::optional<LogicalRect>;
Result<ActiveMonitor> active_monitor_logical_rect(WindowShell& shell);

// Sets the window's size and centres it on the active monitor; without a
// monitor the window is left alone. Errors: the active monitor's,
// "size <description>: ", "position <description>: ".
Status center_window_on_active_monitor(WindowShell& shell, CaptureWindow& window, Size size,
                                       std::string_view description);

// Gives the window the shape of what its page paints (none: the whole
// window). Errors: "no webview window labelled <label>", "shape <label>: ".
Status set_window_shape(WindowShell& shell, std::string_view label, std::optional<std::vector<RoundedRect>> shape);

// Asks every window labelled `prefix` or `prefix-…` to close.
void close_windows_with_prefix(WindowShell& shell, std::string_view prefix);

// Hides every window labelled `prefix` or `prefix-…`, waits until the X
// server has taken them off the screen (at most `limit`: a window that
// never goes must not hold the caller), then asks them to close. A grab of
// the screen taken after it holds none of them. Nothing to wait for when
// the windows have no native id.
void take_windows_off_screen(WindowShell& shell, const std::vector<std::string_view>& prefixes,
                             std::chrono::milliseconds limit);

// The settings every overlay, launcher and picker window share: hidden,
// transparent, undecorated, on top, out of the taskbar, without a shadow.
WindowSettings floating_window_settings(std::string label, std::string url, std::string title);

}  // namespace zuvor::capture_windows
