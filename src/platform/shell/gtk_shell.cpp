// The shell on GTK 3 and WebKitGTK 4.1.
//
// One GtkWindow holds one WebKitWebView per label. Every web view of the
// application shares one WebKitWebContext, made with the first window in the
// application's data directory, on which our page scheme is registered: the
// pages of all windows see one storage (local storage, cookies, caches), and
// they coordinate through it. Every web view after the first is related to
// the main window's (or, while that is being rebuilt, another window's), so
// that all pages run in one web process. The page scheme answers asset paths from the
// application's asset server and carries IPC calls (POST /ipc/<command>) to
// the router; answers go back to WebKit on the main thread only, each request
// exactly once (WebKit has no timeout of its own: a request never answered
// would leave its page waiting for ever).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/shell/body_stream.h"
#include "platform/shell/bridge.h"
#include "platform/shell/ipc.h"
#include "platform/shell/navigation.h"
#include "platform/shell/plugins/plugins.h"
#include "platform/shell/shell.h"
#include "platform/shell/x11_window_id.h"
#include "support/dirs.h"
#include "support/json.h"
#include "support/primary.h"

namespace zuvor::shell {
namespace {

template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : ptr(adopted) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      ptr = std::exchange(other.ptr, nullptr);
    }
    return *this;
  }
  ~GObjectRef() { reset(); }
  void reset() {
    if (ptr != nullptr) g_object_unref(ptr);
    ptr = nullptr;
  }
  T* get() const { return ptr; }
};

GCancellable* cancelled_cancellable() {
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  return cancellable;
}

template <class T>
GObjectRef<T> add_ref(T* object) {
  g_object_ref(object);
  return GObjectRef<T>(object);
}

std::string page_url(std::string_view page) {
  if (page.find("://") != std::string_view::npos || page.starts_with("data:") || page.starts_with("about:")) {
    return std::string(page);
  }
  std::string url(kPageScheme);
  url += "://";
  url += kPageHost;
  url += "/";
  while (page.starts_with("/")) page.remove_prefix(1);
  url += page;
  return url;
}

GObjectRef<GInputStream> body_stream_of(SchemeResponse& response) {
  if (response.stream_body.valid())
    return GObjectRef<GInputStream>(body_stream_new_for_pipe(std::move(response.stream_body), kSchemeBodyRead_bytes));
  if (response.file_body)
    return GObjectRef<GInputStream>(body_stream_new_for_file(std::move(*response.file_body), kSchemeBodyRead_bytes));
  // The stream takes the body over: a raw answer of many megabytes is not
  // copied once more on its way to WebKit.
  auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(response.body));
  const std::uint8_t* data = body->data();
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body.release());
  GObjectRef<GInputStream> stream(body_stream_new(bytes, kSchemeBodyRead_bytes));
  g_bytes_unref(bytes);
  return stream;
}

// The body's length as the answer announces it; none for a body that still
// arrives and whose length nobody said.
std::optional<std::uint64_t> announced_length(const SchemeResponse& response) {
  if (response.stream_body.valid()) return response.stream_length;
  if (response.file_body) return response.file_body->size_bytes;
  return response.body.size();
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const std::optional<std::uint64_t> size = announced_length(response);
  GObjectRef<GInputStream> stream = body_stream_of(response);
  GObjectRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), size ? static_cast<gint64>(*size) : -1));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  std::string content_type = response.content_type.empty() ? "application/octet-stream" : response.content_type;
  webkit_uri_scheme_response_set_content_type(answer.get(), content_type.c_str());
  // The header set replaces WebKit's own, so the content type goes in too,
  // and the length: without it the page's loader takes the answer as of
  // unknown size (WebKit reads the expected length from these headers, not
  // from the stream's length).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  if (size) soup_message_headers_set_content_length(headers, static_cast<goffset>(*size));
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  // The body is complete when the request arrives; reading does not wait on
  // the page.
  constexpr std::size_t kChunk_bytes = 64 * 1024;
  std::uint8_t chunk[kChunk_bytes];
  while (true) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

std::vector<std::pair<std::string, std::string>> read_headers(WebKitURISchemeRequest* request) {
  std::vector<std::pair<std::string, std::string>> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

class GtkApp;

class GtkWindowImpl final : public Window {
 public:
  // `related`: a web view whose web process this one shares (none: the
  // first web view starts the process).
  GtkWindowImpl(GtkApp& app, const WindowConfig& config, WebKitWebContext* context, WebKitWebView* related,
                GList* icons);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status show_without_focus() override;
  Status hide() override;
  bool is_visible() const override;
  bool has_been_shown() const override { return shown_; }
  Status set_focus() override;
  bool is_minimized() const override;
  Status minimize() override;
  Status unminimize() override;
  Result<PhysicalPosition> outer_position() const override;
  Status set_outer_position(PhysicalPosition position) override;
  Result<PhysicalSize> inner_size() const override;
  Status set_click_through(bool through) override;
  Status set_shape(std::optional<std::vector<RoundedRect>> shape) override;
  Result<std::optional<MonitorArea>> primary_monitor() const override;
  void close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  std::string current_url() const override {
    const char* uri = web_view_ ? webkit_web_view_get_uri(web_view_) : nullptr;
    return uri ? uri : "";
  }
  Status navigate(std::string_view page) override {
    if (!web_view_) return fail("navigate", "the window is closed");
    loaded_ = true;
    webkit_web_view_load_uri(web_view_, page_url(page).c_str());
    return {};
  }
  WindowGeometry geometry() const override;
  void apply_geometry(const WindowGeometry& geometry) override;
  void set_permission_handler(PermissionHandler handler) override { permission_ = std::move(handler); }
  void set_event_handler(WindowEventHandler handler) override { on_event_ = std::move(handler); }
  void open_devtools() override {
    if (web_view_) webkit_web_inspector_show(webkit_web_view_get_inspector(web_view_));
  }
  void evaluate(std::string_view script, std::function<void(Result<Json>)> done) override;
  void* native_handle() const override { return gtk_window(); }
  Status set_inner_size(LogicalSize size) override;
  Status set_position(LogicalPosition position) override;
  Status set_visible_on_all_workspaces(bool on) override;
  std::optional<std::uint64_t> x11_window_id() override;
  void set_backdrop(Backdrop backdrop) override;

  WebKitWebView* web_view() const { return web_view_; }
  GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
  void load_page() override {
    if (loaded_ || !web_view_) return;
    loaded_ = true;
    webkit_web_view_load_uri(web_view_, page_url(page_).c_str());
  }
  void deliver(std::string_view event, const Json& payload);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer self);
  static gboolean on_draw_backdrop(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  void fire(WindowEventKind kind);
  // Puts the window's bounding and input shapes on the X window: the page's
  // shape, click-through, and whether a compositing manager draws the
  // window's transparency (realized windows only).
  void apply_shapes();

  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
  // Whether a window of the current size with its frame's corner there
  // would lie on no monitor at all.
  bool off_every_monitor(PhysicalPosition position) const;
  // Maps the window without taking the focus, whatever it was built with.
  void map_without_focus();
  // The window manager has let go of the window (or was given time
  // enough): it continues off-screen without one.
  void finish_withdrawal();
  void cancel_withdrawal_wait();
  // Whether a window manager holds the window (ICCCM WM_STATE is set).
  bool has_wm_state() const;

  GtkApp& app_;
  std::string label_;
  std::string page_;
  bool focus_ = true;
  bool shown_ = false;
  bool loaded_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  // Cancelled from the start: handed to every event delivery, whose
  // completion value nobody reads (see deliver()).
  GObjectRef<GCancellable> result_unwanted_{cancelled_cancellable()};
  NavigationFilter navigation_filter_;
  PermissionHandler permission_;
  WindowEventHandler on_event_;
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  // The picture painted beneath the page (an RGB24 image surface in
  // physical pixels), and where on the desktop it belongs.
  cairo_surface_t* backdrop_ = nullptr;
  PhysicalRect backdrop_area_;

  // Placement off every monitor. `unmanaged_`: the window is
  // override-redirect, placed by the X server alone. `withdrawing_`: it was
  // hidden to leave the window manager, which has not confirmed yet (the
  // ICCCM says a client waits for that before it reuses the window);
  // `show_when_withdrawn_` is the visibility asked for meanwhile and
  // `withdraw_target_` where it goes.
  bool unmanaged_ = false;
  bool withdrawing_ = false;
  bool show_when_withdrawn_ = false;
  PhysicalPosition withdraw_target_;
  guint withdraw_timer_ = 0;
  // Where a shown window managed by the window manager was asked to go,
  // until the window manager says where it put it (its synthetic configure
  // notice, or the server showing the window there): in between the server
  // reports the window on its way (not yet moved, or reparented into a
  // frame that is not placed yet).
  std::optional<PhysicalPosition> requested_outer_;
  bool click_through_ = false;
  // What the page paints of the window (none: all of it), and whether the
  // window has a visual with alpha, which a compositing manager blends.
  std::optional<std::vector<RoundedRect>> shape_;
  bool alpha_visual_ = false;
  GdkScreen* screen_ = nullptr;  // not owned; the display's, for its compositing notices
};

// The main-thread queue. Shared with responders, which may outlive the
// application on another thread: posting then simply fails.
class MainQueue final : public MainThread {
 public:
  MainQueue() : owner_(std::this_thread::get_id()) {}

  Status post(MainTask task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (accepting_) {
        tasks_.push_back(std::move(task));
        if (!scheduled_) {
          scheduled_ = true;
          g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::weak_ptr<MainQueue>(self_),
                          [](gpointer p) { delete static_cast<std::weak_ptr<MainQueue>*>(p); });
        }
        return {};
      }
    }
    // A refused task is destroyed unrun when this returns, outside the lock.
    return fail("the application is exiting");
  }

  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  void set_owner() { owner_ = std::this_thread::get_id(); }
  void set_self(const std::shared_ptr<MainQueue>& self) { self_ = self; }

  // Stops taking tasks and destroys the queued ones unrun (main thread).
  void close() {
    std::deque<MainTask> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      accepting_ = false;
      left.swap(tasks_);
    }
    left.clear();
  }

 private:
  static gboolean drain(gpointer data) {
    auto queue = static_cast<std::weak_ptr<MainQueue>*>(data)->lock();
    if (!queue) return G_SOURCE_REMOVE;
    // One task per turn of the loop, so window events and page requests get
    // their turn between long runs of posted work.
    MainTask task;
    {
      std::lock_guard<std::mutex> lock(queue->mutex_);
      if (queue->tasks_.empty()) {
        queue->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue->tasks_.front());
      queue->tasks_.pop_front();
    }
    task();
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  std::deque<MainTask> tasks_;
  bool accepting_ = true;
  bool scheduled_ = false;
  std::thread::id owner_;
  std::weak_ptr<MainQueue> self_;
};

// A monitor in physical pixels: GDK counts in the desktop's scaled pixels.
MonitorArea area_of(GdkMonitor* monitor) {
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle bounds{}, work{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  auto physical = [s](const GdkRectangle& r) { return PhysicalRect{r.x * s, r.y * s, r.width * s, r.height * s}; };
  return MonitorArea{physical(bounds), physical(work), static_cast<double>(s)};
}

// The display's primary monitor, for the program and its windows alike: the
// RandR monitor marked primary, else the first (those GDK leaves out
// included); without RandR 1.5, GDK's monitors by the same rule.
Result<std::optional<MonitorArea>> primary_monitor_of(GdkDisplay* display) {
  if (display == nullptr) return fail("no display");
  if (auto randr = x11_monitors(display)) {
    auto index = primary_monitor_index(*randr, [](const X11Monitor& m) { return m.primary; });
    if (!index) return std::optional<MonitorArea>();
    const X11Monitor& m = (*randr)[*index];
    const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    const PhysicalRect bounds{m.x, m.y, m.width, m.height};
    // GDK knows the work area (_NET_WORKAREA less what lies beyond the
    // monitor) of the monitor at the same place.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      MonitorArea area = area_of(gdk_display_get_monitor(display, i));
      if (area.bounds == bounds) return std::optional<MonitorArea>(area);
    }
    return std::optional<MonitorArea>(MonitorArea{bounds, bounds, static_cast<double>(s)});
  }
  std::vector<GdkMonitor*> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(gdk_display_get_monitor(display, i));
  auto index = primary_monitor_index(monitors, [](GdkMonitor* m) { return gdk_monitor_is_primary(m) != FALSE; });
  if (!index) return std::optional<MonitorArea>();
  return std::optional<MonitorArea>(area_of(monitors[*index]));
}

class GtkApp final : public RunnableApp, public EventSink, public plugins::Host {
 public:
  GtkApp(AppBuilder::Parts parts, AppSettings settings)
      : settings_(std::move(settings)), invoke_(std::move(parts.invoke)), setup_(std::move(parts.setup)) {
    queue_ = std::make_shared<MainQueue>();
    queue_->set_self(queue_);
    for (auto& [type, value] : parts.state) state_[type] = std::move(value);
    services_ = std::move(parts.services);
    hooks_.plugin_gate = settings_.plugin_gate;
    hooks_.emit = [this](const std::optional<std::string>& target, std::string_view event, const Json& payload) {
      if (target) {
        emit_to(*target, event, payload);
      } else {
        emit(event, payload);
      }
      page_event_listeners_.deliver(event, payload);
    };
    hooks_.open_devtools = [this](std::string_view label) {
      if (Window* w = window(label)) w->open_devtools();
    };
    hooks_.invoke = invoke_;
    plugins_ = std::make_unique<plugins::Plugins>(*this);
    hooks_.plugin = [this](InvokeRequest request, InvokeResponder responder) {
      plugins_->handle(std::move(request), std::move(responder));
    };
    icons_ = icon_list(settings_.window_icons);
    // Dialogs and any window GTK makes on its own get the icon too.
    if (icons_ != nullptr) gtk_window_set_default_icon_list(icons_);
  }

  ~GtkApp() override {
    queue_->close();
    // The handler may own threads that still send events, post to the queue
    // or reach windows through this object (the command pools): it goes
    // first, and waits for them, while all of that still exists.
    hooks_ = IpcRouterHooks{};
    invoke_ = nullptr;
    // Dialogs still open go before the windows they stand over.
    plugins_.reset();
    windows_.clear();
    closed_.clear();
    if (context_ != nullptr) g_object_unref(context_);
    g_list_free_full(icons_, g_object_unref);
  }

  Status start_services() {
    for (auto& service : services_) {
      if (auto started = service->start(*this); !started) {
        return fail("service " + std::string(service->name()), started.error());
      }
    }
    return {};
  }

  // --- App -----------------------------------------------------------------
  Result<Window*> create_window(const WindowConfig& config) override {
    if (config.label.empty()) return fail("create window", "empty label");
    if (windows_.contains(config.label))
      return fail("create window " + config.label, "a window with this label exists");
    auto context = web_context();
    if (!context) return fail("create window " + config.label, context.error());
    auto window = std::make_unique<GtkWindowImpl>(*this, config, *context, related_view(), icons_);
    GtkWindowImpl* raw = window.get();
    windows_.emplace(config.label, std::move(window));
    for (auto& service : services_) service->window_created(*this, *raw);
    plugins_->window_created(*raw, raw->gtk_window(), raw->web_view());
    if (!config.defer_load) raw->load_page();
    if (config.visible) raw->show();
    return raw;
  }

  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& [label, w] : windows_) out.push_back(w.get());
    return out;
  }

  EventSink& events() override { return *this; }
  MainThread& main_thread() override { return *queue_; }

  void request_exit(int code) override {
    (void)queue_->post([this, code] { raise_exit(code); });
  }
  void request_exit_without_code() override {
    (void)queue_->post([this] { raise_exit(std::nullopt); });
  }

  Result<std::vector<MonitorArea>> monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail("no display");
    std::vector<MonitorArea> out;
    if (auto randr = x11_monitors(display)) {
      // The server counts in physical pixels; the desktop's scale is one
      // for the whole screen on X11.
      const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
      for (const X11Monitor& m : *randr) {
        const PhysicalRect bounds{m.x, m.y, m.width, m.height};
        out.push_back(MonitorArea{bounds, bounds, static_cast<double>(s)});
      }
      return out;
    }
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(area_of(gdk_display_get_monitor(display, i)));
    return out;
  }
  Result<std::optional<MonitorArea>> primary_monitor() override {
    return primary_monitor_of(gdk_display_get_default());
  }
  Result<PhysicalPosition> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    return PhysicalPosition{x * s, y * s};
  }

  const std::string& identifier() const override { return settings_.identifier; }
  Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(settings_.identifier); }
  Result<std::filesystem::path> app_config_dir() const override { return resolve_app_config_dir(settings_.identifier); }

  // --- EventSink -----------------------------------------------------------
  void emit(std::string_view event, const Json& payload) override {
    (void)queue_->post([this, event = std::string(event), payload] {
      for (auto& [label, w] : windows_) w->deliver(event, payload);
    });
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    (void)queue_->post([this, label = std::string(label), event = std::string(event), payload] {
      if (auto it = windows_.find(label); it != windows_.end()) it->second->deliver(event, payload);
    });
  }

  // --- RunnableApp ---------------------------------------------------------
  Result<int> run(RunEventHandler on_event) override {
    queue_->set_owner();
    on_event_ = std::move(on_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    // SIGTERM and SIGINT are an exit request without a code, like a user's
    // quit: the program gets to save its state and may refuse.
    guint term = g_unix_signal_add(SIGTERM, &GtkApp::on_signal, this);
    guint intr = g_unix_signal_add(SIGINT, &GtkApp::on_signal, this);
    (void)queue_->post([this] {
      if (setup_) {
        if (auto done = setup_(*this); !done) {
          setup_error_ = done.error();
          stop_loop();
          return;
        }
      }
      RunEvent ready{RunEventKind::ready, nullptr};
      if (on_event_) on_event_(*this, ready);
    });
    g_main_loop_run(loop_);
    g_source_remove(term);
    g_source_remove(intr);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (setup_error_) return fail(*setup_error_);
    return exit_code_;
  }

  // --- plugins::Host --------------------------------------------------------
  App& app() override { return *this; }
  const AppSettings& settings() const override { return settings_; }
  GtkWindow* gtk_window(std::string_view label) override;
  WebKitWebView* web_view(std::string_view label) override;
  void request_restart() override {
    (void)queue_->post([this] {
      restart_ = true;
      raise_exit(0);
      if (!exiting_) restart_ = false;  // refused: a later exit is a plain one
    });
  }
  bool restart_requested() const override { return restart_; }

  // --- backend -------------------------------------------------------------
  // The window's own events, for the plugin sets to pass to its page.
  void window_event(GtkWindowImpl& window, WindowEventKind kind);

  void window_destroyed(GtkWindowImpl* window) {
    if (plugins_) plugins_->window_destroyed(window->label());
    auto it = windows_.find(window->label());
    if (it == windows_.end() || it->second.get() != window) return;
    // The object is still on the call stack of its own signal; it is freed
    // once the loop is back.
    closed_.push_back(std::move(it->second));
    windows_.erase(it);
    (void)queue_->post([this] { closed_.clear(); });
    if (windows_.empty() && !exiting_) request_exit_without_code();
  }

  void window_closing(GtkWindowImpl& window) {
    for (auto& service : services_) service->window_closing(*this, window);
  }

  std::optional<std::string> label_of(WebKitWebView* web_view) const {
    for (const auto& [label, w] : windows_) {
      if (w->web_view() == web_view) return label;
    }
    return std::nullopt;
  }

 private:
  static gboolean on_signal(gpointer self) {
    std::cerr << "[shell] exit requested by a signal\n";
    static_cast<GtkApp*>(self)->request_exit_without_code();
    return G_SOURCE_CONTINUE;
  }

  void raise_exit(std::optional<int> code) {
    if (exiting_) return;
    ExitRequest request{code};
    RunEvent event{RunEventKind::exit_requested, &request};
    if (on_event_) on_event_(*this, event);
    if (request.prevented) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    RunEvent exit{RunEventKind::exit, nullptr};
    if (on_event_) on_event_(*this, exit);
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->stop(*this);
    stop_loop();
  }

  void stop_loop() {
    exiting_ = true;
    queue_->close();
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  // The web view a new one joins in its web process: the main window's, or
  // any other while the main window is being rebuilt. Each web process
  // costs tens of megabytes and its own start; the windows' pages are all
  // ours, on one origin, so one process serves them all.
  WebKitWebView* related_view() const {
    if (auto main = windows_.find("main"); main != windows_.end() && main->second->web_view() != nullptr)
      return main->second->web_view();
    for (const auto& [label, w] : windows_) {
      if (w->web_view() != nullptr) return w->web_view();
    }
    return nullptr;
  }

  // The one context of the application, made on the first call.
  Result<WebKitWebContext*> web_context() {
    if (context_ != nullptr) return context_;
    std::filesystem::path base;
    if (settings_.data_directory) {
      base = *settings_.data_directory / kWebViewDataFolder;
    } else {
      auto data = app_data_dir();
      if (!data) return fail("web view data directory", data.error());
      base = *data / kWebViewDataFolder;
    }
    std::string data_dir = base.string();
    std::string cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), &GtkApp::on_scheme_request, this,
                                           nullptr);
    // A secure context: pages may use the camera and the microphone.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          std::string(kPageScheme).c_str());
    context_ = context;
    return context;
  }

  static GList* icon_list(const std::vector<Icon>& icons) {
    GList* list = nullptr;
    for (const Icon& icon : icons) {
      const std::size_t row_bytes = static_cast<std::size_t>(icon.width) * 4;
      if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row_bytes * icon.height) continue;
      // The pixbuf keeps its own copy: the settings may go away first.
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                    static_cast<int>(icon.height), static_cast<int>(row_bytes));
      g_bytes_unref(bytes);
      if (pixbuf != nullptr) list = g_list_append(list, pixbuf);
    }
    return list;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkApp*>(self)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    NavigationTarget target = parse_navigation_target(webkit_uri_scheme_request_get_uri(request));
    if (target.host != kPageHost) return finish_request(request, text_response(404, "no such host"));
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!is_ipc_path(path)) {
      if (!settings_.assets) return finish_request(request, text_response(404, "no assets"));
      return finish_request(request, settings_.assets(path));
    }

    IpcHttpRequest ipc;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    ipc.method = method ? method : "GET";
    ipc.path = path;
    ipc.headers = read_headers(request);
    ipc.body = read_body(request);
    if (WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request)) {
      const char* uri = webkit_web_view_get_uri(web_view);
      ipc.page_url = uri ? uri : "";
      ipc.label = label_of(web_view);
    }
    auto read = read_ipc_request(ipc);
    if (auto* refused = std::get_if<SchemeResponse>(&read)) {
      if (refused->status == 403) {
        std::cerr << "[shell] " << std::string(refused->body.begin(), refused->body.end()) << " (" << ipc.page_url
                  << ")\n";
      }
      return finish_request(request, std::move(*refused));
    }

    // The answer may come from any thread; WebKit takes it on the main
    // thread only. When the application is gone by then, the request goes
    // with it.
    auto pending = std::make_shared<GObjectRef<WebKitURISchemeRequest>>(add_ref(request));
    std::weak_ptr<MainQueue> queue = queue_;
    InvokeResponder responder([queue, pending = std::move(pending)](InvokeAnswer answer) mutable {
      // The request moves on with the answer: the thread that answered keeps
      // no reference to it, so WebKit's object is let go of on the main
      // thread.
      auto finish = [pending = std::move(pending), answer = std::move(answer)]() mutable {
        finish_request(pending->get(), answer_response(std::move(answer)));
      };
      if (auto q = queue.lock()) {
        if (q->is_current()) return finish();
        (void)q->post(std::move(finish));
      }
    });
    route_ipc_request(hooks_, std::move(std::get<InvokeRequest>(read)), std::move(responder));
  }

  AppSettings settings_;
  InvokeHandler invoke_;
  SetupFn setup_;
  IpcRouterHooks hooks_;
  std::unique_ptr<plugins::Plugins> plugins_;
  bool restart_ = false;
  RunEventHandler on_event_;
  std::shared_ptr<MainQueue> queue_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::vector<std::unique_ptr<GtkWindowImpl>> closed_;
  WebKitWebContext* context_ = nullptr;  // owned; shared by every web view
  GList* icons_ = nullptr;               // owned GdkPixbufs of the window icon
  GMainLoop* loop_ = nullptr;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::optional<std::string> setup_error_;
};

// --- windows ----------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowConfig& config, WebKitWebContext* context, WebKitWebView* related,
                             GList* icons)
    : app_(app),
      label_(config.label),
      page_(config.page),
      focus_(config.focus),
      navigation_filter_(config.navigation_filter) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> scripts{bridge_script(label_)};
  const std::vector<std::string>& page_scripts = app.settings().page_scripts;
  scripts.insert(scripts.end(), page_scripts.begin(), page_scripts.end());
  scripts.insert(scripts.end(), config.init_scripts.begin(), config.init_scripts.end());
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // A related view takes its context from the view it is related to (the
  // same one; WebKit refuses both properties at once), and keeps its own
  // scripts and settings.
  web_view_ = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (app.settings().mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  if (const char* console = g_getenv("ZUVOR_WEBVIEW_CONSOLE"); console != nullptr && console[0] == '1') {
    // Developers' switch: page console lines on the program's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), label_.c_str());
  if (icons != nullptr) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  int width = static_cast<int>(config.inner_size.width);
  int height = static_cast<int>(config.inner_size.height);
  if (config.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), width, height);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  switch (config.placement) {
    case Placement::centered:
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
      break;
    case Placement::at:
      gtk_window_move(GTK_WINDOW(window_), static_cast<int>(config.position.x), static_cast<int>(config.position.y));
      break;
    case Placement::shell_default:
      break;
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), config.skip_taskbar);
  if (!config.focus) {
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(web_view_), FALSE);
  }
  // Without a compositing manager the X server ignores alpha and a
  // see-through window would show whatever its buffer held: such a window
  // stays opaque, with its page's own background.
  if (config.transparent && gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window_, visual);
      alpha_visual_ = true;
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
  // A shadow and the first-click and background-throttling settings have no
  // GTK 3 counterpart on X11: the window manager draws frames and shadows,
  // X11 delivers the first click, and WebKitGTK has no throttling switch.

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkWindowImpl::on_decide_policy), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(&GtkWindowImpl::on_permission), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWindowImpl::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWindowImpl::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowImpl::on_configure), this);
  // A window realized again is a new X window, without the shapes.
  g_signal_connect_after(window_, "realize", G_CALLBACK(&GtkWindowImpl::on_realize), this);
  // A window manager that frames the window copies its shapes to the
  // frame, but reads only the bounding one when it takes the window; it
  // learns the input shape from the server's notices, which it gets only
  // for changes from then on (openbox).
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkWindowImpl::on_map), this);
  // A compositing manager that starts or stops changes what the margins
  // show.
  screen_ = gtk_widget_get_screen(window_);
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(&GtkWindowImpl::on_composited_changed), this);
  // The window manager's WM_STATE tells when it has let go of the window.
  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(&GtkWindowImpl::on_property), this);
}

GtkWindowImpl::~GtkWindowImpl() {
  cancel_withdrawal_wait();
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_ != nullptr) g_signal_handlers_disconnect_by_data(web_view_, this);
    gtk_widget_destroy(window_);
  }
  if (backdrop_ != nullptr) cairo_surface_destroy(backdrop_);
}

void GtkWindowImpl::set_backdrop(Backdrop backdrop) {
  if (!window_ || !backdrop.rgba || backdrop.area.width <= 0 || backdrop.area.height <= 0) return;
  const int width = backdrop.area.width;
  const int height = backdrop.area.height;
  if (backdrop.rgba->size() < std::size_t(width) * std::size_t(height) * 4) return;
  // A picture of the same size is drawn into the surface the last one used
  // (a window kept for the next selection gets one of its display each
  // time): its memory is not new.
  const bool reuse = backdrop_ != nullptr && cairo_image_surface_get_width(backdrop_) == width &&
                     cairo_image_surface_get_height(backdrop_) == height;
  cairo_surface_t* surface = reuse ? backdrop_ : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    if (reuse) backdrop_ = nullptr;
    return;
  }
  // RGB24 pixels are 32-bit words 0x00RRGGBB in the machine's byte order.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* src = backdrop.rgba->data();
  for (int row = 0; row < height; ++row) {
    auto* dst = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * std::size_t(stride));
    for (int col = 0; col < width; ++col, src += 4) {
      dst[col] = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  // GTK draws in logical pixels; the picture's own are physical.
  cairo_surface_set_device_scale(surface, scale(), scale());
  const bool first = backdrop_ == nullptr;
  if (backdrop_ != nullptr && !reuse) cairo_surface_destroy(backdrop_);
  backdrop_ = surface;
  backdrop_area_ = backdrop.area;
  if (!first) {
    gtk_widget_queue_draw(window_);
    return;
  }
  // The window paints the picture itself, and the page's see-through parts
  // blend onto it inside the window's own drawing: no compositing manager
  // is needed for that. WebKit draws a see-through page only into a window
  // with an alpha channel; without a compositing manager the server ignores
  // that channel, which the opaque picture beneath makes harmless.
  if (!gtk_widget_get_realized(window_)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(web_view_, &clear);
  g_signal_connect(window_, "draw", G_CALLBACK(&GtkWindowImpl::on_draw_backdrop), this);
}

gboolean GtkWindowImpl::on_draw_backdrop(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->backdrop_ == nullptr) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(self->window_);
  int origin_x = 0;
  int origin_y = 0;
  if (gdk != nullptr) gdk_window_get_origin(gdk, &origin_x, &origin_y);
  const double s = self->scale();
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_surface(cr, self->backdrop_, self->backdrop_area_.x / s - origin_x,
                           self->backdrop_area_.y / s - origin_y);
  cairo_paint(cr);
  cairo_restore(cr);
  // The page is drawn over it next.
  return FALSE;
}

constexpr std::string_view kClosedWindow = "the window is closed";

// How long a window manager gets to let go of a window that is to go off
// screen before the window goes anyway: they answer in a few milliseconds,
// and a window manager that never answers must not keep the window on
// screen for long.
constexpr guint kWithdrawalWait_ms = 1000;

Status GtkWindowImpl::show() {
  if (!window_) return fail(std::string(kClosedWindow));
  shown_ = true;
  if (withdrawing_) {
    show_when_withdrawn_ = true;
    return {};
  }
  gtk_widget_show(window_);
  // An unmanaged window cannot be given the focus by the window manager.
  if (focus_ && !unmanaged_) gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkWindowImpl::show_without_focus() {
  if (!window_) return fail(std::string(kClosedWindow));
  shown_ = true;
  if (withdrawing_) {
    show_when_withdrawn_ = true;
    return {};
  }
  if (!gtk_widget_get_visible(window_)) map_without_focus();
  return {};
}

void GtkWindowImpl::map_without_focus() {
  // Read when the window maps, which gtk_widget_show does at once.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  gtk_widget_show(window_);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus_);
}

Status GtkWindowImpl::hide() {
  if (!window_) return fail(std::string(kClosedWindow));
  requested_outer_.reset();
  if (withdrawing_) {
    show_when_withdrawn_ = false;
    return {};
  }
  gtk_widget_hide(window_);
  // Sent now rather than when the loop next runs: a caller may wait for the
  // window to leave the screen before it goes on.
  gdk_display_flush(gtk_widget_get_display(window_));
  return {};
}

bool GtkWindowImpl::is_visible() const {
  if (window_ == nullptr) return false;
  if (withdrawing_) return show_when_withdrawn_;
  return gtk_widget_get_visible(window_);
}

Status GtkWindowImpl::set_focus() {
  if (!window_) return fail(std::string(kClosedWindow));
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

bool GtkWindowImpl::is_minimized() const {
  if (window_ == nullptr) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkWindowImpl::minimize() {
  if (!window_) return fail(std::string(kClosedWindow));
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Status GtkWindowImpl::unminimize() {
  if (!window_) return fail(std::string(kClosedWindow));
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() const {
  if (!window_) return fail(std::string(kClosedWindow));
  if (withdrawing_) return withdraw_target_;
  if (requested_outer_) return *requested_outer_;
  const int s = scale();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr || !gtk_widget_get_mapped(window_)) {
    // Not on screen: where the window will appear, as GTK keeps it.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return PhysicalPosition{x * s, y * s};
  }
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  PhysicalPosition client{x * s, y * s};
  if (unmanaged_) return client;
  // The window manager's frame around the client area: left, right, top
  // and bottom, in the server's (physical) pixels. Absent without a window
  // manager, and zero while it has not framed the window yet.
  GdkAtom type{};
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  constexpr gulong kFourCardinals_bytes = 16;
  if (gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, kFourCardinals_bytes, FALSE, &type, &format,
                       &length, &data)) {
    // Format-32 properties come as longs.
    if (format == 32 && static_cast<std::size_t>(length) >= 4 * sizeof(long)) {
      const auto* extents = reinterpret_cast<const long*>(data);
      client.x -= static_cast<int>(extents[0]);
      client.y -= static_cast<int>(extents[2]);
    }
    g_free(data);
  }
  return client;
}

bool GtkWindowImpl::off_every_monitor(PhysicalPosition position) const {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int s = scale();
  const long left = position.x, top = position.y;
  const long right = left + std::max(1, width * s), bottom = top + std::max(1, height * s);
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    const int ms = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const long mx = static_cast<long>(r.x) * ms, my = static_cast<long>(r.y) * ms;
    if (left < mx + static_cast<long>(r.width) * ms && right > mx && top < my + static_cast<long>(r.height) * ms &&
        bottom > my) {
      return false;
    }
  }
  return true;
}

Status GtkWindowImpl::set_outer_position(PhysicalPosition position) {
  if (!window_) return fail(std::string(kClosedWindow));
  const int s = scale();
  const int x = position.x / s, y = position.y / s;
  requested_outer_.reset();
  gtk_widget_realize(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);

  if (off_every_monitor(position)) {
    if (withdrawing_) {
      withdraw_target_ = position;
      return {};
    }
    if (unmanaged_) {
      gtk_window_move(GTK_WINDOW(window_), x, y);
      gdk_window_move(gdk, x, y);
      return {};
    }
    // Hidden first: the window manager lets go of it, and it reappears only
    // where it is going.
    const bool mapped = gtk_widget_get_mapped(window_);
    if (mapped) gtk_widget_hide(window_);
    withdrawing_ = true;
    show_when_withdrawn_ = mapped;
    withdraw_target_ = position;
    if (!has_wm_state()) {
      // No window manager holds the window (none runs, or it has let go
      // of it already).
      finish_withdrawal();
      return {};
    }
    withdraw_timer_ = g_timeout_add(
        kWithdrawalWait_ms,
        [](gpointer self) -> gboolean {
          auto* window = static_cast<GtkWindowImpl*>(self);
          window->withdraw_timer_ = 0;
          window->finish_withdrawal();
          return G_SOURCE_REMOVE;
        },
        this);
    return {};
  }

  if (withdrawing_) {
    // Back on a monitor before the window manager let go: it keeps the
    // window, which simply moves there.
    const bool show_again = show_when_withdrawn_;
    cancel_withdrawal_wait();
    withdrawing_ = false;
    gtk_window_move(GTK_WINDOW(window_), x, y);
    if (show_again) {
      map_without_focus();
      requested_outer_ = position;
    }
    return {};
  }
  if (unmanaged_) {
    // Nothing but the X server knows the window: unmapping and mapping it
    // takes effect at once. Mapped at its place, the window manager frames
    // it there (north-west gravity puts the frame's corner where the window
    // was).
    const bool mapped = gtk_widget_get_mapped(window_);
    if (mapped) gtk_widget_hide(window_);
    gdk_window_set_override_redirect(gdk, FALSE);
    unmanaged_ = false;
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gdk_window_move(gdk, x, y);
    if (mapped) {
      map_without_focus();
      requested_outer_ = position;
    }
    return {};
  }
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (gtk_widget_get_mapped(window_)) requested_outer_ = position;
  return {};
}

bool GtkWindowImpl::has_wm_state() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return false;
  GdkAtom type{};
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Its state and icon window: two 32-bit values.
  constexpr gulong kWmState_bytes = 8;
  if (!gdk_property_get(gdk, gdk_atom_intern_static_string("WM_STATE"), GDK_NONE, 0, kWmState_bytes, FALSE, &type,
                        &format, &length, &data)) {
    return false;
  }
  g_free(data);
  return length > 0;
}

void GtkWindowImpl::finish_withdrawal() {
  if (!withdrawing_ || window_ == nullptr) return;
  cancel_withdrawal_wait();
  withdrawing_ = false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const int s = scale();
  gdk_window_set_override_redirect(gdk, TRUE);
  unmanaged_ = true;
  gtk_window_move(GTK_WINDOW(window_), withdraw_target_.x / s, withdraw_target_.y / s);
  gdk_window_move(gdk, withdraw_target_.x / s, withdraw_target_.y / s);
  if (show_when_withdrawn_) map_without_focus();
}

void GtkWindowImpl::cancel_withdrawal_wait() {
  if (withdraw_timer_ != 0) g_source_remove(withdraw_timer_);
  withdraw_timer_ = 0;
}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
  if (!window_) return fail(std::string(kClosedWindow));
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int s = scale();
  return PhysicalSize{width * s, height * s};
}

Status GtkWindowImpl::set_click_through(bool through) {
  if (!window_) return fail(std::string(kClosedWindow));
  if (through == click_through_) return {};
  click_through_ = through;
  gtk_widget_realize(window_);
  apply_shapes();
  return {};
}

Status GtkWindowImpl::set_shape(std::optional<std::vector<RoundedRect>> shape) {
  if (!window_) return fail(std::string(kClosedWindow));
  if (shape == shape_) return {};
  shape_ = std::move(shape);
  gtk_widget_realize(window_);
  apply_shapes();
  return {};
}

void GtkWindowImpl::apply_shapes() {
  if (window_ == nullptr || !gtk_widget_get_realized(window_)) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  std::optional<std::vector<ShapeRect>> rows;
  if (shape_) {
    // Rows are made only as far as the screen reaches: the window never
    // shows beyond it, and a shape of any size costs no more than that.
    const int s = scale();
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window_));
    rows = shape_rows(*shape_, s, gdk_window_get_width(root) * s, gdk_window_get_height(root) * s);
  }
  // The server shows a window with alpha as it is only while a compositing
  // manager blends it; then the page's transparent margins are see-through
  // already, its soft edges and shadows included, and only the clicks need
  // the shape.
  const bool blended = alpha_visual_ && gdk_screen_is_composited(gtk_widget_get_screen(window_));
  (void)x11_set_shape(gdk, X11ShapeKind::bounding, rows && !blended ? &*rows : nullptr);
  static const std::vector<ShapeRect> kNowhere;
  (void)x11_set_shape(gdk, X11ShapeKind::input, click_through_ ? &kNowhere : (rows ? &*rows : nullptr));
}

Result<std::optional<MonitorArea>> GtkWindowImpl::primary_monitor() const {
  if (!window_) return fail(std::string(kClosedWindow));
  return primary_monitor_of(gtk_widget_get_display(window_));
}

Status GtkWindowImpl::set_inner_size(LogicalSize size) {
  if (!window_) return fail(std::string(kClosedWindow));
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  if (gtk_window_get_resizable(GTK_WINDOW(window_))) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  } else {
    // A window the user cannot resize takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), width, height);
  }
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  return {};
}

Status GtkWindowImpl::set_position(LogicalPosition position) {
  if (!window_) return fail(std::string(kClosedWindow));
  const int s = scale();
  return set_outer_position(
      PhysicalPosition{static_cast<int>(std::lround(position.x * s)), static_cast<int>(std::lround(position.y * s))});
}

Status GtkWindowImpl::set_visible_on_all_workspaces(bool on) {
  if (!window_) return fail(std::string(kClosedWindow));
  if (on) {
    gtk_window_stick(GTK_WINDOW(window_));
  } else {
    gtk_window_unstick(GTK_WINDOW(window_));
  }
  return {};
}

std::optional<std::uint64_t> GtkWindowImpl::x11_window_id() {
  if (!window_) return std::nullopt;
  gtk_widget_realize(window_);
  return shell::x11_window_id(gtk_widget_get_window(window_));
}

WindowGeometry GtkWindowImpl::geometry() const {
  WindowGeometry g;
  if (!window_) return g;
  if (auto outer = outer_position()) {
    g.x = outer->x / scale();
    g.y = outer->y / scale();
  }
  gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
  g.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
  g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  GdkWindow* gdk = gtk_widget_get_window(window_);
  g.fullscreen = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return g;
}

void GtkWindowImpl::apply_geometry(const WindowGeometry& g) {
  if (!window_) return;
  if (g.width > 0 && g.height > 0) {
    if (gtk_window_get_resizable(GTK_WINDOW(window_))) {
      gtk_window_set_default_size(GTK_WINDOW(window_), g.width, g.height);
      gtk_window_resize(GTK_WINDOW(window_), g.width, g.height);
    }
  }
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), g.x, g.y);
  gtk_window_set_decorated(GTK_WINDOW(window_), g.decorated);
  if (g.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (g.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
}

void GtkWindowImpl::evaluate(std::string_view script, std::function<void(Result<Json>)> done) {
  if (!web_view_) return done(fail("evaluate", "the window is closed"));
  auto* callback = new std::function<void(Result<Json>)>(std::move(done));
  std::string body(script);
  // The text is the body of an async function: it may await, and a promise
  // it returns is awaited before its value is taken.
  webkit_web_view_call_async_javascript_function(
      web_view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<Json>)>> done(static_cast<std::function<void(Result<Json>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          return (*done)(fail("evaluate", text));
        }
        Result<Json> answer = Json();
        if (!jsc_value_is_undefined(value)) {
          char* json = jsc_value_to_json(value, 0);
          if (json == nullptr) {
            answer = fail("evaluate", "the value has no JSON form");
          } else {
            answer = parse_json(json);
            g_free(json);
          }
        }
        g_object_unref(value);
        (*done)(std::move(answer));
      },
      callback);
}

void GtkWindowImpl::deliver(std::string_view event, const Json& payload) {
  // Events carry application data: pages of any other origin get none.
  if (!web_view_ || !is_own_page(current_url())) return;
  std::string script = delivery_script(event, payload);
  // WebKit sends the script at once and looks at the cancellable only when
  // the completion value comes back, before it would turn that value into a
  // JavaScript value of this process. Without it, WebKit starts a
  // JavaScript engine in this process for nothing but the deliveries'
  // undefined results (2-3 MB of the idle program's memory). The live
  // tests' event cases would fail if a later WebKit stopped sending it.
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      result_unwanted_.get(), nullptr, nullptr);
}

GtkWindow* GtkApp::gtk_window(std::string_view label) {
  auto* w = static_cast<GtkWindowImpl*>(window(label));
  return w != nullptr ? w->gtk_window() : nullptr;
}

WebKitWebView* GtkApp::web_view(std::string_view label) {
  auto* w = static_cast<GtkWindowImpl*>(window(label));
  return w != nullptr ? w->web_view() : nullptr;
}

void GtkApp::window_event(GtkWindowImpl& window, WindowEventKind kind) {
  if (plugins_) plugins_->window_event(window, kind);
}

void GtkWindowImpl::fire(WindowEventKind kind) {
  app_.window_event(*this, kind);
  if (!on_event_) return;
  WindowEvent event{kind};
  on_event_(*this, event);
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->navigation_filter_) return FALSE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->navigation_filter_(parse_navigation_target(uri ? uri : ""))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWindowImpl::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->permission_) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view page_url = uri != nullptr ? uri : "";
  std::vector<PermissionKind> kinds;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::camera);
    if (kinds.empty()) kinds.push_back(PermissionKind::other);  // display capture
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    kinds.push_back(PermissionKind::device_info);
  } else {
    kinds.push_back(PermissionKind::other);
  }
  // One request may ask for several kinds: it is granted only when each is.
  PermissionDecision decision = PermissionDecision::allow;
  for (PermissionKind kind : kinds) {
    PermissionDecision one = self->permission_(kind, page_url);
    if (one == PermissionDecision::deny) {
      decision = PermissionDecision::deny;
      break;
    }
    if (one == PermissionDecision::platform_default) decision = PermissionDecision::platform_default;
  }
  switch (decision) {
    case PermissionDecision::allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionDecision::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionDecision::platform_default:
      return FALSE;
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->app_.window_event(*self, WindowEventKind::close_requested);
  WindowEvent event{WindowEventKind::close_requested};
  if (self->on_event_) self->on_event_(*self, event);
  if (event.prevent_close) return TRUE;
  self->app_.window_closing(*self);
  return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->cancel_withdrawal_wait();
  self->withdrawing_ = false;
  if (self->screen_ != nullptr) g_signal_handlers_disconnect_by_data(self->screen_, self);
  self->screen_ = nullptr;
  self->fire(WindowEventKind::destroyed);
  self->window_ = nullptr;
  self->web_view_ = nullptr;
  self->app_.window_destroyed(self);
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->fire(WindowEventKind::focused);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->fire(WindowEventKind::unfocused);
  return FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const GdkEventConfigure& c = event->configure;
  bool moved = c.x != self->last_x_ || c.y != self->last_y_;
  bool resized = c.width != self->last_w_ || c.height != self->last_h_;
  self->last_x_ = c.x;
  self->last_y_ = c.y;
  self->last_w_ = c.width;
  self->last_h_ = c.height;
  // Once the window manager has placed the window, the server says where
  // it is.
  if (self->requested_outer_) {
    const std::optional<PhysicalPosition> asked = std::exchange(self->requested_outer_, std::nullopt);
    if (!c.send_event && self->outer_position() != Result<PhysicalPosition>(*asked)) self->requested_outer_ = asked;
  }
  // The X server keeps a moved window's pixels: the backdrop must be drawn
  // again for its new place.
  if (moved && self->backdrop_ != nullptr) gtk_widget_queue_draw(self->window_);
  if (moved) self->fire(WindowEventKind::moved);
  if (resized) self->fire(WindowEventKind::resized);
  return FALSE;
}

gboolean GtkWindowImpl::on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The window manager deletes WM_STATE (or sets it to withdrawn) once it
  // has let go of a window; either way it is done with it.
  if (self->withdrawing_ && event->atom == gdk_atom_intern_static_string("WM_STATE")) self->finish_withdrawal();
  return FALSE;
}

void GtkWindowImpl::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->shape_ || self->click_through_) self->apply_shapes();
}

gboolean GtkWindowImpl::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->shape_ || self->click_through_) self->apply_shapes();
  return FALSE;
}

void GtkWindowImpl::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->shape_) self->apply_shapes();
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowImpl*>(data)->fire(WindowEventKind::page_loaded);
}

Status init_gtk() {
  // Without this GTK starts accessibility daemons that outlive the program.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("start GTK", "cannot open the display");
  return {};
}

}  // namespace

Result<std::unique_ptr<RunnableApp>> AppBuilder::build(AppSettings settings) {
  if (auto gtk = init_gtk(); !gtk) return fail(gtk.error());
  auto app = std::make_unique<GtkApp>(std::move(parts_), std::move(settings));
  if (auto started = app->start_services(); !started) return fail(started.error());
  return std::unique_ptr<RunnableApp>(std::move(app));
}

Status show_error_box(std::string_view caption, std::string_view text) {
  if (auto gtk = init_gtk(); !gtk) return gtk;
  std::string body(text);
  std::string title(caption);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return {};
}

}  // namespace zuvor::shell
