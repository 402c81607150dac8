// Which hidden form the main window is in, and where it stood before it was
// parked. Created at start-up as managed state: visible, no saved position.
#pragma once

#include <optional>

#include "support/poison.h"

namespace zuvor::app {

enum class MainHiddenMode { visible, hidden_by_user, hidden_for_recording, parked };

struct SavedPosition {
  int x = 0;
  int y = 0;
};

struct MainHiddenData {
  MainHiddenMode mode = MainHiddenMode::visible;
  std::optional<SavedPosition> saved_position;
};

struct MainHiddenState {
  PoisonMutex<MainHiddenData> data;
};

}  // namespace zuvor::app
