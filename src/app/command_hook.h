// The one place where the application's invoke handler is chosen: the
// handler every page call that is not the shell's own reaches.
#pragma once

#include <memory>
#include <mutex>

#include "platform/shell/invoke.h"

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

// The program's invoke handler: the command dispatcher, which owns its
// thread pools and lives as long as the handler. `events` reaches the pages
// once the set-up has bound it.
shell::InvokeHandler application_invoke_handler(std::shared_ptr<ForwardingEventSink> events);

}  // namespace zuvor::app
