// The desktop web-view shell: windows with web views that show our pages,
// the page scheme and its IPC channel, events to pages, managed state,
// services started in order, work posted to the main thread and the run loop
// with its Ready and exit-request events.
//
// The system's code sees only this interface; the Linux backend (GTK 3 and
// WebKitGTK 4.1) lives in gtk_shell.cpp. Everything that touches a window or
// a web view runs on the main thread, the thread that called run(). Methods
// that may be called from any thread say so.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/shell/app_events.h"
#include "platform/shell/invoke.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/navigation.h"
#include "platform/shell/scheme.h"
#include "platform/shell/window_shape.h"
#include "support/result.h"

namespace zuvor::shell {

// The scheme and host our pages are served under: zuvor://localhost/...
inline constexpr std::string_view kPageScheme = "zuvor";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "zuvor://localhost";
// The folder inside a window's data directory in which the web view keeps
// cookies, local storage and caches.
inline constexpr std::string_view kWebViewDataFolder = "webkit";

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

enum class Placement {
  shell_default,  // wherever the window manager puts it
  centered,       // centred on the screen
  at,             // at `position`
};

// What a page asks to use.
enum class PermissionKind { microphone, camera, device_info, other };

enum class PermissionDecision {
  allow,
  deny,
  platform_default,  // left to the web view's own handling
};

// `page_url` is the address of the page that asks, as the web view has it.
using PermissionHandler = std::function<PermissionDecision(PermissionKind, std::string_view page_url)>;

// Returns true to let a navigation of the window's page go ahead.
using NavigationFilter = std::function<bool(const NavigationTarget&)>;

struct WindowConfig {
  std::string label;
  // A page of our scheme ("index.html#/camera-overlay"), or a whole URL
  // ("http://localhost:1420/") when it has a scheme.
  std::string page = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  Placement placement = Placement::shell_default;
  LogicalPosition position;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;  // window and page background
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<bool> shadow;  // unset: the shell's default
  bool focus = true;           // takes the focus when shown, window and page
  // Only matters on platforms that swallow the first click on an inactive
  // window; X11 delivers it anyway.
  bool accept_first_mouse = false;
  std::optional<bool> background_throttling;  // unset: the shell's default
  // Run at document start in every document of the window, after the
  // shell's own bridge script and before any page script.
  std::vector<std::string> init_scripts;
  NavigationFilter navigation_filter;  // none: every navigation goes ahead
  // The page is loaded only when load_page() is called, so that a window
  // built early does not compete with the first page the user waits for.
  bool defer_load = false;
};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;
};

// Pixels of the display itself. A desktop scale of 2 draws every logical
// pixel as two physical ones across; positions and sizes in physical pixels
// mean the same on every scale, and the X server counts in them.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

// A monitor in the desktop's physical pixels: the whole of it, and its work
// area (what is left when the panels and docks the desktop keeps for itself
// are taken away).
struct MonitorArea {
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1;
};

// A picture of the desktop painted beneath a window's page wherever the page
// is transparent, in its place on the screen: `area` is where the pixels
// were, in physical desktop pixels, and `rgba` holds area.width ×
// area.height pixels, R, G, B, A rows without gaps (alpha ignored).
struct Backdrop {
  PhysicalRect area;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
};

enum class WindowEventKind {
  close_requested,
  destroyed,
  focused,
  unfocused,
  moved,
  resized,
  page_loaded,  // the web view finished loading its page
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::moved;
  // close_requested only: set to keep the window.
  bool prevent_close = false;
};

class Window;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// A window with one web view of the same label. Main thread only.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // Puts the window on screen; a window built with `focus` takes the focus
  // as it appears. Fails only for a window that is closed ("the window is
  // closed"), as every call below that answers a Status.
  virtual Status show() = 0;
  // The same without taking the focus from whichever window has it.
  virtual Status show_without_focus() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() const = 0;
  // Whether the window has been on screen at all in this run.
  virtual bool has_been_shown() const = 0;
  // Raises the window and gives it the focus.
  virtual Status set_focus() = 0;
  virtual bool is_minimized() const = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  // Where the top-left corner of the window's frame (the window manager's
  // decorations included) is, in physical desktop pixels. Right after
  // set_outer_position, the position asked for, until the window manager
  // has placed the window.
  virtual Result<PhysicalPosition> outer_position() const = 0;
  // Puts the top-left corner of the frame there. Window managers keep the
  // windows they manage at least partly on screen, so a position at which
  // the window would lie on no monitor takes the window out of the window
  // manager's hands (override-redirect) until it is put on a monitor again:
  // meanwhile it has no frame and no taskbar entry, and the desktop cannot
  // focus it. A shown window leaves and rejoins the window manager hidden
  // for a moment; it is never seen on its way.
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  // The size of the window without its frame (the web view's).
  virtual Result<PhysicalSize> inner_size() const = 0;
  // With true, clicks and the pointer pass through the window to whatever
  // lies behind it (the window's input region is empty); false gives the
  // window its mouse input back.
  virtual Status set_click_through(bool through) = 0;
  // For a page that paints only part of its window (a panel in a
  // transparent margin): the window shows and takes clicks only in these
  // rounded rectangles of its content, and what lies behind shows and gets
  // the clicks everywhere else. Where a compositing manager draws the
  // window with its page's transparency, only the clicks are limited. The
  // shape follows the window's size; nothing gives the whole window back.
  // Click-through, while on, still lets every click pass.
  virtual Status set_shape(std::optional<std::vector<RoundedRect>> shape) = 0;
  // The primary monitor of the window's display, the first monitor when
  // none is marked primary; nothing when the display lists no monitor.
  virtual Result<std::optional<MonitorArea>> primary_monitor() const = 0;
  virtual void close() = 0;
  // The address the web view shows now.
  virtual std::string current_url() const = 0;
  virtual Status navigate(std::string_view page) = 0;
  // Loads the configured page once (windows built with defer_load); later
  // calls do nothing.
  virtual void load_page() = 0;
  virtual WindowGeometry geometry() const = 0;
  virtual void apply_geometry(const WindowGeometry& geometry) = 0;
  virtual void set_permission_handler(PermissionHandler handler) = 0;
  virtual void set_event_handler(WindowEventHandler handler) = 0;
  virtual void open_devtools() = 0;
  // Capture windows: the logical inner size and top-left corner (logical
  // pixels are the desktop's, physical divided by its scale), the
  // visible-on-all-workspaces switch, and the X11 window id once the
  // window has one (for the capture exclusion list).
  virtual Status set_inner_size(LogicalSize size) = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_visible_on_all_workspaces(bool on) = 0;
  virtual std::optional<std::uint64_t> x11_window_id() = 0;
  // Paints `backdrop` beneath the page from now on, where the window lies
  // over it (black elsewhere), with or without a compositing manager: the
  // page shows through its transparent parts onto it. Before the first show.
  virtual void set_backdrop(Backdrop backdrop) { (void)backdrop; }
  // Runs a script in the page as the body of an async function (it may
  // await; a returned promise is awaited). The answer is the value as JSON
  // (undefined as null), or the script's exception text.
  virtual void evaluate(std::string_view script, std::function<void(Result<Json>)> done) = 0;
  // The backend's own window (a GtkWindow* on GTK), for platform dialogs
  // that need an owner; null when there is none (a closed window, a test's).
  virtual void* native_handle() const { return nullptr; }
};

// The exit request of the run loop.
struct ExitRequest {
  // Absent when the shell raises the request itself (a signal, the last
  // window closed); the code the program asked for otherwise.
  std::optional<int> code;
  bool prevented = false;
  void prevent() { prevented = true; }
};

enum class RunEventKind { ready, exit_requested, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  ExitRequest* exit_request = nullptr;  // exit_requested only
};

class App;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using SetupFn = std::function<Status(App&)>;

// The answer to a request of our page scheme that is not an IPC call.
using AssetServer = std::function<SchemeResponse(std::string_view path)>;
// Refusal text for a plugin command of a window, nothing when allowed
// ("Command plugin:window|hide not allowed by ACL").
using PluginCommandGate = std::function<std::optional<std::string>(std::string_view label, std::string_view command)>;

// A service of the shell (single instance, deep links, window state...),
// started in the order added, before the set-up runs.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual Status start(App& app) = 0;
  // Called on the main thread once the loop has decided to exit.
  virtual void stop(App&) {}
  // Called for every window right after it is built, and when it is about
  // to close (main thread).
  virtual void window_created(App&, Window&) {}
  virtual void window_closing(App&, Window&) {}
};

// The running application. Main thread only unless a method says otherwise.
class App {
 public:
  virtual ~App() = default;

  virtual Result<Window*> create_window(const WindowConfig& config) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // Any thread. Events to the pages.
  virtual EventSink& events() = 0;
  // Any thread. Native listeners of the events pages send.
  AppEventListeners& page_event_listeners() { return page_event_listeners_; }
  // Any thread. Posting work to the main thread.
  virtual MainThread& main_thread() = 0;
  // Any thread. Asks the loop to exit with this code; the run-event handler
  // may refuse.
  virtual void request_exit(int code) = 0;
  // Any thread. The same road without a code (a signal, a user's quit).
  virtual void request_exit_without_code() = 0;
  // Any thread. An exit request with code 0 that, when it goes ahead, starts
  // the program again once everything is released (an installed update).
  virtual void request_restart() { request_exit(0); }

  // The monitors of the display in physical pixels, in the display's order;
  // the primary (nothing when none is marked); the pointer's position.
  virtual Result<std::vector<MonitorArea>> monitors() = 0;
  virtual Result<std::optional<MonitorArea>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;

  virtual const std::string& identifier() const = 0;
  // The per-user data and config folders of the program (not created).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> app_config_dir() const = 0;

  // Managed state: one object per type, alive as long as the application.
  // Registered on the main thread before the first page call (at build or
  // in the set-up); looked up from any thread afterwards.
  template <class T>
  T* state() {
    return static_cast<T*>(state_of(std::type_index(typeid(T))));
  }
  void* state_of(std::type_index type) {
    auto found = state_.find(type);
    return found == state_.end() ? nullptr : found->second.get();
  }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::move(value);
  }

  template <class T>
  T* service() {
    for (auto& s : services_) {
      if (auto* typed = dynamic_cast<T*>(s.get())) return typed;
    }
    return nullptr;
  }

 protected:
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<std::unique_ptr<Service>> services_;
  AppEventListeners page_event_listeners_;
};

// An image in rows of RGBA bytes, top row first.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppSettings {
  std::string identifier;  // names the per-user folders
  AssetServer assets;
  PluginCommandGate plugin_gate;
  // Where the web views keep cookies, local storage and caches (in its
  // kWebViewDataFolder). Every window of the application shares this one
  // browsing context, so pages of different windows see the same storage.
  // None: the application's data folder.
  std::optional<std::filesystem::path> data_directory;
  // The program's icon in the sizes it is drawn in, for every window (the
  // window manager picks the size it shows). Empty: the system's default.
  std::vector<Icon> window_icons;
  // What the app set answers: the program's name ("Zuvor", also the sender
  // of its notifications and the name of its start-at-login entry) and
  // version ("0.0.697").
  std::string name;
  std::string version;
  // The opener's scope: the refusal text for a URL that open_url must not
  // open ("Not allowed to open url …"), nothing when it may. None: every
  // URL is refused.
  std::function<std::optional<std::string>(std::string_view url)> open_url_gate;
  // The schemes of the program's own links ("zuvor"): a start argument that
  // is a URL of one of them is what deep-link|get_current answers.
  std::vector<std::string> deep_link_schemes;
  // The program's arguments after its name. None: the process's own.
  std::optional<std::vector<std::string>> arguments;
  // Run at document start in every document of every window, after the
  // bridge script and before the window's own init_scripts.
  std::vector<std::string> page_scripts;
  // The web views' cameras and microphones are the web engine's mock
  // devices (a generated picture and tone), for a self-test on a machine
  // without a camera; never for a user's session.
  bool mock_capture_devices = false;
};

class RunnableApp;

// Builds the application. build() starts GTK and the services.
class AppBuilder {
 public:
  struct Parts {
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state;
    std::vector<std::unique_ptr<Service>> services;
    InvokeHandler invoke;
    SetupFn setup;
  };

  AppBuilder() = default;

  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    parts_.state.emplace_back(std::type_index(typeid(T)), std::move(value));
    return *this;
  }
  AppBuilder& service(std::unique_ptr<Service> service) {
    parts_.services.push_back(std::move(service));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler) {
    parts_.invoke = std::move(handler);
    return *this;
  }
  AppBuilder& setup(SetupFn setup) {
    parts_.setup = std::move(setup);
    return *this;
  }

  const std::vector<std::unique_ptr<Service>>& services() const { return parts_.services; }

  // The application, or the first service's start error
  // ("service window-state: ..."). Call once, on the thread that will run
  // the loop.
  Result<std::unique_ptr<RunnableApp>> build(AppSettings settings);

 private:
  Parts parts_;
};

// Destroying the application releases its invoke handler first, while its
// windows, its main-thread queue and its event sink still exist (the queue no
// longer runs tasks and refuses new ones): a handler that owns worker threads
// which use the application (the command dispatcher and its pools) joins
// them there, and they never touch what is gone.
class RunnableApp : public App {
 public:
  // Runs the loop on the calling thread, which becomes the main thread:
  // runs the set-up, reports Ready, and returns the exit code once an exit
  // request passed. A set-up error ends the loop at once and is returned.
  virtual Result<int> run(RunEventHandler on_event) = 0;
  // After run(): whether the loop ended for a restart that a page asked for
  // (plugin:process|restart). The caller releases the application and
  // everything else a new instance needs, then calls restart_program().
  virtual bool restart_requested() const = 0;
};

// Starts the program again in this process, from the file it was started
// from (support/program_file.h: after an installed update, the new
// program), with the arguments it was started with: returns only when that
// fails.
Status restart_program();

// Chooses how the pages are painted on this machine, before anything of the
// web views exists. Call it first thing in the process, before a second
// thread starts: the Linux backend sets the environment the web processes
// inherit.
void choose_page_painting();

// A blocking message box with an error icon and one OK button, without an
// owner window. Starts GTK when needed; fails without a display.
Status show_error_box(std::string_view caption, std::string_view text);

}  // namespace zuvor::shell
