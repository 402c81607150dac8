// An application and windows of the test's own, for the application core's
// rules without a display: the windows keep their state in plain fields,
// any of their operations can be made to fail, and everything they are
// asked, the tray's record and the events to the pages go into one log in
// the order they happened.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_hidden_state.h"
#include "app/neighbours.h"
#include "app/permanent_windows.h"
#include "platform/shell/shell.h"
#include "support/json.h"

namespace zuvor::app::testing {

// What happened, one line each: "window: show", "tray: visible true",
// "event: zuvor:main-window-visibility {"visible":false}".
class Log {
 public:
  // The lock lets threads other than the test's own add lines while the test reads; a quit flow's
  // threads may log until the application is gone.
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Hands out a copy made under the lock, so the caller can walk the lines while other threads go
  // on adding.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) const {
    // Filters the copy that the other overload returns. The mutex is not held here and must not
    // be, since that overload locks it itself and a std::mutex cannot be taken twice by one
    // thread.
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Tests call this after their set-up, so that the lines they compare come from the operation
  // under test alone.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A window whose operations change plain fields. The operations that go through act() can be
// refused and leave a line in the log; three reads can be refused but leave none; the rest are
// stubs that ignore `failures`.
class FakeWindow final : public shell::Window {
 public:
  // Keeps a reference to the log, which therefore has to outlive the window.
  FakeWindow(std::string label, Log& log) : label_(std::move(label)), log_(log) {}

  // The window's state.
  bool visible = false;
  // Independent of `visible`: show() and hide() leave it alone, so a window can be visible and
  // minimized at once, as some visibility rows need.
  bool minimized = false;
  bool focused = false;
  bool click_through = false;
  std::optional<std::vector<shell::RoundedRect>> shape;
  shell::PhysicalPosition position{100, 80};
  shell::PhysicalSize size{900, 600};
  // Setting this to nullopt stands for a system without a primary monitor. That is a successful
  // read with no value, unlike a refused read, which gives an error.
  std::optional<shell::MonitorArea> monitor = shell::MonitorArea{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
  // The next `count` calls of an operation ("show", "set_outer_position",
  // ...) fail with "<operation> refused".
  std::map<std::string, int> failures;

  const std::string& label() const override { return label_; }
  // Takes the focus as well as showing the window; show_without_focus() leaves `focused` as it
  // was, which is how a test tells the two apart.
  Status show() override {
    return act("show", [&] { visible = focused = true; });
  }
  Status show_without_focus() override {
    return act("show_without_focus", [&] { visible = true; });
  }
  Status hide() override {
    return act("hide", [&] { visible = focused = false; });
  }
  bool is_visible() const override { return visible; }
  bool has_been_shown() const override { return true; }
  Status set_focus() override {
    return act("set_focus", [&] { focused = true; });
  }
  bool is_minimized() const override { return minimized; }
  Status minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  Status unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  // The cast is needed because a refused read uses up one of the counted failures, although
  // reading is const. Reads write no log line, so expected sequences list just the changes.
  Result<shell::PhysicalPosition> outer_position() const override {
    if (auto refused = const_cast<FakeWindow*>(this)->refuse("outer_position")) return fail(*refused);
    return position;
  }
  // The log line carries the coordinates, as in "set_outer_position 300,200", while the failure is
  // looked up under the bare operation name; hence the separate third argument.
  Status set_outer_position(shell::PhysicalPosition p) override {
    return act(
        "set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; },
        "set_outer_position");
  }
  Result<shell::PhysicalSize> inner_size() const override {
    if (auto refused = const_cast<FakeWindow*>(this)->refuse("inner_size")) return fail(*refused);
    return size;
  }
  // Logged with its value, refused by its bare name, in the same way as set_outer_position().
  Status set_click_through(bool through) override {
    return act(
        std::string("set_click_through ") + (through ? "true" : "false"), [&] { click_through = through; },
        "set_click_through");
  }
  Status set_shape(std::optional<std::vector<shell::RoundedRect>> rects) override {
    return act("set_shape", [&] { shape = std::move(rects); });
  }
  Result<std::optional<shell::MonitorArea>> primary_monitor() const override {
    if (auto refused = const_cast<FakeWindow*>(this)->refuse("primary_monitor")) return fail(*refused);
    return monitor;
  }
  void close() override {}
  std::string current_url() const override { return "zuvor://localhost/index.html"; }
  Status navigate(std::string_view) override { return {}; }
  void load_page() override {}
  shell::WindowGeometry geometry() const override { return {position.x, position.y, size.width, size.height}; }
  void apply_geometry(const shell::WindowGeometry&) override {}
  void set_permission_handler(shell::PermissionHandler) override {}
  Status set_inner_size(shell::LogicalSize) override { return {}; }
  Status set_position(shell::LogicalPosition) override { return {}; }
  Status set_visible_on_all_workspaces(bool) override { return {}; }
  std::optional<std::uint64_t> x11_window_id() override { return std::nullopt; }
  void set_event_handler(shell::WindowEventHandler handler) override { handler_ = std::move(handler); }
  void open_devtools() override {}
  // Answers at once, on the caller's thread, with a default-made Json; the script is not looked
  // at.
  void evaluate(std::string_view, std::function<void(Result<Json>)> done) override { done(Json()); }

  // The window's own event, as the shell would deliver it.
  shell::WindowEvent fire(shell::WindowEventKind kind) {
    // The event is handed to the handler and then returned, so a test can read what the handler
    // set on it, such as `prevent_close`. Without a handler it comes back as it was made.
    shell::WindowEvent event{kind};
    if (handler_) handler_(*this, event);
    return event;
  }

 private:
  // Uses up one planned failure. With {"hide", 1} the first call gives "hide refused" and lowers
  // the count to 0, and the second call goes through. A key that matches no operation has no
  // effect.
  std::optional<std::string> refuse(const std::string& operation) {
    auto it = failures.find(operation);
    if (it == failures.end() || it->second == 0) return std::nullopt;
    --it->second;
    return operation + " refused";
  }
  // The common path of the changing operations: either the refusal is logged and the state stays
  // untouched, or the line is logged and `change` is applied. Refused attempts stay in the log,
  // marked "(refused)".
  template <class Fn>
  Status act(const std::string& line, Fn change, std::string operation = {}) {
    // An operation without arguments in its line is looked up under the line itself.
    if (operation.empty()) operation = line;
    if (auto refused = refuse(operation)) {
      log_.add("window: " + line + " (refused)");
      return fail(*refused);
    }
    log_.add("window: " + line);
    change();
    return {};
  }

  std::string label_;
  Log& log_;
  shell::WindowEventHandler handler_;
};

// Writes events into the same log as the windows and the tray, which is what makes their relative
// order testable. Events to one window begin with "event to", so the prefix "event:" does not
// match them.
class LoggingSink final : public shell::EventSink {
 public:
  explicit LoggingSink(Log& log) : log_(log) {}
  void emit(std::string_view event, const Json& payload) override {
    log_.add("event: " + std::string(event) + " " + write_json(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    log_.add("event to " + std::string(label) + ": " + std::string(event) + " " + write_json(payload));
  }

 private:
  Log& log_;
};

// Runs posted tasks on the spot: the tests call from the "main" thread.
class InlineMainThread final : public shell::MainThread {
 public:
  // The task has finished by the time this returns, so tests need no waiting. A task that throws
  // throws through to the poster.
  Status post(shell::MainTask task) override {
    task();
    return {};
  }
  bool is_current() const override { return true; }
};

// A tray that records what it is told; it shows a recording when asked to.
class FakeTray final : public Tray {
 public:
  explicit FakeTray(Log& log) : log_(log) {}
  bool recording = false;
  // What quit_guard() answers; the call is logged whichever answer is set.
  bool guard_takes_over = true;
  Result<Json> receipt = Json{{"passed", true}, {"version", "0.0.1"}};

  void set_window_visible(shell::App&, bool visible) override {
    log_.add(std::string("tray: visible ") + (visible ? "true" : "false"));
  }
  bool is_recording(shell::App&) override { return recording; }
  bool quit_guard(shell::App&) override {
    log_.add("tray: quit guard");
    return guard_takes_over;
  }
  void handle_menu_event(shell::App&, std::string_view id) override { log_.add("tray: menu " + std::string(id)); }
  Result<Json> build_startup_smoke_receipt(shell::App&) override { return receipt; }

 private:
  Log& log_;
};

class FakeApp final : public shell::App {
 public:
  // The members are ready when the body runs: `log` is declared ahead of the tray and the sink,
  // which both keep references to it.
  FakeApp() : sink_(log) {
    manage(std::make_shared<MainHiddenState>());
    // Registered under the interface type, so code that looks up a Tray finds it. The field shares
    // the ownership, which lets a test change the tray's answers afterwards.
    manage(std::shared_ptr<Tray>(tray));
  }
  // Managed state goes first: a quit flow's threads still reach this
  // application until they are joined.
  ~FakeApp() override { state_.clear(); }

  // Must stay the first of these members: the tray, the sink and the windows refer to it, and
  // members are destroyed in reverse order.
  Log log;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>(log);
  bool refuse_windows = false;

  // The main window, built as the set-up builds it.
  FakeWindow& main() { return static_cast<FakeWindow&>(*ensure_main_window(*this)); }
  // A shell service that service<T>() finds.
  void add_service(std::unique_ptr<shell::Service> service) { services_.push_back(std::move(service)); }

  Result<shell::Window*> create_window(const shell::WindowConfig& config) override {
    if (refuse_windows) return fail("create window " + config.label, "refused");
    // A second window with the same label replaces and destroys the first; pointers to the old one
    // must not be used after that.
    auto& slot = windows_[config.label];
    slot = std::make_unique<FakeWindow>(config.label, log);
    return slot.get();
  }
  shell::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<shell::Window*> windows() override {
    // The order is that of the labels, as the map sorts them, not the order of creation.
    std::vector<shell::Window*> out;
    for (auto& [label, w] : windows_) out.push_back(w.get());
    return out;
  }
  shell::EventSink& events() override { return sink_; }
  shell::MainThread& main_thread() override { return main_thread_; }

  void request_exit(int code) override {
    {
      // The code is stored in a scope of its own, so the lock is free again before the log is
      // written and the waiters are woken.
      std::lock_guard<std::mutex> lock(exit_mutex_);
      exit_codes_.push_back(code);
    }
    log.add("app: exit " + std::to_string(code));
    exit_asked_.notify_all();
  }
  void request_exit_without_code() override { log.add("app: exit without code"); }

  // The exit codes asked for so far, waiting until there are `count`.
  std::vector<int> wait_for_exits(std::size_t count, std::chrono::milliseconds timeout) {
    // On a timeout this returns what has been asked for so far, which can be fewer than `count`;
    // callers have to check the size.
    std::unique_lock<std::mutex> lock(exit_mutex_);
    exit_asked_.wait_for(lock, timeout, [&] { return exit_codes_.size() >= count; });
    return exit_codes_;
  }
  std::vector<int> exits() {
    std::lock_guard<std::mutex> lock(exit_mutex_);
    return exit_codes_;
  }

  Result<std::vector<shell::MonitorArea>> monitors() override { return std::vector<shell::MonitorArea>{}; }
  Result<std::optional<shell::MonitorArea>> primary_monitor() override { return std::optional<shell::MonitorArea>(); }
  Result<shell::PhysicalPosition> cursor_position() override { return shell::PhysicalPosition{}; }
  const std::string& identifier() const override { return identifier_; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data folder in this test"); }
  Result<std::filesystem::path> app_config_dir() const override { return fail("no config folder in this test"); }

 private:
  LoggingSink sink_;
  InlineMainThread main_thread_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::string identifier_ = "com.tarvelin.zuvor-test";
  std::mutex exit_mutex_;
  std::condition_variable exit_asked_;
  std::vector<int> exit_codes_;
};

}  // namespace zuvor::app::testing
