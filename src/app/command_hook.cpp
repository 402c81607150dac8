#include "app/command_hook.h"

#include "app/main_thread_dispatch.h"
#include "commands/dispatcher.h"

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

Status ShellAppHandle::with_window(std::string_view label, void (*work)(shell::Window&)) {
  shell::App* app = app_.load();
  if (app == nullptr) return fail(commands::no_window_text(label));
  auto run = [app, label = std::string(label), work]() -> Status {
    shell::Window* window = app->window(label);
    if (window == nullptr) return fail(commands::no_window_text(label));
    work(*window);
    return {};
  };
  if (app->main_thread().is_current()) return run();
  auto done = run_on_main_thread_blocking(app->main_thread(), std::move(run));
  if (!done) return fail(done.error());
  return *done;
}

Status ShellAppHandle::show_window(std::string_view label) {
  return with_window(label, [](shell::Window& w) { w.show(); });
}

Status ShellAppHandle::hide_window(std::string_view label) {
  return with_window(label, [](shell::Window& w) { w.hide(); });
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
