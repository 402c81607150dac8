#include "capture_windows/shell_windows.h"

#include <map>
#include <optional>

#include "platform/display/capture_exclusion.h"

namespace zuvor::capture_windows {
namespace {

constexpr std::string_view kClosedWindow = "the window is closed";

// The windows kept when they are asked to close, by label, with the event
// their page is sent then. Main thread only, like the windows.
std::map<std::string, std::string, std::less<>>& kept_windows() {
  static std::map<std::string, std::string, std::less<>> kept;
  return kept;
}

// A kept window asked to close: off the screen, clicks let through no
// more, and its page told.
void put_away(shell::App& app, shell::Window& w, const std::string& event) {
  (void)w.hide();
  (void)w.set_click_through(false);
  app.events().emit_to(w.label(), event, Json(nullptr));
}

// One handler serves both needs of a capture window: a kept window hides
// instead of closing, and a window left out of captures is let back in
// when it goes (its id may be given to another window).
void install_capture_window_handler(shell::App& app, shell::Window& window, std::optional<std::uint64_t> excluded) {
  window.set_event_handler([&app, excluded](shell::Window& w, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::close_requested) {
      auto kept = kept_windows().find(w.label());
      if (kept == kept_windows().end()) return;
      event.prevent_close = true;
      put_away(app, w, kept->second);
      return;
    }
    if (event.kind == shell::WindowEventKind::destroyed) {
      kept_windows().erase(w.label());
      if (excluded) platform::display::set_excluded_from_capture(*excluded, false);
    }
  });
}

std::optional<std::uint64_t> excluded_id_of(shell::Window& w) {
  auto handle = w.x11_window_id();
  if (handle && platform::display::is_excluded_from_capture(*handle)) return handle;
  return std::nullopt;
}

// A shell window found again by its label for every request, so that a
// window the user or the event loop closed answers instead of dangling.
class ShellCaptureWindow final : public CaptureWindow {
 public:
  ShellCaptureWindow(shell::App& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Status show() override {
    return on_window([](shell::Window& w) { return w.show(); });
  }
  Status hide() override {
    return on_window([](shell::Window& w) { return w.hide(); });
  }
  Result<bool> is_visible() override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return fail(std::string(kClosedWindow));
    return w->is_visible();
  }
  Status close() override {
    return on_window([this](shell::Window& w) -> Status {
      // A kept window is put away at once rather than through the close
      // request the loop delivers later, which would come after whatever
      // the caller asks of the window next.
      if (auto kept = kept_windows().find(label_); kept != kept_windows().end()) {
        put_away(app_, w, kept->second);
        return {};
      }
      w.close();
      return {};
    });
  }
  Status set_focus() override {
    return on_window([](shell::Window& w) { return w.set_focus(); });
  }
  Status set_size(Size logical) override {
    return on_window([&](shell::Window& w) { return w.set_inner_size({logical.width, logical.height}); });
  }
  Status set_position(Point logical) override {
    return on_window([&](shell::Window& w) { return w.set_position({logical.x, logical.y}); });
  }
  Status set_visible_on_all_workspaces(bool on) override {
    return on_window([&](shell::Window& w) { return w.set_visible_on_all_workspaces(on); });
  }
  Status set_shape(std::optional<std::vector<RoundedRect>> shape) override {
    return on_window([&](shell::Window& w) { return w.set_shape(std::move(shape)); });
  }
  void exclude_from_capture() override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return;
    auto handle = w->x11_window_id();
    if (!handle) return;
    platform::display::set_excluded_from_capture(*handle, true);
    // From now on the desktop's windows keep their pictures, so that the
    // first capture that leaves this window out finds what lies below it.
    (void)platform::display::keep_windows_composited();
    install_capture_window_handler(app_, *w, handle);
  }
  void keep_when_closed(std::string_view event) override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return;
    kept_windows().insert_or_assign(label_, std::string(event));
    install_capture_window_handler(app_, *w, excluded_id_of(*w));
  }
  bool kept_when_closed() const override { return kept_windows().contains(label_); }
  void set_backdrop(const Backdrop& backdrop) override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return;
    const PhysicalArea& a = backdrop.area;
    w->set_backdrop(shell::Backdrop{{a.x, a.y, static_cast<int>(a.width), static_cast<int>(a.height)}, backdrop.rgba});
  }
  std::optional<std::uint64_t> native_id() override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return std::nullopt;
    return w->x11_window_id();
  }
  Result<LogicalRect> logical_rect(double scale_factor) override {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return fail(std::string(kClosedWindow));
    auto corner = w->outer_position();
    if (!corner) return fail(corner.error());
    auto size = w->inner_size();
    if (!size) return fail(size.error());
    const double s = usable_scale(scale_factor);
    return LogicalRect{corner->x / s, corner->y / s, size->width / s, size->height / s};
  }
  void open_devtools() override {
    if (shell::Window* w = app_.window(label_)) w->open_devtools();
  }
  Status run_script(std::string_view script) override {
    return on_window([&](shell::Window& w) -> Status {
      w.evaluate(script, [](const Result<Json>&) {});
      return {};
    });
  }

 private:
  template <class Fn>
  Status on_window(Fn&& fn) {
    shell::Window* w = app_.window(label_);
    if (w == nullptr) return fail(std::string(kClosedWindow));
    return fn(*w);
  }

  shell::App& app_;
  std::string label_;
};

std::uint32_t extent(int length) { return static_cast<std::uint32_t>(std::max(0, length)); }

ShellMonitor monitor_of(const shell::MonitorArea& area) {
  return ShellMonitor{
      std::nullopt,
      area.bounds.x,
      area.bounds.y,
      extent(area.bounds.width),
      extent(area.bounds.height),
      area.scale_factor,
      PhysicalArea{area.work_area.x, area.work_area.y, extent(area.work_area.width), extent(area.work_area.height)}};
}

}  // namespace

shell::WindowConfig window_config(const WindowSettings& s) {
  shell::WindowConfig config;
  config.label = s.label;
  config.page = s.url;
  config.title = s.title;
  if (s.inner_size) config.inner_size = {s.inner_size->width, s.inner_size->height};
  if (s.min_inner_size) config.min_inner_size = shell::LogicalSize{s.min_inner_size->width, s.min_inner_size->height};
  config.resizable = s.resizable;
  config.visible = s.visible;
  config.decorations = s.decorations;
  config.transparent = s.transparent;
  config.always_on_top = s.always_on_top;
  config.skip_taskbar = s.skip_taskbar;
  config.shadow = s.shadow;
  config.focus = s.focused;
  config.accept_first_mouse = s.accept_first_mouse;
  return config;
}

Result<std::vector<ShellMonitor>> ShellWindows::available_monitors() {
  auto areas = app_.monitors();
  if (!areas) return fail(areas.error());
  std::vector<ShellMonitor> out;
  for (const shell::MonitorArea& area : *areas) out.push_back(monitor_of(area));
  return out;
}

Result<std::optional<ShellMonitor>> ShellWindows::primary_monitor() {
  auto area = app_.primary_monitor();
  if (!area) return fail(area.error());
  if (!*area) return std::optional<ShellMonitor>();
  return std::optional<ShellMonitor>(monitor_of(**area));
}

Result<Point> ShellWindows::cursor_position() {
  auto at = app_.cursor_position();
  if (!at) return fail(at.error());
  return Point{static_cast<double>(at->x), static_cast<double>(at->y)};
}

CaptureWindow* ShellWindows::wrap(shell::Window& window) {
  auto& slot = wrapped_[window.label()];
  if (!slot) slot = std::make_unique<ShellCaptureWindow>(app_, window.label());
  return slot.get();
}

CaptureWindow* ShellWindows::window(std::string_view label) {
  shell::Window* w = app_.window(label);
  return w == nullptr ? nullptr : wrap(*w);
}

std::vector<CaptureWindow*> ShellWindows::windows() {
  std::vector<CaptureWindow*> out;
  for (shell::Window* w : app_.windows()) out.push_back(wrap(*w));
  return out;
}

Status ShellWindows::emit(std::string_view event, const Json& payload) {
  app_.events().emit(event, payload);
  return {};
}

Result<CaptureWindow*> ShellWindows::build(const WindowSettings& settings) {
  auto built = app_.create_window(window_config(settings));
  if (!built) return fail(built.error());
  if (settings.visible_on_all_workspaces) (void)(*built)->set_visible_on_all_workspaces(true);
  return wrap(**built);
}

}  // namespace zuvor::capture_windows
