/*
 * Moves the main window between shown, hidden and parked, keeping the window, the MainHiddenState
 * record, the tray and the pages in step. A transition gets the window from ensure_main_window,
 * changes it, and writes the record only once the window calls have succeeded, so a failed move
 * leaves the old record for the next attempt. The record outranks the window when visibility is
 * read, because a parked window still counts as shown to the shell. show_main_window is the way
 * back from every state, and window events and the recording commands go through the same
 * transitions.
 */
#include "app/main_visibility.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "app/neighbours.h"
#include "app/permanent_windows.h"
#include "support/json.h"
#include "support/panic.h"

namespace zuvor::app {
namespace {

MainHiddenState& state_of(shell::App& app) {
  auto* state = app.state<MainHiddenState>();
  if (state == nullptr) panic("MainHiddenState is not managed");
  return *state;
}

// "<step> main window failed: <detail>"
std::string step_failed(std::string_view step, std::string_view detail) {
  std::string text(step);
  text += " main window failed: ";
  text += detail;
  return text;
}

// `done` is an argument, so the window call has already run when this is entered; it only puts the
// step's name into the error. Callers test the result in an `if` before the next call, which is
// what stops a sequence at its first failure.
Status step(std::string_view name, Status done) {
  if (!done) return fail(step_failed(name, done.error()));
  return {};
}

// An unreadable record matches no mode, so callers take the branch for a window that is neither
// hidden nor parked.
bool mode_is(shell::App& app, std::initializer_list<MainHiddenMode> modes) {
  auto data = get_main_hidden_state(app);
  if (!data) return false;
  return std::find(modes.begin(), modes.end(), data->mode) != modes.end();
}

// Centred in the primary monitor's work area; on an axis where the window
// is larger, at the work area's edge.
Result<shell::PhysicalPosition> centred_position(shell::Window& window) {
  auto monitor = window.primary_monitor();
  if (!monitor) return fail(step_failed("read primary monitor for", monitor.error()));
  // The monitor query can succeed and still find no primary monitor, which gets its own error
  // text.
  if (!*monitor) return fail("recenter main window failed: primary monitor not found");
  auto size = window.inner_size();
  if (!size) return fail(step_failed("read size of", size.error()));
  const shell::PhysicalRect& area = (*monitor)->work_area;
  // A 1200 wide window in a 1920 wide area starting at x = 0 lands at x = 360. In a 1000 wide area
  // the half difference is -100, which is raised to 0, so the window starts at the area's left
  // edge.
  return shell::PhysicalPosition{area.x + std::max(0, (area.width - size->width) / 2),
                                 area.y + std::max(0, (area.height - size->height) / 2)};
}

// Steps 2 to 7 of a show: position, mouse input, unminimize, show, focus.
Status bring_back(shell::Window& window, const MainHiddenData& snapshot, bool focus) {
  // A saved position wins without looking at where the window is now; the parking test below
  // matters only when nothing was saved.
  if (snapshot.saved_position) {
    if (auto moved = step("restore position of", window.set_outer_position(*snapshot.saved_position)); !moved) {
      return moved;
    }
  } else {
    auto position = window.outer_position();
    if (!position) return fail(step_failed("read position of", position.error()));
    // A window left at the parking position (parked, then hidden) has
    // nowhere to go back to: it comes up in the middle.
    if (is_parking_position(*position)) {
      auto centre = centred_position(window);
      if (!centre) return fail(centre.error());
      if (auto moved = step("recenter", window.set_outer_position(*centre)); !moved) return moved;
    }
  }
  // Clicks are taken again before the window comes into view, so it is not on screen while still
  // letting them through. The same call is repeated after the show.
  if (auto input = step("restore hit testing for", window.set_click_through(false)); !input) return input;
  if (auto restored = step("unminimize", window.unminimize()); !restored) return restored;
  if (auto shown = step("show", window.show_without_focus()); !shown) return shown;
  if (auto input = step("restore hit testing for", window.set_click_through(false)); !input) return input;
  if (focus) {
    if (auto focused = step("focus", window.set_focus()); !focused) return focused;
  }
  return {};
}

// Back to how the window was before a show that failed.
Status roll_back(shell::Window& window, MainWindowVisibility prior) {
  // `prior` must have been read before bring_back touched the window. The record needs no undoing,
  // as show_main_window writes it only after success.
  switch (prior) {
    case MainWindowVisibility::visible:
      return {};
    case MainWindowVisibility::minimized:
      return step("minimize", window.minimize());
    case MainWindowVisibility::hidden:
    case MainWindowVisibility::hidden_for_recording:
      return step("hide", window.hide());
    // The position returned by parking is dropped: the record still holds the one saved when the
    // window was first parked.
    case MainWindowVisibility::parked: {
      auto parked = park_window_offscreen(window);
      if (!parked) return fail(parked.error());
      return {};
    }
  }
  return {};
}

// Parks the window and records it parked, keeping the position saved
// before when the window was at the parking position already.
Result<bool> park_and_record(shell::App& app, shell::Window& window) {
  // Read before the window is moved, so a poisoned lock ends the call with the window untouched.
  auto snapshot = get_main_hidden_state(app);
  if (!snapshot) return fail(snapshot.error());
  auto parked = park_window_offscreen(window);
  if (!parked) return fail(parked.error());
  // Parked from (100, 80), the window yields that position and it is saved. Parked a second time
  // it yields nothing, and the snapshot's (100, 80) is carried over; otherwise the second call
  // would erase the way back.
  MainHiddenData data{MainHiddenMode::parked, *parked ? *parked : snapshot->saved_position};
  if (auto recorded = set_main_hidden_state(app, data); !recorded) return fail(recorded.error());
  emit_main_window_visibility(app, MainWindowVisibility::parked);
  return false;
}

void send_visibility_event(shell::App& app, bool visible) {
  app.events().emit(kMainVisibilityEvent, Json{{"visible", visible}});
}

}  // namespace

// Both axes must be far off: (-16000, -16000) counts, while (-20000, 300) does not.
bool is_parking_position(shell::PhysicalPosition position) {
  return position.x <= kParkedAtOrBelow_px && position.y <= kParkedAtOrBelow_px;
}

// The copy is made under the lock, which is released on return, so no caller holds it during
// window calls. The copy does not follow later changes.
Result<MainHiddenData> get_main_hidden_state(shell::App& app) {
  auto guard = state_of(app).data.lock();
  if (!guard) return fail(std::string(kMainStatePoisoned));
  return **guard;
}

Status set_main_hidden_state(shell::App& app, const MainHiddenData& data) {
  auto guard = state_of(app).data.lock();
  if (!guard) return fail(std::string(kMainStatePoisoned));
  **guard = data;
  return {};
}

bool is_main_hidden_or_parked(shell::App& app) {
  return mode_is(app, {MainHiddenMode::hidden_for_recording, MainHiddenMode::parked});
}

bool is_main_hidden(shell::App& app) { return mode_is(app, {MainHiddenMode::hidden_for_recording}); }

bool is_main_parked(shell::App& app) { return mode_is(app, {MainHiddenMode::parked}); }

// The record is asked first, since a parked window would otherwise read as visible. Only in mode
// `visible` does the window decide, which is how a newly created main window, not yet shown, reads
// as hidden.
Result<MainWindowVisibility> read_main_window_visibility(shell::App& app, shell::Window& window) {
  auto data = get_main_hidden_state(app);
  if (!data) return fail(data.error());
  switch (data->mode) {
    case MainHiddenMode::hidden_by_user:
      return MainWindowVisibility::hidden;
    case MainHiddenMode::hidden_for_recording:
      return MainWindowVisibility::hidden_for_recording;
    case MainHiddenMode::parked:
      return MainWindowVisibility::parked;
    case MainHiddenMode::visible:
      break;
  }
  if (!window.is_visible()) return MainWindowVisibility::hidden;
  return window.is_minimized() ? MainWindowVisibility::minimized : MainWindowVisibility::visible;
}

// Not a pure query: ensure_main_window builds the main window again if it is gone.
Result<bool> is_main_window_visible(shell::App& app) {
  shell::Window* window = ensure_main_window(app);
  if (window == nullptr) return fail(std::string(kMainWindowNotFound));
  auto visibility = read_main_window_visibility(app, *window);
  if (!visibility) return fail(visibility.error());
  return *visibility == MainWindowVisibility::visible;
}

void emit_main_window_visibility(shell::App& app, MainWindowVisibility visibility) {
  // A minimized window is reported as not visible, just like a hidden or parked one.
  const bool visible = visibility == MainWindowVisibility::visible;
  tray_set_window_visible(app, visible);
  send_visibility_event(app, visible);
}

void emit_main_window_visibility_state(shell::App& app) {
  auto visible = is_main_window_visible(app);
  // When the visibility can't be read, the pages get no event rather than a guessed value.
  if (!visible) {
    std::cerr << "[window] read main visibility failed: " << visible.error() << "\n";
    return;
  }
  send_visibility_event(app, *visible);
}

Result<std::optional<SavedPosition>> park_window_offscreen(shell::Window& window) {
  auto position = window.outer_position();
  if (!position) return fail(step_failed("read position of", position.error()));
  std::optional<SavedPosition> remembered;
  // A window already at the parking position yields nothing, so that the far-off coordinates are
  // never handed out as a place to return to.
  if (!is_parking_position(*position)) remembered = *position;
  // A step that fails leaves the window where it stood, taking clicks.
  auto give_up = [&](std::string_view failed, const Status& status) -> Result<std::optional<SavedPosition>> {
    // The undo calls' own results are ignored; the caller gets the error of the step that failed
    // first.
    if (remembered) (void)window.set_outer_position(*remembered);
    (void)window.set_click_through(false);
    return fail(step_failed(failed, status.error()));
  };
  // The move comes before the show, so a hidden window does not flash up at its old place. It is
  // shown without focus because gaining the focus is what brings a parked window back.
  if (auto moved = window.set_outer_position(kParkingPosition); !moved) return give_up("park", moved);
  if (auto through = window.set_click_through(true); !through) return give_up("disable hit testing for", through);
  if (auto shown = window.show_without_focus(); !shown) return give_up("show parked", shown);
  return remembered;
}

Result<bool> park_main_window(shell::App& app) {
  shell::Window* window = ensure_main_window(app);
  if (window == nullptr) return fail(std::string(kMainWindowNotFound));
  return park_and_record(app, *window);
}

// `mode` applies only to a real hide; while the tray shows a recording it is ignored and the
// record says parked.
Result<bool> hide_main_window(shell::App& app, MainHiddenMode mode) {
  shell::Window* window = ensure_main_window(app);
  if (window == nullptr) return fail(std::string(kMainWindowNotFound));
  // Hidden, the window would stop its page in the middle of a recording.
  if (tray_is_recording(app)) return park_and_record(app, *window);
  if (auto hidden = step("hide", window->hide()); !hidden) return fail(hidden.error());
  // Any saved position is dropped here. If the window was parked before, it still sits at the
  // parking position, and the next show centres it.
  if (auto recorded = set_main_hidden_state(app, MainHiddenData{mode, std::nullopt}); !recorded) {
    return fail(recorded.error());
  }
  emit_main_window_visibility(app, mode == MainHiddenMode::hidden_by_user ? MainWindowVisibility::hidden
                                                                          : MainWindowVisibility::hidden_for_recording);
  return false;
}

Result<bool> show_main_window(shell::App& app, bool focus) {
  shell::Window* window = ensure_main_window(app);
  if (window == nullptr) return fail(std::string(kMainWindowNotFound));
  auto snapshot = get_main_hidden_state(app);
  if (!snapshot) return fail(snapshot.error());
  // Taken before anything changes, because this is the state roll_back returns to if a later step
  // fails.
  auto prior = read_main_window_visibility(app, *window);
  if (!prior) return fail(prior.error());
  if (auto back = bring_back(*window, *snapshot, focus); !back) {
    std::string text = back.error();
    // When the rollback fails too, both errors go into one text, the original first.
    if (auto undone = roll_back(*window, *prior); !undone) text += "; visibility rollback failed: " + undone.error();
    return fail(std::move(text));
  }
  // A default MainHiddenData means visible with no saved position, so an old position can't be
  // applied by a later show.
  if (auto recorded = set_main_hidden_state(app, MainHiddenData{}); !recorded) return fail(recorded.error());
  emit_main_window_visibility(app, MainWindowVisibility::visible);
  return true;
}

// Showing this way leaves the focus alone, and hiding counts as hidden for a recording, not by the
// user.
Result<bool> set_main_window_visible(shell::App& app, bool visible) {
  if (visible) return show_main_window(app, false);
  return hide_main_window(app, MainHiddenMode::hidden_for_recording);
}

Result<bool> prepare_main_window_for_recording(shell::App& app) {
  // Only hidden_for_recording leads to parking. A window the user hid stays hidden and the answer
  // is false.
  if (is_main_hidden(app)) return park_main_window(app);
  return is_main_window_visible(app);
}

Result<bool> is_main_window_visible_for_recording(shell::App& app) { return is_main_window_visible(app); }

void handle_main_window_event(shell::App& app, shell::Window&, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::close_requested:
      // The program keeps running in the tray; the window only goes away.
      event.prevent_close = true;
      // The close is prevented before this runs, so the window survives even when hiding it fails.
      if (auto hidden = hide_main_window(app, MainHiddenMode::hidden_by_user); !hidden) {
        std::cerr << "[window] close hide failed: " << hidden.error() << "\n";
      }
      return;
    case shell::WindowEventKind::focused:
      if (is_main_parked(app)) {
        // It has the focus already.
        if (auto shown = show_main_window(app, false); !shown) {
          std::cerr << "[window] focused restore failed: " << shown.error() << "\n";
          // Leaves before the tray is told, since the window is still parked.
          return;
        }
      }
      // Reached for a focus on an ordinary window too; only the tray is told here, not the pages.
      tray_set_window_visible(app, true);
      return;
    default:
      return;
  }
}

void unpark_main_before_exit(shell::App& app) {
  if (!is_main_parked(app)) return;
  // Looked up directly instead of through ensure_main_window, so an exit does not build a new
  // window.
  shell::Window* window = app.window("main");
  if (window == nullptr) return;
  if (auto data = get_main_hidden_state(app); data && data->saved_position) {
    (void)window->set_outer_position(*data->saved_position);
  }
  (void)window->set_click_through(false);
}

}  // namespace zuvor::app
