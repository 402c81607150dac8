// The shell services the start-up adds, in their order. The window-state
// service is the shell's own; single instance and deep links are in
// deep_links.h; start at login and the clipboard are the desktop's;
// notifications, the opener, process and dialogs are plugin sets of the
// shell; the others stand in with a service that starts and does nothing
// until their own code lands, each under its name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/autostart.h"
#include "platform/desktop/clipboard.h"
#include "platform/shell/plugins/plugins.h"
#include "platform/shell/shell.h"
#include "support/identity.h"

namespace zuvor::app {

// A service whose real code comes later. Its name is the one the shell
// logs and that tests look for.
class PlannedService final : public shell::Service {
 public:
  explicit PlannedService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status start(shell::App&) override { return {}; }

 private:
  std::string name_;
};

// A service that is one of the shell's plugin sets: the pages reach it
// through "plugin:<name>|…" and the set carries it all. Starting checks
// that the shell has the set, so that a service named here is never one
// the pages would find missing.
class PluginSetService final : public shell::Service {
 public:
  explicit PluginSetService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status start(shell::App&) override {
    if (!shell::plugins::carries_set(name_)) return fail("the shell has no plugin set " + name_);
    return {};
  }

 private:
  std::string name_;
};

// Start at login ("autostart"): the program's one Autostart, registered as
// managed state for the tray's "Start at login" and the pages' autostart
// set alike. The entry starts the program without arguments.
class AutostartService final : public shell::Service {
 public:
  std::string_view name() const override { return "autostart"; }
  Status start(shell::App& app) override {
    app.manage(std::make_shared<platform::desktop::Autostart>(std::string(identity::kIdentifier),
                                                              std::string(identity::kProductName)));
    return {};
  }
};

// The clipboard ("clipboard-manager"): what the program copied (a share
// link from the tray, a page's text) is handed to the desktop's clipboard
// manager at exit, so that it can still be pasted once the program is gone.
class ClipboardService final : public shell::Service {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  Status start(shell::App&) override { return {}; }
  void stop(shell::App&) override { platform::desktop::store_clipboard(); }
};

}  // namespace zuvor::app
