// The capture windows over the web-view shell: its windows, its monitor
// queries, and the display layer's list of windows left out of captures.
// Made on the main thread for one piece of window work and dropped after
// it; the windows themselves belong to the shell.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "capture_windows/window_layer.h"
#include "platform/shell/shell.h"

namespace zuvor::capture_windows {

class ShellWindows final : public WindowShell {
 public:
  // `main` is the application's main window, when the work may touch it.
  explicit ShellWindows(shell::App& app, MainWindowControl* main = nullptr) : app_(app), main_(main) {}

  Result<std::vector<ShellMonitor>> available_monitors() override;
  Result<std::optional<ShellMonitor>> primary_monitor() override;
  Result<Point> cursor_position() override;
  CaptureWindow* window(std::string_view label) override;
  std::vector<CaptureWindow*> windows() override;
  Result<CaptureWindow*> build(const WindowSettings& settings) override;
  Status emit(std::string_view event, const Json& payload) override;
  MainWindowControl* main_window() override { return main_; }

 private:
  CaptureWindow* wrap(shell::Window& window);

  shell::App& app_;
  MainWindowControl* main_;
  std::map<std::string, std::unique_ptr<CaptureWindow>, std::less<>> wrapped_;
};

// The shell's settings for a capture window.
shell::WindowConfig window_config(const WindowSettings& settings);

}  // namespace zuvor::capture_windows
