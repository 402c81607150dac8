// What the plugin sets share: the backend, the image resources, the event
// listeners, the drags under way and the work still waiting. Internal to
// the plugin sets.
//
// Work that answers later (a D-Bus reply, a dialog's response, a clipboard
// read) holds the state weakly: when the application is gone first, the
// work answers nothing further and touches nothing of it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/autostart.h"
#include "platform/shell/plugins/images.h"
#include "platform/shell/plugins/plugin_call.h"
#include "platform/shell/plugins/plugins.h"

namespace zuvor::shell::plugins {

// The drag of files from another program over a window's web view.
struct DropState {
  GdkDragContext* context = nullptr;  // referenced while the drag lasts
  bool data_known = false;            // its URIs arrived
  bool announced = false;             // its enter event went out
  bool drop_waiting = false;          // dropped before its URIs arrived
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
  guint32 motion_time = 0;  // of the motion the source waits to hear about
  guint32 drop_time = 0;
  guint pending_leave = 0;  // idle source of a leave that a drop may cancel
};

// Ends the drag (its leave too) without telling the page.
void forget_drag(DropState& drop);

struct State {
  explicit State(Host& h);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Host& host;
  ImageResources images;
  // Cancels the D-Bus calls still waiting when the application goes.
  GCancellable* cancellable = nullptr;
  // plugin:event|listen registrations, by window label.
  std::map<std::string, std::set<std::uint32_t>> listeners;
  std::uint32_t next_listener = 1;
  std::map<std::string, DropState> drops;
  // What closes the dialogs still on screen when the application goes, by
  // dialog; their pages are gone with it and get no answer.
  std::map<void*, std::function<void()>> closers;
  // Start at login when the application registered none of its own.
  std::unique_ptr<platform::desktop::Autostart> autostart;

  // Sends an event to one window's page.
  void emit_to(const std::string& label, std::string_view event, const Json& payload);
};

using SetHandler = void (*)(const std::shared_ptr<State>& state, PluginCall& call);

// The sets, each in its own file.
void app_set(const std::shared_ptr<State>& state, PluginCall& call);
void event_set(const std::shared_ptr<State>& state, PluginCall& call);
void path_set(const std::shared_ptr<State>& state, PluginCall& call);
void process_set(const std::shared_ptr<State>& state, PluginCall& call);
void deep_link_set(const std::shared_ptr<State>& state, PluginCall& call);
void opener_set(const std::shared_ptr<State>& state, PluginCall& call);
void clipboard_set(const std::shared_ptr<State>& state, PluginCall& call);
void notification_set(const std::shared_ptr<State>& state, PluginCall& call);
void dialog_set(const std::shared_ptr<State>& state, PluginCall& call);
void autostart_set(const std::shared_ptr<State>& state, PluginCall& call);
void updater_set(const std::shared_ptr<State>& state, PluginCall& call);
void image_set(const std::shared_ptr<State>& state, PluginCall& call);
void resources_set(const std::shared_ptr<State>& state, PluginCall& call);
void window_set(const std::shared_ptr<State>& state, PluginCall& call);
void webview_set(const std::shared_ptr<State>& state, PluginCall& call);

// The process's command line as the kernel keeps it, its name first.
std::vector<std::string> own_command_line();
// The program's arguments after its name (the settings' when given).
std::vector<std::string> program_arguments(const AppSettings& settings);

// A window's geometry in physical pixels (window_set.cpp): the outer
// position includes the window manager's frame, the size is the inner one.
std::pair<int, int> outer_position_px(GtkWindow* window);
std::pair<int, int> inner_size_px(GtkWindow* window);

// Drag and drop on a window's web view (drag_drop.cpp).
void watch_drops(const std::shared_ptr<State>& state, const std::string& label, WebKitWebView* web_view);

// The window a command names by `label`, else the calling window; the
// error names a label without an open window.
Result<GtkWindow*> target_window(State& state, const PluginCall& call);
// The label the command acts on (its `label` argument or the caller).
std::string target_label(const PluginCall& call);

}  // namespace zuvor::shell::plugins
