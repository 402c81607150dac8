#include "app/capture_windows_host.h"

#include <iostream>
#include <memory>

#include "app/main_thread_dispatch.h"
#include "app/main_visibility.h"
#include "app/permanent_windows.h"
#include "capture_windows/launcher.h"
#include "capture_windows/overlays.h"
#include "capture_windows/post_capture.h"
#include "capture_windows/shell_windows.h"
#include "capture_windows/zuvo_defaults.h"

namespace zuvor::app {
namespace {

// The main window as the capture windows move it: through the visibility
// rules of main_visibility.h, which announce every change themselves.
class AppMainWindow final : public capture_windows::MainWindowControl {
 public:
  explicit AppMainWindow(shell::App& app) : app_(app) {}
  bool ensure() override { return ensure_main_window(app_) != nullptr; }
  Status show(bool focus) override {
    auto shown = show_main_window(app_, focus);
    if (!shown) return fail(shown.error());
    return {};
  }
  Status hide() override {
    auto hidden = hide_main_window(app_, MainHiddenMode::hidden_for_recording);
    if (!hidden) return fail(hidden.error());
    return {};
  }
  bool is_hidden_or_parked() override { return is_main_hidden_or_parked(app_); }
  void emit_visibility_state() override { emit_main_window_visibility_state(app_); }

 private:
  shell::App& app_;
};

// Marks an application whose kept region overlay is listened to.
struct KeptOverlayListener {};

}  // namespace

Status AppCaptureWindows::with_windows(const capture_windows::WindowWork& work) {
  auto run = [this, &work]() -> Status {
    AppMainWindow main(app_);
    capture_windows::ShellWindows windows(app_, &main);
    return work(windows);
  };
  // A synchronous command already runs on the main thread.
  if (app_.main_thread().is_current()) return run();
  auto done = run_on_main_thread_blocking(app_.main_thread(), run);
  if (!done) return fail(done.error());
  return *done;
}

void load_zuvo_defaults(shell::App& app) {
  app.manage<capture_windows::CaptureWindowsHost>(std::make_shared<AppCaptureWindows>(app));
  capture_windows::ConfigDirResolver config_dir = [&app] { return app.app_config_dir(); };
  auto loaded = capture_windows::load_zuvo_defaults(config_dir);
  app.manage(std::make_shared<capture_windows::CaptureDefaultsState>(std::move(loaded), std::move(config_dir)));
}

void prepare_capture_windows(shell::App& app) {
  capture_windows::ShellWindows windows(app);
  // Once per application; heard on the main thread, where the window work
  // runs at once.
  if (app.state<KeptOverlayListener>() == nullptr) {
    app.manage(std::make_shared<KeptOverlayListener>());
    app.page_event_listeners().listen(std::string(capture_windows::kRegionOverlayReadyEvent), [&app](const Json&) {
      capture_windows::ShellWindows shell(app);
      capture_windows::rearm_region_overlay(shell);
    });
  }
  if (auto ready = capture_windows::prepare_region_overlay(windows); !ready) {
    std::cerr << "[window] region overlay not prepared: " << ready.error() << "\n";
  }
  if (auto ready = capture_windows::prepare_post_capture_hud(windows); !ready) {
    std::cerr << "[window] post-capture panel not prepared: " << ready.error() << "\n";
  }
}

Status show_capture_launcher(shell::App& app) {
  capture_windows::ShellWindows windows(app);
  return capture_windows::show_capture_launcher(windows);
}

}  // namespace zuvor::app
