// Monitors, a cursor and windows that record the requests they are sent, in
// one log ("build region-overlay-0", "region-overlay-0 position 0,0", ...).
// A request can be made to fail by its log word.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_windows/window_layer.h"
#include "support/json.h"

namespace zuvor::capture_windows::testing {

inline std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

class FakeShell;

class FakeWindow final : public CaptureWindow {
 public:
  FakeWindow(FakeShell& shell, WindowSettings settings) : shell_(shell), settings(std::move(settings)) {}

  const std::string& label() const override { return settings.label; }
  Status show() override {
    return request("show", [&] { visible = true; });
  }
  Status hide() override {
    return request("hide", [&] { visible = false; });
  }
  Result<bool> is_visible() override;
  // A kept window hides instead, as the shell's does.
  Status close() override {
    return request("close", [&] {
      if (kept_event.empty()) {
        close_requested = true;
      } else {
        visible = false;
      }
    });
  }
  void keep_when_closed(std::string_view event) override {
    kept_event = std::string(event);
    log("keep");
  }
  bool kept_when_closed() const override { return !kept_event.empty(); }
  Status set_focus() override {
    return request("focus", [] {});
  }
  Status set_size(Size s) override {
    return request(
        "size", [&] { size = s; }, " " + number(s.width) + "x" + number(s.height));
  }
  Status set_position(Point p) override {
    return request(
        "position", [&] { position = p; }, " " + number(p.x) + "," + number(p.y));
  }
  Status set_visible_on_all_workspaces(bool on) override {
    return request("sticky", [&] { sticky = on; });
  }
  Status set_shape(std::optional<std::vector<RoundedRect>> rects) override {
    return request(
        "shape", [&] { shape = rects; }, rects ? " " + std::to_string(rects->size()) : " none");
  }
  void exclude_from_capture() override {
    excluded = true;
    log("exclude");
  }
  void set_backdrop(const Backdrop& backdrop) override {
    backdrops.push_back(backdrop);
    const PhysicalArea& a = backdrop.area;
    log("backdrop " + std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
        std::to_string(a.y));
  }
  void open_devtools() override { log("devtools"); }
  Status run_script(std::string_view script) override {
    return request("script", [&] { scripts.emplace_back(script); });
  }

  WindowSettings settings;
  bool visible = false;
  bool close_requested = false;
  bool sticky = false;
  bool excluded = false;
  std::string kept_event;  // set: closing hides the window
  Size size;
  Point position;
  std::optional<std::vector<RoundedRect>> shape;
  std::vector<std::string> scripts;
  std::vector<Backdrop> backdrops;

 private:
  template <class Fn>
  Status request(const std::string& word, Fn&& effect, const std::string& detail = "");
  void log(const std::string& entry);
  FakeShell& shell_;
};

// The main window's rules as the log sees them: "main show focus",
// "main hide", ... A hide or a show can be refused like a window request.
class FakeMainWindow final : public MainWindowControl {
 public:
  explicit FakeMainWindow(std::vector<std::string>& log, std::set<std::string>& refuse) : log_(log), refuse_(refuse) {}
  bool ensure() override { return exists; }
  Status show(bool focus) override {
    if (refuse_.contains("main show")) return fail("main window not found");
    log_.push_back(focus ? "main show focus" : "main show");
    hidden_or_parked = false;
    return {};
  }
  Status hide() override {
    if (refuse_.contains("main hide")) return fail("main window not found");
    log_.push_back("main hide");
    hidden_or_parked = true;
    return {};
  }
  bool is_hidden_or_parked() override { return hidden_or_parked; }
  void emit_visibility_state() override {
    log_.push_back("main visibility " + std::string(hidden_or_parked ? "false" : "true"));
  }

  bool exists = true;
  bool hidden_or_parked = false;

 private:
  std::vector<std::string>& log_;
  std::set<std::string>& refuse_;
};

// A monitor of the shell's list, without a name.
inline ShellMonitor shell_monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
  return ShellMonitor{std::nullopt, x, y, w, h, scale};
}

class FakeShell final : public WindowShell {
 public:
  std::vector<ShellMonitor> monitors;
  std::optional<ShellMonitor> primary;
  std::optional<Point> cursor;
  std::string monitors_error;  // set: the monitor list fails with it
  std::string primary_error;
  // "build", "show", "size", ... (optionally "<label> <word>"): fails with
  // "<word> refused".
  std::set<std::string> refuse;
  std::vector<std::string> log;
  std::map<std::string, std::unique_ptr<FakeWindow>> all;
  FakeMainWindow main{log, refuse};
  bool has_main = true;  // false: the application offers no main window
  // Every event sent, as "emit <name> <payload>" in the log too.
  std::vector<std::pair<std::string, Json>> events;

  Result<std::vector<ShellMonitor>> available_monitors() override {
    if (!monitors_error.empty()) return fail(monitors_error);
    return monitors;
  }
  Result<std::optional<ShellMonitor>> primary_monitor() override {
    if (!primary_error.empty()) return fail(primary_error);
    return primary;
  }
  Result<Point> cursor_position() override {
    if (!cursor) return fail("no pointer");
    return *cursor;
  }
  CaptureWindow* window(std::string_view label) override {
    auto it = all.find(std::string(label));
    return it == all.end() ? nullptr : it->second.get();
  }
  std::vector<CaptureWindow*> windows() override {
    std::vector<CaptureWindow*> out;
    for (auto& [label, w] : all) out.push_back(w.get());
    return out;
  }
  Result<CaptureWindow*> build(const WindowSettings& settings) override {
    if (refuse.contains("build") || refuse.contains(settings.label + " build")) return fail("build refused");
    if (all.contains(settings.label)) return fail("a window with this label exists");
    log.push_back("build " + settings.label);
    auto& slot = all[settings.label];
    slot = std::make_unique<FakeWindow>(*this, settings);
    return slot.get();
  }
  Status emit(std::string_view event, const Json& payload) override {
    if (refuse.contains("emit")) return fail("emit refused");
    events.emplace_back(std::string(event), payload);
    log.push_back("emit " + std::string(event) + " " + write_json(payload));
    return {};
  }
  MainWindowControl* main_window() override { return has_main ? &main : nullptr; }
  // Builds a window as the application's start-up does, outside the log.
  FakeWindow& add(WindowSettings settings) {
    auto& slot = all[settings.label];
    slot = std::make_unique<FakeWindow>(*this, std::move(settings));
    return *slot;
  }
  FakeWindow& at(const std::string& label) { return *all.at(label); }
  // The event loop's turn: windows asked to close are gone.
  void run_closes() {
    std::erase_if(all, [](const auto& entry) { return entry.second->close_requested; });
  }
  // The log entries about one window, without its label.
  std::vector<std::string> of(const std::string& label) const {
    std::vector<std::string> out;
    for (const std::string& entry : log) {
      if (entry.starts_with(label + " ")) out.push_back(entry.substr(label.size() + 1));
    }
    return out;
  }
};

template <class Fn>
Status FakeWindow::request(const std::string& word, Fn&& effect, const std::string& detail) {
  if (shell_.refuse.contains(word) || shell_.refuse.contains(settings.label + " " + word)) {
    return fail(word + " refused");
  }
  effect();
  log(word + detail);
  return {};
}

inline Result<bool> FakeWindow::is_visible() {
  if (shell_.refuse.contains("visible") || shell_.refuse.contains(settings.label + " visible")) {
    return fail("visible refused");
  }
  return visible;
}

inline void FakeWindow::log(const std::string& entry) { shell_.log.push_back(settings.label + " " + entry); }

}  // namespace zuvor::capture_windows::testing
