/*
 * Connects the tray and hotkey code to the running application: TrayHost answers its requests by
 * calling the shell, the desktop services and the quit flow. The set-up steps store one TrayHost
 * in the application's state, where AppTray and the shortcut service's stop find it. Both steps
 * create that handle when it is missing, so either can run first. Shortcut requests pass from
 * TrayHost to GlobalShortcutService, which hands out the X11 backend or a substitute that refuses
 * with a reason.
 */
#include "app/tray_host.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/capture_windows_host.h"
#include "app/data_dir.h"
#include "app/main_visibility.h"
#include "app/permanent_windows.h"
#include "app/quit_flow.h"
#include "platform/desktop/clipboard.h"
#include "support/identity.h"
#include "tray/events.h"
#include "tray/hotkeys.h"
#include "tray/tray_state.h"

namespace zuvor::app {
namespace {

// Refuses every shortcut with the reason the display could not be reached.
class UnavailableShortcuts final : public platform::hotkeys::GlobalShortcuts {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  // Succeeds because nothing is ever registered here; a caller that clears first still gets the
  // reason from register_shortcut.
  Status unregister_all() override { return {}; }
  Status register_shortcut(const platform::hotkeys::Shortcut&, platform::hotkeys::ShortcutHandler) override {
    return fail(reason_);
  }

 private:
  std::string reason_;
};

// Null until a set-up step has stored the handle. The lookup uses the base type, so the handle has
// to be managed as tray::Host, not as TrayHost.
tray::Host* tray_host(shell::App& app) { return app.state<tray::Host>(); }

// The tray's images: a private folder of this user, in the runtime
// directory when there is one.
std::filesystem::path tray_image_folder() {
  const std::string name = std::string(identity::kIdentifier) + "-tray";
  // An unset, empty or relative value falls through to the temporary directory. Users can share
  // that one, so the name ends in the effective user id, as in "-tray-1000" for id 1000.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / name;
  }
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::geteuid()));
}

}  // namespace

// Reports success even when the display cannot be opened: the error is logged and kept in the
// substitute, which returns it for each registration.
Status GlobalShortcutService::start(shell::App&) {
  auto opened = platform::hotkeys::open_x11_shortcuts();
  if (opened) {
    shortcuts_ = std::move(*opened);
  } else {
    std::cerr << "[hotkey] global shortcuts unavailable: " << opened.error() << "\n";
    unavailable_ = std::make_unique<UnavailableShortcuts>("global shortcuts unavailable: " + opened.error());
  }
  return {};
}

void GlobalShortcutService::stop(shell::App& app) {
  // The tray is shut down while the shortcut backend still exists; the backend is released and
  // dropped only afterwards.
  if (tray::Host* host = tray_host(app)) tray::shutdown_tray(*host);
  if (shortcuts_) (void)shortcuts_->unregister_all();
  shortcuts_.reset();
}

platform::hotkeys::GlobalShortcuts& GlobalShortcutService::shortcuts() {
  if (shortcuts_) return *shortcuts_;
  // Reached when there is neither a backend nor a substitute, as after stop. A substitute made by
  // a failed start is kept, so its original reason is still reported.
  if (!unavailable_) unavailable_ = std::make_unique<UnavailableShortcuts>("global shortcuts have stopped");
  return *unavailable_;
}

// The watch calls autostart() during construction, which needs app_ and own_autostart_; both are
// declared before it and so are ready. It watches the object returned at that moment, so a shared
// Autostart has to be managed before this is built.
TrayHost::TrayHost(shell::App& app)
    : app_(app), autostart_watch_(autostart().watch([this](bool) {
        if (!toggling_autostart_) tray::refresh_tray_menu(*this);
      })) {}

// The tray's own toggle: its check item shows the new state by itself, and
// the toggle does not rebuild the menu; only the pages' changes do.
Status TrayHost::set_autostart(bool enabled) {
  // The watcher reads this and skips the menu refresh for changes reported before enable or
  // disable returns.
  toggling_autostart_ = true;
  Status done = enabled ? autostart().enable() : autostart().disable();
  toggling_autostart_ = false;
  return done;
}

platform::desktop::Autostart& TrayHost::autostart() {
  if (auto* shared = app_.state<platform::desktop::Autostart>()) return *shared;
  if (!own_autostart_) {
    own_autostart_ = std::make_unique<platform::desktop::Autostart>(std::string(identity::kIdentifier),
                                                                    std::string(identity::kProductName));
  }
  return *own_autostart_;
}

platform::hotkeys::GlobalShortcuts& TrayHost::global_shortcuts() {
  if (auto* service = app_.service<GlobalShortcutService>()) return service->shortcuts();
  static UnavailableShortcuts none("the global-shortcut service is not running");
  return none;
}

bool TrayHost::ensure_main_window() { return app::ensure_main_window(app_) != nullptr; }

Status TrayHost::evaluate_in_main_window(const std::string& script) {
  shell::Window* main = app_.window("main");
  if (main == nullptr) return fail("main window not found");
  // The script's result is discarded: success means that the window was found, not that the script
  // ran without error.
  main->evaluate(script, [](Result<Json>) {});
  return {};
}

void TrayHost::show_and_focus_main_window_plainly() {
  if (shell::Window* main = app_.window("main")) {
    main->show();
    main->set_focus();
  }
}

Status TrayHost::show_main_window(bool focus) {
  auto shown = app::show_main_window(app_, focus);
  if (!shown) return fail(shown.error());
  return {};
}

Status TrayHost::hide_main_window() {
  auto hidden = app::hide_main_window(app_, MainHiddenMode::hidden_by_user);
  if (!hidden) return fail(hidden.error());
  return {};
}

Result<bool> TrayHost::is_main_window_visible() { return app::is_main_window_visible(app_); }

Status TrayHost::show_capture_launcher() { return app::show_capture_launcher(app_); }

Result<std::unique_ptr<platform::tray::StatusIcon>> TrayHost::create_status_icon(
    platform::tray::StatusIconConfig config) {
  return platform::tray::create_status_icon(std::move(config));
}

Status TrayHost::write_clipboard_text(const std::string& text) { return platform::desktop::write_clipboard_text(text); }

void TrayHost::handle_quit_dialog_answer(const std::string& label, bool recording) {
  app::handle_quit_dialog_answer(app_, recording, label);
}

void TrayHost::spawn_quit_anyway() { quit_flow_of(app_).spawn_quit_anyway(app_); }

void load_and_register_hotkeys(shell::App& app) {
  if (tray_host(app) == nullptr) app.manage<tray::Host>(std::make_shared<TrayHost>(app));
  tray::Host& host = *tray_host(app);
  auto state = std::make_shared<tray::HotkeyState>();
  {
    // Filled before it is managed, and the guard ends with this block, before registration starts.
    auto guard = state->list.recover();
    *guard = tray::pending_statuses(tray::load_hotkeys(host));
  }
  app.manage(std::move(state));
  tray::register_all_hotkeys(host);
}

Status build_tray_icon(shell::App& app) {
  if (tray_host(app) == nullptr) app.manage<tray::Host>(std::make_shared<TrayHost>(app));
  app.manage(std::make_shared<tray::TrayState>());
  const std::filesystem::path folder = tray_image_folder();
  // A refused folder ends the step before an icon is made, but the handle and the tray state stay
  // managed.
  if (!private_folder_ready(folder)) return fail("tray images: no private folder at " + folder.string());
  return tray::build_tray_icon(*tray_host(app), folder.string());
}

void AppTray::set_window_visible(shell::App& app, bool visible) {
  if (tray::Host* host = tray_host(app)) tray::tray_set_window_visible(*host, visible);
}

bool AppTray::is_recording(shell::App& app) {
  tray::Host* host = tray_host(app);
  return host != nullptr && tray::tray_is_recording(*host);
}

bool AppTray::quit_guard(shell::App& app) {
  if (tray::Host* host = tray_host(app)) return tray::quit_guard(*host);
  app.request_exit(0);
  return true;
}

void AppTray::handle_menu_event(shell::App& app, std::string_view id) {
  if (tray::Host* host = tray_host(app)) return tray::handle_tray_menu_event(*host, id);
  // Without a tray handle only "quit" acts; other ids are ignored.
  if (id == "quit") (void)quit_guard(app);
}

Result<Json> AppTray::build_startup_smoke_receipt(shell::App& app) {
  tray::Host* host = tray_host(app);
  if (host == nullptr) return fail("global hotkey state was not initialized");
  return tray::build_startup_smoke_receipt(*host);
}

}  // namespace zuvor::app
