// What the tray and the global hotkeys reach of the running application.
//
// The application implements it over its shell, its windows and the
// desktop services, and registers it as managed state; tests give a fake.
// The tray code sits below the application and the command layer, so every
// window operation of the application core comes through here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "platform/desktop/message_box.h"
#include "platform/hotkeys/global_shortcuts.h"
#include "platform/shell/main_thread.h"
#include "platform/tray/status_icon.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::tray {

class Host {
 public:
  virtual ~Host() = default;

  // Any thread. The managed state of this type, or null.
  template <class T>
  T* state() {
    return static_cast<T*>(state_of(std::type_index(typeid(T))));
  }

  // Any thread.
  virtual shell::MainThread& main_thread() = 0;
  // Any thread. An application-wide event to every page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Any thread. Asks the shell to exit with the code.
  virtual void request_exit(int code) = 0;
  // Any thread. The program's per-user config folder (not created).
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  // Any thread. The global-shortcut service.
  virtual platform::hotkeys::GlobalShortcuts& global_shortcuts() = 0;

  // Main thread: the windows.
  // The main window, rebuilt when it is gone; false when that fails.
  virtual bool ensure_main_window() = 0;
  // Whether the main window exists, without rebuilding it.
  virtual bool main_window_exists() = 0;
  // Asks the main window's page to run a script; its result is not read.
  virtual Status evaluate_in_main_window(const std::string& script) = 0;
  // The window's own show and focus requests, nothing more.
  virtual void show_and_focus_main_window_plainly() = 0;
  // The application core's visibility service.
  virtual Status show_main_window(bool focus) = 0;
  virtual Status hide_main_window() = 0;
  virtual Result<bool> is_main_window_visible() = 0;
  virtual Status show_capture_launcher() = 0;

  // Main thread: the desktop.
  virtual Result<std::unique_ptr<platform::tray::StatusIcon>> create_status_icon(
      platform::tray::StatusIconConfig config) = 0;
  virtual Status write_clipboard_text(const std::string& text) = 0;
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;
  virtual void show_message_box(const platform::desktop::MessageBox& box,
                                platform::desktop::MessageBoxAnswer answer) = 0;

  // The quit flow of the application core.
  // On the message box's answer thread: what the quit dialog's answer does.
  virtual void handle_quit_dialog_answer(const std::string& label, bool recording) = 0;
  // Any thread: stop what records, wait for the saves, then exit with 0.
  virtual void spawn_quit_anyway() = 0;

 protected:
  virtual void* state_of(std::type_index type) = 0;
};

}  // namespace zuvor::tray
