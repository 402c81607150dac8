#include "app/command_hook.h"

#include "app/main_thread_dispatch.h"
#include "app/main_visibility.h"
#include "app/quit_flow.h"
#include "app/webview_guards.h"
#include "commands/dispatcher.h"
#include "platform/shell/gtk_file_chooser.h"
#include "telemetry/telemetry.h"

namespace zuvor::app {
namespace {

// The dispatcher with the handle its tasks use: the dispatcher, and with it
// the wait for its tasks, goes first.
struct CommandLayer {
  std::shared_ptr<ShellAppHandle> handle;
  commands::Dispatcher dispatcher;

  explicit CommandLayer(std::shared_ptr<ShellAppHandle> h) : handle(std::move(h)), dispatcher(*handle) {}
};

}  // namespace

void ShellAppHandle::bind(shell::App& app) {
  events_.bind(app.events());
  app_.store(&app);
}

bool ShellAppHandle::window_exists(std::string_view label) {
  shell::App* app = app_.load();
  if (app == nullptr) return false;
  if (app->main_thread().is_current()) return app->window(label) != nullptr;
  auto found = run_on_main_thread_blocking(app->main_thread(),
                                           [app, label = std::string(label)] { return app->window(label) != nullptr; });
  return found && *found;
}

Status ShellAppHandle::with_window(std::string_view label, Status (*work)(shell::Window&)) {
  shell::App* app = app_.load();
  if (app == nullptr) return fail(commands::no_window_text(label));
  auto run = [app, label = std::string(label), work]() -> Status {
    shell::Window* window = app->window(label);
    if (window == nullptr) return fail(commands::no_window_text(label));
    return work(*window);
  };
  if (app->main_thread().is_current()) return run();
  auto done = run_on_main_thread_blocking(app->main_thread(), std::move(run));
  if (!done) return fail(done.error());
  return *done;
}

Status ShellAppHandle::show_window(std::string_view label) {
  return with_window(label, [](shell::Window& w) { return w.show(); });
}

Status ShellAppHandle::hide_window(std::string_view label) {
  return with_window(label, [](shell::Window& w) { return w.hide(); });
}

Result<bool> ShellAppHandle::on_main(Result<bool> (*work)(shell::App&, bool), bool argument) {
  shell::App* app = app_.load();
  if (app == nullptr) return fail(std::string(kMainWindowNotFound));
  if (app->main_thread().is_current()) return work(*app, argument);
  auto done = run_on_main_thread_blocking(app->main_thread(), [app, work, argument] { return work(*app, argument); });
  if (!done) return fail(done.error());
  return *done;
}

Result<bool> ShellAppHandle::set_main_window_visible(bool visible) {
  return on_main([](shell::App& app, bool v) { return app::set_main_window_visible(app, v); }, visible);
}

Result<bool> ShellAppHandle::prepare_main_window_for_recording() {
  return on_main([](shell::App& app, bool) { return app::prepare_main_window_for_recording(app); }, false);
}

Result<bool> ShellAppHandle::is_main_window_visible_for_recording() {
  return on_main([](shell::App& app, bool) { return app::is_main_window_visible_for_recording(app); }, false);
}

Status ShellAppHandle::request_exit(int code) {
  shell::App* app = app_.load();
  if (app == nullptr) return fail(std::string(commands::kNoApplicationText));
  // The page is told when its exit will not happen, rather than being
  // answered as if it would.
  if (auto refusal = programmatic_exit_refusal(*app, code)) {
    telemetry::capture_failure("programmatic_exit_blocked_recording", *refusal, telemetry::Level::error);
    return fail(std::move(*refusal));
  }
  app->request_exit(code);
  return {};
}

Status ShellAppHandle::csp_selftest_report(std::string_view json) { return app::csp_selftest_report(json); }

void ShellAppHandle::pick_file(shell::FileChooserRequest request, std::optional<std::string> owner,
                               shell::FileChooserAnswer answer) {
  shell::App* app = app_.load();
  if (app == nullptr) return;
  // A post the loop no longer takes drops the work, and the answer with it.
  static_cast<void>(app->main_thread().post(
      [app, request = std::move(request), owner = std::move(owner), answer = std::move(answer)]() mutable {
        GtkWindow* parent = nullptr;
        if (owner) {
          if (shell::Window* window = app->window(*owner)) parent = static_cast<GtkWindow*>(window->native_handle());
        }
        static_cast<void>(shell::show_file_chooser(request, parent, std::move(answer)));
      }));
}

void* ShellAppHandle::state_of(std::type_index type) {
  shell::App* app = app_.load();
  return app == nullptr ? nullptr : app->state_of(type);
}

shell::InvokeHandler application_invoke_handler(std::shared_ptr<ShellAppHandle> handle) {
  auto layer = std::make_shared<CommandLayer>(std::move(handle));
  return [layer](shell::InvokeRequest request, shell::InvokeResponder responder) {
    layer->dispatcher.invoke(std::move(request), std::move(responder));
  };
}

}  // namespace zuvor::app
