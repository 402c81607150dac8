// The shell's plugin commands on GTK: what a page reaches as
// "plugin:<set>|<command>" once the capability check has let the call
// through, and the window events the shell sends to a window's own page.
//
// Sets: app, event, path, process, deep-link, opener, clipboard-manager,
// notification, dialog, autostart, image, resources, window, webview,
// updater (over the application's shell::Updater, platform/shell/updater.h). A
// granted command that this platform cannot carry out answers
// "plugin:<set>|<command>: not supported on this platform"; a set the shell
// does not have answers "Command <name> not found".
//
// Events a window's page hears about its own window (payloads in physical
// pixels, positions relative to the web view for drags):
//   zuvor:window:focus-changed   {focused}
//   zuvor:window:moved           {x, y}
//   zuvor:window:resized         {width, height}
//   zuvor:window:close-requested null
//   zuvor:window:drag-enter      {paths, position: {x, y}}
//   zuvor:window:drag-over       {position: {x, y}}
//   zuvor:window:drag-drop       {paths, position: {x, y}}
//   zuvor:window:drag-leave      null
// and the progress of an update download it asked for:
//   zuvor:updater:progress       {onEvent, message}
//
// Main thread only. Work that waits (D-Bus calls, dialogs, clipboard reads)
// runs on the main loop without blocking it and answers when it is done.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "platform/shell/invoke.h"
#include "platform/shell/shell.h"

namespace zuvor::shell::plugins {

inline constexpr std::string_view kFocusChangedEvent = "zuvor:window:focus-changed";
inline constexpr std::string_view kMovedEvent = "zuvor:window:moved";
inline constexpr std::string_view kResizedEvent = "zuvor:window:resized";
inline constexpr std::string_view kCloseRequestedEvent = "zuvor:window:close-requested";
inline constexpr std::string_view kDragEnterEvent = "zuvor:window:drag-enter";
inline constexpr std::string_view kDragOverEvent = "zuvor:window:drag-over";
inline constexpr std::string_view kDragDropEvent = "zuvor:window:drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "zuvor:window:drag-leave";
inline constexpr std::string_view kUpdaterProgressEvent = "zuvor:updater:progress";

// What the plugin sets need of the GTK backend beyond the App interface.
class Host {
 public:
  virtual ~Host() = default;
  virtual App& app() = 0;
  virtual const AppSettings& settings() const = 0;
  // The window's GTK toplevel and web view; null when there is no such open
  // window.
  virtual GtkWindow* gtk_window(std::string_view label) = 0;
  virtual WebKitWebView* web_view(std::string_view label) = 0;
  // An exit request with code 0 that, when it goes ahead, makes the program
  // start again once everything is released (RunnableApp::restart_requested).
  virtual void request_restart() = 0;
};

struct State;

// Whether the shell answers the commands of this set ("notification").
bool carries_set(std::string_view set);

class Plugins {
 public:
  explicit Plugins(Host& host);
  ~Plugins();
  Plugins(const Plugins&) = delete;
  Plugins& operator=(const Plugins&) = delete;

  // Answers the request exactly once (now or later).
  void handle(InvokeRequest request, InvokeResponder responder);
  // A window was built: its drops and events are watched from now on.
  void window_created(Window& window, GtkWindow* toplevel, WebKitWebView* web_view);
  // The backend's window events, forwarded to the window's page.
  void window_event(Window& window, WindowEventKind kind);
  // The window is gone: its resources and listeners go with it.
  void window_destroyed(std::string_view label);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zuvor::shell::plugins
