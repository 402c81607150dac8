// The tray's and the hotkeys' handle on the application: the windows of the
// shell, the global-shortcut service, the desktop services and the quit
// flow, as tray/host.h asks for them; and the set-up steps that install the
// hotkeys and build the tray icon.
#pragma once

#include <memory>

#include "app/neighbours.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/message_box.h"
#include "platform/hotkeys/global_shortcuts.h"
#include "platform/shell/shell.h"
#include "tray/host.h"

namespace zuvor::app {

// The shell service "global-shortcut": the X11 key grabs of the program,
// opened when the services start, with no shortcuts and no handler of its
// own until the set-up registers the hotkeys. When the loop has decided to
// exit it ends the tray's blink thread, drops the icon and releases every
// grab, so that no thread of the tray outlives the windows.
class GlobalShortcutService final : public shell::Service {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  Status start(shell::App& app) override;
  void stop(shell::App& app) override;

  // The backend, or one that refuses every shortcut with the reason the
  // display could not be reached.
  platform::hotkeys::GlobalShortcuts& shortcuts();

 private:
  std::unique_ptr<platform::hotkeys::GlobalShortcuts> shortcuts_;
  std::unique_ptr<platform::hotkeys::GlobalShortcuts> unavailable_;
};

class TrayHost final : public tray::Host {
 public:
  explicit TrayHost(shell::App& app);

  shell::MainThread& main_thread() override { return app_.main_thread(); }
  void emit(std::string_view event, const Json& payload) override { app_.events().emit(event, payload); }
  void request_exit(int code) override { app_.request_exit(code); }
  Result<std::filesystem::path> app_config_dir() override { return app_.app_config_dir(); }
  platform::hotkeys::GlobalShortcuts& global_shortcuts() override;

  bool ensure_main_window() override;
  bool main_window_exists() override { return app_.window("main") != nullptr; }
  Status evaluate_in_main_window(const std::string& script) override;
  void show_and_focus_main_window_plainly() override;
  Status show_main_window(bool focus) override;
  Status hide_main_window() override;
  Result<bool> is_main_window_visible() override;
  Status show_capture_launcher() override;

  Result<std::unique_ptr<platform::tray::StatusIcon>> create_status_icon(
      platform::tray::StatusIconConfig config) override;
  Status write_clipboard_text(const std::string& text) override;
  Result<bool> autostart_enabled() override { return autostart().is_enabled(); }
  Status set_autostart(bool enabled) override;
  void show_message_box(const platform::desktop::MessageBox& box, platform::desktop::MessageBoxAnswer answer) override {
    message_boxes_.show(box, std::move(answer));
  }

  void handle_quit_dialog_answer(const std::string& label, bool recording) override;
  void spawn_quit_anyway() override;

 protected:
  void* state_of(std::type_index type) override { return app_.state_of(type); }

 private:
  // The application's start at login (AutostartService), the one the
  // pages' autostart commands change too.
  platform::desktop::Autostart& autostart();

  shell::App& app_;
  std::unique_ptr<platform::desktop::Autostart> own_autostart_;
  bool toggling_autostart_ = false;  // main thread
  platform::desktop::MessageBoxService message_boxes_;
  // The menu's "Start at login" follows the changes the pages make. Goes
  // first, before what its watcher reaches.
  platform::desktop::Autostart::Watch autostart_watch_;
};

// Set-up, main thread: registers the tray's handle, loads the bindings,
// installs them as "pending" and registers them.
void load_and_register_hotkeys(shell::App& app);
// Set-up, main thread: registers a fresh tray state and builds the icon
// with its signed-out menu, its images in a private folder of the runtime
// directory.
Status build_tray_icon(shell::App& app);
// The tray as the application core calls it: the tray code over the
// handle the set-up registers. Before the set-up has run there is no tray
// yet: nothing is recording, and a quit exits.
class AppTray final : public Tray {
 public:
  void set_window_visible(shell::App& app, bool visible) override;
  bool is_recording(shell::App& app) override;
  bool quit_guard(shell::App& app) override;
  void handle_menu_event(shell::App& app, std::string_view id) override;
  Result<Json> build_startup_smoke_receipt(shell::App& app) override;
};

}  // namespace zuvor::app
