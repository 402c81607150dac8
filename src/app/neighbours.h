// What the application core calls in parts of the program that later work
// builds: the tray (its record of the main window, whether it shows a
// recording, the guard of a user's quit, its menu actions, the start-up
// smoke receipt) and the start-up update gate. Each is managed state under
// its interface type; until the real one lands, the stand-ins below answer,
// named for the part that replaces them.
#pragma once

#include <string_view>

#include "platform/shell/shell.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::app {

class Tray {
 public:
  virtual ~Tray() = default;
  // The tray's record of whether the main window is shown.
  virtual void set_window_visible(shell::App& app, bool visible) = 0;
  // Whether the tray shows a recording.
  virtual bool is_recording(shell::App& app) = 0;
  // The guard of a quit the user asked for (the tray's Quit, a signal):
  // asks, stops and saves, or exits as the situation needs. True when it
  // has taken the quit over, which is always.
  virtual bool quit_guard(shell::App& app) = 0;
  // One of the tray menu's actions by its item id ("quit").
  virtual void handle_menu_event(shell::App& app, std::string_view id) = 0;
  // The start-up smoke receipt, or the text of what is wrong.
  virtual Result<Json> build_startup_smoke_receipt(shell::App& app) = 0;
};

class UpdateGate {
 public:
  virtual ~UpdateGate() = default;
  // Looks for an update before the main window comes up, and shows the main
  // window when it is done.
  virtual void spawn(shell::App& app) = 0;
  // At the exit, before the application goes: ends what the gate still
  // waits for and what it would do next; it reaches the application no more.
  virtual void stop() {}
};

// Until the tray and its hotkeys land. There is no menu and no question to
// ask yet: a quit with a recording running takes the quit-anyway road (stop,
// wait for the save, exit), so that no take is lost; with nothing recording
// it exits at once (after the saves still in flight). "The tray shows a
// recording" is read as "a recording runs".
class TrayStandIn final : public Tray {
 public:
  void set_window_visible(shell::App&, bool) override {}
  bool is_recording(shell::App& app) override;
  bool quit_guard(shell::App& app) override;
  void handle_menu_event(shell::App& app, std::string_view id) override;
  // Without the tray the hotkeys are not registered either: the receipt
  // builder's own text for that.
  Result<Json> build_startup_smoke_receipt(shell::App&) override;
};

// Until the update check lands: nothing to look for, the main window comes
// up with the focus at once.
class UpdateGateStandIn final : public UpdateGate {
 public:
  void spawn(shell::App& app) override;
};

// The registered ones; null when none is (tests that need neither).
Tray* tray_of(shell::App& app);
UpdateGate* update_gate_of(shell::App& app);

// The tray's calls as the core makes them: nothing, and false, without a
// registered tray.
void tray_set_window_visible(shell::App& app, bool visible);
bool tray_is_recording(shell::App& app);

}  // namespace zuvor::app
