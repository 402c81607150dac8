#include "app/capture_windows_host.h"

#include <memory>

#include "app/main_thread_dispatch.h"
#include "capture_windows/launcher.h"
#include "capture_windows/shell_windows.h"
#include "capture_windows/zuvo_defaults.h"

namespace zuvor::app {

Status AppCaptureWindows::with_windows(const capture_windows::WindowWork& work) {
  auto run = [this, &work]() -> Status {
    capture_windows::ShellWindows windows(app_);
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

Status show_capture_launcher(shell::App& app) {
  capture_windows::ShellWindows windows(app);
  return capture_windows::show_capture_launcher(windows);
}

}  // namespace zuvor::app
