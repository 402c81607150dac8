// Which hidden form the main window is in, and where it stood before it was
// parked. Created at start-up as managed state: visible, no saved position.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/shell/shell.h"
#include "support/poison.h"

namespace zuvor::app {

// How the main window was last put away.
enum class MainHiddenMode : std::uint8_t {
  visible,               // shown by show_main_window
  hidden_by_user,        // the close button, the tray's hide item
  hidden_for_recording,  // hidden by the recorder controls or the page
  parked,                // shown far off every monitor, clicks passing through
};

// The outer position of the main window, physical pixels.
using SavedPosition = shell::PhysicalPosition;

struct MainHiddenData {
  MainHiddenMode mode = MainHiddenMode::visible;
  // Where the window stood before it was parked; nothing to restore when
  // absent.
  std::optional<SavedPosition> saved_position;

  bool operator==(const MainHiddenData&) const = default;
};

struct MainHiddenState {
  PoisonMutex<MainHiddenData> data;
};

}  // namespace zuvor::app
