// The one place where the application's invoke handler is chosen (the
// handler every page call that is not the shell's own reaches), and the
// application handle the command layer gets: the shell's windows by label,
// its managed state and its events.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "commands/app_handle.h"
#include "platform/shell/invoke.h"
#include "platform/shell/shell.h"

namespace zuvor::app {

// The application's event sink for code that is set up before the
// application exists (the command dispatcher is installed on the builder):
// it forwards to the application's sink once the set-up has bound it, and
// drops events before that (nothing emits them so early).
class ForwardingEventSink final : public shell::EventSink {
 public:
  void bind(shell::EventSink& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = &target;
  }
  void unbind() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
  }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_ != nullptr) target_->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_ != nullptr) target_->emit_to(label, event, payload);
  }

 private:
  std::mutex mutex_;
  shell::EventSink* target_ = nullptr;  // guarded by mutex_
};

// The command layer's handle over the shell. Made with the builder, before
// the application exists, and bound to it by the set-up; until then there
// are no windows and no managed state, and events are dropped. Window work
// asked for on another thread runs on the main thread while the caller
// waits; once the loop has stopped taking work it fails with the main-thread
// helper's text.
//
// The application outlives every command task: destroying it joins the
// command pools first (platform/shell/shell.h), so a bound handle never
// points at an application that is gone while a task still runs.
class ShellAppHandle final : public commands::AppHandle {
 public:
  // Main thread, once the application exists.
  void bind(shell::App& app);

  shell::EventSink& events() override { return events_; }
  bool window_exists(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<bool> set_main_window_visible(bool visible) override;
  Result<bool> prepare_main_window_for_recording() override;
  Result<bool> is_main_window_visible_for_recording() override;
  // Refused, the exit is reported as the run-event handling reports it.
  Status request_exit(int code) override;
  Status csp_selftest_report(std::string_view json) override;
  void pick_file(shell::FileChooserRequest request, std::optional<std::string> owner,
                 shell::FileChooserAnswer answer) override;

 protected:
  void* state_of(std::type_index type) override;

 private:
  // Runs `work` with the window on the main thread, waiting for it.
  Status with_window(std::string_view label, Status (*work)(shell::Window&));
  // Runs `work` with the application on the main thread, waiting for it.
  Result<bool> on_main(Result<bool> (*work)(shell::App&, bool), bool argument);

  ForwardingEventSink events_;
  std::atomic<shell::App*> app_{nullptr};
};

// The program's invoke handler: the command dispatcher over `handle`, which
// the handler keeps alive; the handler owns the dispatcher and its thread
// pools, which it joins when the shell lets go of it.
shell::InvokeHandler application_invoke_handler(std::shared_ptr<ShellAppHandle> handle);

}  // namespace zuvor::app
