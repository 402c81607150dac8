// The main window's visibility: shown, minimized, hidden (by the user or for
// a recording) or parked, and every move between them.
//
// A parked main window stays shown, far off every monitor and with clicks
// passing through, so that its page keeps running as a shown page does
// while a recording is made; it is not in the recording and not in the way.
// MainHiddenState records which hidden form applies; each transition changes
// the window, then records its new mode, then tells the tray and the pages
// ("zuvor:main-window-visibility" {visible}).
//
// Everything here runs on the main thread. The application must have a
// MainHiddenState registered: without one every operation panics.
#pragma once

#include <optional>
#include <string_view>

#include "app/main_hidden_state.h"
#include "platform/shell/shell.h"
#include "support/result.h"

namespace zuvor::app {

// Where a parked window goes: far beyond any arrangement of monitors.
inline constexpr shell::PhysicalPosition kParkingPosition{-32000, -32000};
// A window whose both coordinates are at most this is at the parking
// position (where it was put, or near it); halfway there is still farther
// off than any real desktop reaches.
inline constexpr int kParkedAtOrBelow_px = -16000;

bool is_parking_position(shell::PhysicalPosition position);

// The main window's visibility as the window and the record tell it.
enum class MainWindowVisibility { visible, minimized, hidden, hidden_for_recording, parked };

inline constexpr std::string_view kMainWindowNotFound = "main window not found";
inline constexpr std::string_view kMainStatePoisoned = "main visibility state lock poisoned";
inline constexpr std::string_view kMainVisibilityEvent = "zuvor:main-window-visibility";

// The record, copied out or replaced whole. Poisoned: kMainStatePoisoned.
Result<MainHiddenData> get_main_hidden_state(shell::App& app);
Status set_main_hidden_state(shell::App& app, const MainHiddenData& data);
// The mode tests; false when the lock is poisoned.
bool is_main_hidden_or_parked(shell::App& app);  // hidden for a recording, or parked
bool is_main_hidden(shell::App& app);            // hidden for a recording
bool is_main_parked(shell::App& app);

Result<MainWindowVisibility> read_main_window_visibility(shell::App& app, shell::Window& window);
// True exactly when the main window reads as visible.
Result<bool> is_main_window_visible(shell::App& app);

// The tray's flag, then the pages' event; `visible` true only for visible.
void emit_main_window_visibility(shell::App& app, MainWindowVisibility visibility);
// The pages' event from the current visibility; the tray is not told.
void emit_main_window_visibility_state(shell::App& app);

// Parks the window: the position it had (nothing when it was parked
// already), or the failing step's text after the window was put back.
Result<std::optional<SavedPosition>> park_window_offscreen(shell::Window& window);

// The transitions; each answers whether the main window is now visible.
Result<bool> park_main_window(shell::App& app);
// HiddenByUser or HiddenForRecording; parks instead while the tray shows a
// recording.
Result<bool> hide_main_window(shell::App& app, MainHiddenMode mode);
// From any state; on failure the window goes back to how it was.
Result<bool> show_main_window(shell::App& app, bool focus);

// The main-thread work of the main-window commands.
Result<bool> set_main_window_visible(shell::App& app, bool visible);
// A main window hidden for a recording is parked instead; otherwise
// whether it is visible, changing nothing.
Result<bool> prepare_main_window_for_recording(shell::App& app);
Result<bool> is_main_window_visible_for_recording(shell::App& app);

// The main window's own events: a close hides it (parks it while the tray
// shows a recording); gaining the focus brings a parked window back.
void handle_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// An exit is going ahead: a parked main window goes back to where it stood
// and takes mouse input again, so that what is saved of it is where the
// user had it. The record is left alone; failures are ignored.
void unpark_main_before_exit(shell::App& app);

}  // namespace zuvor::app
