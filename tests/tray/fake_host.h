// A tray host for tests without a desktop: a main thread whose posted work
// the test runs, a status icon that records its menus and images, a
// global-shortcut service that records registrations and refuses what the
// test says, and records of every window, clipboard, dialog and quit call.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tray/host.h"

namespace zuvor::testing {

// Stands in for the main loop: post() queues work from whichever thread calls it, and nothing runs
// until the test calls run_posted(). The thread that constructs the object counts as the main
// thread.
class FakeMainThread final : public shell::MainThread {
 public:
  // After close() the task is not queued and the caller gets an error, which lets a test play a
  // loop that has ended.
  Status post(shell::MainTask task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return fail("the loop has stopped");
    tasks_.push_back(std::move(task));
    return {};
  }
  bool is_current() const override { return std::this_thread::get_id() == main_; }

  // Runs what was posted (main thread only); returns how many tasks ran.
  int run_posted() {
    int ran = 0;
    while (true) {
      shell::MainTask task;
      {
        // The lock covers just the removal from the queue. The task runs after it is released, so
        // it may call post() itself without a deadlock. Work posted that way runs in the same
        // call: if A posts B, run_posted() returns 2. A task that keeps posting itself would keep
        // the loop going.
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  std::size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }
  // Tasks still waiting are discarded without being run, and later posts fail.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    tasks_.clear();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<shell::MainTask> tasks_;
  bool closed_ = false;
};

// Kept apart from the icon and shared with the host, so the records can still be read after the
// code under test has destroyed its icon.
struct IconLog {
  std::mutex mutex;
  std::vector<platform::tray::Menu> menus;
  std::vector<std::vector<std::uint8_t>> images;
};

class FakeStatusIcon final : public platform::tray::StatusIcon {
 public:
  explicit FakeStatusIcon(std::shared_ptr<IconLog> log) : log_(std::move(log)) {}
  void set_menu(const platform::tray::Menu& menu) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->menus.push_back(menu);
  }
  // Checks the signature and nothing further, so eight correct bytes pass as an image. Refused
  // data is not logged and does not count in image_count().
  Status set_image_png(std::span<const std::uint8_t> png) override {
    // PNG data begins with these eight bytes.
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size test must come first, as the comparison reads eight bytes from png.
    if (png.size() < 8 || !std::equal(png.begin(), png.begin() + 8, kSignature)) return fail("not an image");
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->images.emplace_back(png.begin(), png.end());
    return {};
  }

 private:
  std::shared_ptr<IconLog> log_;
};

class FakeShortcuts final : public platform::hotkeys::GlobalShortcuts {
 public:
  // Drops the handlers together with the shortcuts, but leaves held_elsewhere alone, since those
  // belong to other programs in the test's story.
  Status unregister_all() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++unregister_calls;
    registered.clear();
    return {};
  }
  // Shortcuts listed in held_elsewhere are refused first, then ones already registered here, so a
  // repeat without unregister_all() in between shows up as an error. A refused shortcut leaves the
  // list unchanged.
  Status register_shortcut(const platform::hotkeys::Shortcut& shortcut,
                           platform::hotkeys::ShortcutHandler handler) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& taken : held_elsewhere) {
      if (taken == shortcut) return fail("taken elsewhere");
    }
    for (const auto& [mine, _] : registered) {
      if (mine == shortcut) return fail("registered twice");
    }
    // The handler is kept beside its shortcut, so a test can call it to play a key press.
    registered.emplace_back(shortcut, std::move(handler));
    return {};
  }

  std::mutex mutex;
  std::vector<platform::hotkeys::Shortcut> held_elsewhere;
  std::vector<std::pair<platform::hotkeys::Shortcut, platform::hotkeys::ShortcutHandler>> registered;
  int unregister_calls = 0;
};

// Records what the tray code asks for and answers from public fields that the test sets
// beforehand. Calls go into the log before a scripted error is returned, so failed attempts at
// showing or evaluating are visible too.
class FakeHost final : public tray::Host {
 public:
  explicit FakeHost(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

  template <class T>
  void manage(std::shared_ptr<T> value) {
    // The key is the type T as written at the call, and state_of() looks up exactly that, so an
    // object managed through a base type is not found under its derived type. A second value of
    // the same type replaces the first.
    state_[std::type_index(typeid(T))] = std::move(value);
  }

  shell::MainThread& main_thread() override { return main; }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void request_exit(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    exits.push_back(code);
  }
  // An empty path given to the constructor stands for a missing config folder.
  Result<std::filesystem::path> app_config_dir() override {
    if (config_dir_.empty()) return fail("no home");
    return config_dir_;
  }
  platform::hotkeys::GlobalShortcuts& global_shortcuts() override { return shortcuts; }

  // Returns false when main_window is false and can_rebuild_main is too. A rebuild leaves
  // main_visible as it was.
  bool ensure_main_window() override {
    calls.push_back("ensure_main_window");
    if (!main_window && can_rebuild_main) main_window = true;
    return main_window;
  }
  bool main_window_exists() override { return main_window; }
  Status evaluate_in_main_window(const std::string& script) override {
    calls.push_back("eval " + script);
    if (eval_error) return fail(*eval_error);
    return {};
  }
  void show_and_focus_main_window_plainly() override { calls.push_back("plain show+focus"); }
  // The attempt is logged even when there is no window, but main_visible changes on success alone.
  Status show_main_window(bool focus) override {
    calls.push_back(focus ? "show_main_window focus" : "show_main_window");
    if (!main_window) return fail("main window not found");
    main_visible = true;
    return {};
  }
  Status hide_main_window() override {
    calls.push_back("hide_main_window");
    main_visible = false;
    return {};
  }
  Result<bool> is_main_window_visible() override {
    if (visibility_error) return fail(*visibility_error);
    return main_visible;
  }
  Status show_capture_launcher() override {
    calls.push_back("show_capture_launcher");
    if (launcher_error) return fail(*launcher_error);
    return {};
  }

  Result<std::unique_ptr<platform::tray::StatusIcon>> create_status_icon(
      platform::tray::StatusIconConfig config) override {
    icon_config = config;
    {
      std::lock_guard<std::mutex> lock(icon_log->mutex);
      // The menu given at creation is logged like a later set_menu(), so the first entry of
      // menus() is the initial menu.
      icon_log->menus.push_back(config.menu);
    }
    return std::unique_ptr<platform::tray::StatusIcon>(std::make_unique<FakeStatusIcon>(icon_log));
  }
  Status write_clipboard_text(const std::string& text) override {
    clipboard.push_back(text);
    return {};
  }
  Result<bool> autostart_enabled() override {
    if (autostart_error) return fail(*autostart_error);
    return autostart;
  }
  // Clears a scripted autostart_error, so after this call autostart_enabled() reports the new
  // value instead of failing.
  Status set_autostart(bool enabled) override {
    autostart_error.reset();
    autostart = enabled;
    return {};
  }
  // No dialog opens; the answer callback is stored, and the test calls it to choose a button.
  void show_message_box(const platform::desktop::MessageBox& box, platform::desktop::MessageBoxAnswer answer) override {
    boxes.emplace_back(box, std::move(answer));
  }
  void handle_quit_dialog_answer(const std::string& label, bool recording) override {
    quit_answers.emplace_back(label, recording);
  }
  void spawn_quit_anyway() override { calls.push_back("spawn_quit_anyway"); }

  // The menus the icon got, oldest first.
  std::vector<platform::tray::Menu> menus() {
    std::lock_guard<std::mutex> lock(icon_log->mutex);
    return icon_log->menus;
  }
  std::size_t image_count() {
    std::lock_guard<std::mutex> lock(icon_log->mutex);
    return icon_log->images.size();
  }
  std::vector<std::uint8_t> last_image() {
    std::lock_guard<std::mutex> lock(icon_log->mutex);
    // Empty when no image has been accepted yet, since back() on an empty vector is undefined.
    return icon_log->images.empty() ? std::vector<std::uint8_t>() : icon_log->images.back();
  }

  FakeMainThread main;
  FakeShortcuts shortcuts;
  std::shared_ptr<IconLog> icon_log = std::make_shared<IconLog>();
  std::optional<platform::tray::StatusIconConfig> icon_config;
  // Guards events and exits. The icon log and the shortcuts have mutexes of their own.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mutex
  std::vector<int> exits;                            // guarded by mutex
  std::vector<std::string> calls;                    // main thread
  std::vector<std::string> clipboard;
  std::vector<std::pair<platform::desktop::MessageBox, platform::desktop::MessageBoxAnswer>> boxes;
  std::vector<std::pair<std::string, bool>> quit_answers;
  bool main_window = true;
  bool can_rebuild_main = true;
  bool main_visible = true;
  bool autostart = false;
  std::optional<std::string> autostart_error;
  std::optional<std::string> eval_error;
  std::optional<std::string> launcher_error;
  std::optional<std::string> visibility_error;

 protected:
  // Returns null for a type that was not managed. The pointer is borrowed: state_ keeps ownership,
  // so it is valid until the entry is replaced or the host is destroyed.
  void* state_of(std::type_index type) override {
    auto found = state_.find(type);
    return found == state_.end() ? nullptr : found->second.get();
  }

 private:
  std::filesystem::path config_dir_;
  // shared_ptr<void> remembers how to destroy the original object, so values of unrelated types
  // can share one map.
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace zuvor::testing
