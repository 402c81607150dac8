// An application for the capture windows' commands: its managed state
// holds what a test registers (the capture-windows host over a fake shell),
// and it has no windows of its own.
#pragma once

#include <map>
#include <typeindex>

#include "capture_windows/fake_shell.h"
#include "capture_windows/host.h"
#include "commands/dispatch_helpers.h"
#include "commands/dispatcher.h"

namespace zuvor::commands::testing {

class WindowsHost final : public capture_windows::CaptureWindowsHost {
 public:
  Status with_windows(const capture_windows::WindowWork& work) override { return work(shell); }
  capture_windows::testing::FakeShell shell;
};

class Handle final : public AppHandle {
 public:
  shell::EventSink& events() override { return sink; }
  bool window_exists(std::string_view) override { return false; }
  Status show_window(std::string_view label) override { return fail(no_window_text(label)); }
  Status hide_window(std::string_view label) override { return fail(no_window_text(label)); }

  RecordingSink sink;
  std::map<std::type_index, void*> registered;

 protected:
  void* state_of(std::type_index type) override {
    auto found = registered.find(type);
    return found == registered.end() ? nullptr : found->second;
  }
};

}  // namespace zuvor::commands::testing
