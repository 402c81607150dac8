// The relaunch rule the application-state commands answer with: this
// platform never relaunches through the system's opener, and refuses even
// to try while a recording runs or is being saved.
#pragma once

#include <string_view>

#include "support/result.h"

namespace zuvor::commands {

inline constexpr std::string_view kRelaunchRecordingError =
    "RECORDING_IN_PROGRESS: refuse relaunch/quit while a recording is active";
inline constexpr std::string_view kRelaunchUnsupportedError = "relaunch_via_open is macOS-only";

// Always an error: kRelaunchRecordingError while a screen or audio-only
// recording is active or a save is in flight, kRelaunchUnsupportedError
// otherwise.
Status relaunch_via_open();

}  // namespace zuvor::commands
