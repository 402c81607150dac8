// Saved window geometry between runs: ".window-state.json" in the program's
// config folder, one entry per window label that the filter admits. The
// file is replaced by a complete new one on every save (temporary file in
// the same folder, then rename), so a crash never leaves half of it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Whether the windows with this label are saved and restored.
using WindowStateFilter = std::function<bool(std::string_view label)>;

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, WindowStateFilter filter);

  // Reads the file. A missing file is an empty store; an unreadable or
  // malformed one is an error and leaves the store empty.
  Status load();
  std::optional<WindowGeometry> saved(std::string_view label) const;
  // Labels the filter leaves out are ignored.
  void remember(std::string_view label, const WindowGeometry& geometry);
  Status save() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  WindowStateFilter filter_;
  std::map<std::string, WindowGeometry, std::less<>> entries_;
};

// The window-state service: restores a window's saved geometry when it is
// built and saves every admitted window's geometry when it closes and when
// the application exits, for windows that have been on screen. Visibility is
// neither saved nor restored.
class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateFilter filter);
  std::string_view name() const override { return "window-state"; }
  Status start(App& app) override;
  void stop(App& app) override;
  void window_created(App& app, Window& window) override;
  void window_closing(App& app, Window& window) override;

 private:
  WindowStateFilter filter_;
  std::optional<WindowStateStore> store_;
};

}  // namespace zuvor::shell
