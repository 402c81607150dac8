// What of the running application a command reaches: its windows by label,
// the managed state objects registered at start-up, and the events to the
// pages. The application layer implements it over the shell and hands it to
// the dispatcher once; every command gets it from its call, together with
// the label of the window whose page made the call.
//
// Commands that run off the main thread may call every method: window work
// is carried to the main thread and the caller waits for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "platform/shell/file_chooser.h"
#include "platform/shell/invoke.h"
#include "support/result.h"

namespace zuvor::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Any thread. Events to the pages.
  virtual shell::EventSink& events() = 0;

  // Any thread. Whether a window with this label exists.
  virtual bool window_exists(std::string_view label) = 0;
  // Any thread. "no window labelled <label>" when there is none.
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;

  // Any thread. The application core's work of the main-window commands,
  // carried to the main thread: whether the main window is visible after
  // it, or the work's error text (or the main-thread helper's). A handle
  // without an application answers "main window not found".
  virtual Result<bool> set_main_window_visible(bool visible);
  virtual Result<bool> prepare_main_window_for_recording();
  virtual Result<bool> is_main_window_visible_for_recording();

  // Any thread. Asks the application to exit with this code. When the exit
  // would be refused now (a recording runs or is being saved), nothing is
  // asked and the refusal's text is the error.
  virtual Status request_exit(int code);

  // Any thread. Writes a page's content-security-policy self-test report
  // (the text unchanged); the error is the system's text.
  virtual Status csp_selftest_report(std::string_view json);

  // Any thread; returns at once. Shows the open-file dialog on the main
  // thread, over the window labelled `owner` when one is named and it
  // exists. `answer` is called once with the choice, or dropped without a
  // call when no dialog can be shown (a handle without an application
  // drops it at once).
  virtual void pick_file(shell::FileChooserRequest request, std::optional<std::string> owner,
                         shell::FileChooserAnswer answer);

  // Any thread. The managed state object of this type, or null when none is
  // registered. State is registered during set-up, before the first call,
  // and lives as long as the application.
  template <class T>
  T* state() {
    return static_cast<T*>(state_of(std::type_index(typeid(T))));
  }

 protected:
  virtual void* state_of(std::type_index type) = 0;
};

// The handle of commands run without a shell (the command driver, the
// benchmarks): events go to the given sink; there are no windows and no
// managed state.
class WindowlessAppHandle final : public AppHandle {
 public:
  explicit WindowlessAppHandle(shell::EventSink& events) : events_(events) {}

  shell::EventSink& events() override { return events_; }
  bool window_exists(std::string_view) override { return false; }
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;

 protected:
  void* state_of(std::type_index) override { return nullptr; }

 private:
  shell::EventSink& events_;
};

// "no window labelled <label>"
std::string no_window_text(std::string_view label);

// The answers of a handle without an application.
inline constexpr std::string_view kNoMainWindowText = "main window not found";
inline constexpr std::string_view kNoApplicationText = "no application is running";

}  // namespace zuvor::commands
