/*
 * Splits a page's "plugin:<set>|<command>" request into a call object and hands it, with the
 * shared state, to the function its set has in the table; backend window events go the other way,
 * out to the window's own page. The window label ties both together: it selects the page that
 * hears an event and keys the listeners, images and drags released when the window goes. The state
 * is shared so that work answering later can hold it weakly.
 */
#include "platform/shell/plugins/plugins.h"

#include <array>
#include <utility>

#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

struct SetEntry {
  std::string_view name;
  SetHandler handler;
};

// The sets the shell carries. Sets a page may be granted but that have no
// place on this desktop (menus of the macOS menu bar, the tray icon the
// program builds natively, global shortcuts handled natively) answer each
// of their commands "not supported on this platform".
constexpr std::array<SetEntry, 15> kSets{{
    {"app", app_set},
    {"event", event_set},
    {"path", path_set},
    {"process", process_set},
    {"deep-link", deep_link_set},
    {"opener", opener_set},
    {"clipboard-manager", clipboard_set},
    {"notification", notification_set},
    {"dialog", dialog_set},
    {"autostart", autostart_set},
    {"image", image_set},
    {"resources", resources_set},
    {"window", window_set},
    {"webview", webview_set},
    {"updater", updater_set},
}};
// Known names that get "not supported on this platform" instead of "not found"; carries_set
// answers false for them, since it looks at kSets alone.
constexpr std::array<std::string_view, 4> kUnsupportedSets = {"menu", "tray", "global-shortcut", "window-state"};

Json physical_position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

}  // namespace

bool carries_set(std::string_view set) {
  for (const SetEntry& entry : kSets) {
    if (entry.name == set) return true;
  }
  return false;
}

State::State(Host& h) : host(h), cancellable(g_cancellable_new()) {}

// Drags need forget_drag because DropState holds a raw context reference and an idle source id
// that its own destruction would leave behind.
State::~State() {
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  for (auto& [label, drop] : drops) forget_drag(drop);
  // The dialogs' responses would answer into a state that is gone: they are
  // closed here and their pending answers dropped with them.
  auto open = std::move(closers);
  // The loop runs over the moved-out map, so a close that removes its own entry from `closers`
  // cannot break the iteration.
  for (auto& [dialog, close] : open) close();
}

void State::emit_to(const std::string& label, std::string_view event, const Json& payload) {
  host.app().events().emit_to(label, event, payload);
}

// A `label` that is not a string is no error: {"label": 5} acts on the calling window, as a
// missing or null label does.
std::string target_label(const PluginCall& call) {
  const Json* label = optional_arg(call, "label");
  if (label != nullptr && label->is_string()) return label->get<std::string>();
  return call.caller();
}

Result<GtkWindow*> target_window(State& state, const PluginCall& call) {
  const std::string label = target_label(call);
  if (GtkWindow* window = state.host.gtk_window(label)) return window;
  return fail(step_error(call.full_name(), "window not found: " + label));
}

Plugins::Plugins(Host& host) : state_(std::make_shared<State>(host)) {}

Plugins::~Plugins() = default;

// For "plugin:window|set_size" the bar is at 13, so the set is the 6 characters from 7 and the
// command starts at 14. The prefix holds no bar, so bar - 7 cannot wrap below zero; a second bar
// stays in the command.
void Plugins::handle(InvokeRequest request, InvokeResponder responder) {
  std::string_view name = request.command;
  const std::size_t bar = name.find('|');
  if (!name.starts_with("plugin:") || bar == std::string_view::npos) {
    return responder.error("Command " + request.command + " not found");
  }
  PluginCall call;
  call.set = std::string(name.substr(7, bar - 7));
  call.command = std::string(name.substr(bar + 1));
  // Moved only after the set and command are copied out, because `name` is a view into
  // request.command.
  call.request = std::move(request);
  call.responder = std::move(responder);
  for (const SetEntry& entry : kSets) {
    // `call` lives in this stack frame: a set that answers later has to move the responder out
    // before it returns.
    if (entry.name == call.set) return entry.handler(state_, call);
  }
  for (std::string_view unsupported : kUnsupportedSets) {
    if (unsupported == call.set) return call.error(not_supported_text(call));
  }
  call.error("Command " + call.full_name() + " not found");
}

void Plugins::window_created(Window& window, GtkWindow*, WebKitWebView* web_view) {
  watch_drops(state_, window.label(), web_view);
}

void Plugins::window_event(Window& window, WindowEventKind kind) {
  const std::string& label = window.label();
  GtkWindow* toplevel = state_->host.gtk_window(label);
  switch (kind) {
    case WindowEventKind::focused:
    case WindowEventKind::unfocused:
      state_->emit_to(label, kFocusChangedEvent, Json{{"focused", kind == WindowEventKind::focused}});
      break;
    case WindowEventKind::moved:
      // Where the frame is, as outer_position answers it.
      if (auto position = window.outer_position()) {
        state_->emit_to(label, kMovedEvent, physical_position(position->x, position->y));
      }
      break;
    case WindowEventKind::resized:
      if (toplevel != nullptr) {
        auto [width, height] = inner_size_px(toplevel);
        state_->emit_to(label, kResizedEvent, Json{{"width", width}, {"height", height}});
      }
      break;
    case WindowEventKind::close_requested:
      state_->emit_to(label, kCloseRequestedEvent, Json(nullptr));
      break;
    case WindowEventKind::destroyed:
    case WindowEventKind::page_loaded:
      break;
  }
}

void Plugins::window_destroyed(std::string_view label) {
  const std::string key(label);
  state_->images.drop_owner(key);
  state_->listeners.erase(key);
  if (auto drop = state_->drops.find(key); drop != state_->drops.end()) {
    forget_drag(drop->second);
    state_->drops.erase(drop);
  }
}

}  // namespace zuvor::shell::plugins
