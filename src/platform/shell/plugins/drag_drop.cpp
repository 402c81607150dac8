// Files dragged onto a window's web view. WebKitGTK hands pages no paths of
// dropped files, so a drag of files from another program is the shell's
// from its first motion: the shell asks for the file URIs itself, answers
// the drag source, and the web view never sees the drag (so it never opens
// a dropped file as a page). Drags within the program and drags without
// files stay the web view's own.
//
// The page hears enter, over..., then either drop or leave, never both.
// GTK 3 sends a drag-leave right before every drag-drop (so that a widget
// drops its highlight): the leave waits one turn of the main loop, and a
// drop in the same turn takes its place.
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

struct Watch {
  std::weak_ptr<State> state;
  std::string label;
};

std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Only local files have a path; other URIs have no place in the events.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program; the program's own drags (a page
// dragging an element) are the web view's.
bool files_from_outside(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

Json position(GtkWidget* widget, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

Json paths_json(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const std::string& p : paths) list.push_back(p);
  return list;
}

// The window's drag when `context` is the one under way, else null.
DropState* drag_of(Watch* watch, GdkDragContext* context, std::shared_ptr<State>& state) {
  state = watch->state.lock();
  if (state == nullptr) return nullptr;
  DropState& drop = state->drops[watch->label];
  return drop.context == context && context != nullptr ? &drop : nullptr;
}

void cancel_leave(DropState& drop) {
  if (drop.pending_leave != 0) g_source_remove(drop.pending_leave);
  drop.pending_leave = 0;
}

// Hands the dropped files to the page and tells the source it is done.
void finish_drop(State& state, const std::string& label, GtkWidget* widget, DropState& drop) {
  GdkDragContext* context = drop.context;
  const guint32 time = drop.drop_time;
  const bool accepted = !drop.paths.empty();
  Json payload{{"paths", paths_json(drop.paths)}, {"position", position(widget, drop.x, drop.y)}};
  const bool announced = drop.announced;
  g_object_ref(context);
  forget_drag(drop);
  gtk_drag_finish(context, accepted, FALSE, time);
  g_object_unref(context);
  if (accepted) {
    state.emit_to(label, kDragDropEvent, payload);
  } else if (announced) {
    state.emit_to(label, kDragLeaveEvent, Json(nullptr));
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto state = watch->state.lock();
  if (state == nullptr || !files_from_outside(context)) return FALSE;
  DropState& drop = state->drops[watch->label];
  if (drop.context != context) {
    // A drag before it that has not ended yet (its leave still waiting)
    // ends now.
    const bool announced = drop.announced;
    forget_drag(drop);
    if (announced) state->emit_to(watch->label, kDragLeaveEvent, Json(nullptr));
    drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  cancel_leave(drop);
  drop.x = x;
  drop.y = y;
  drop.motion_time = time;
  // Until the URIs are in, the source waits for its answer: the page hears
  // of the drag with its files or not at all.
  if (!drop.data_known) return TRUE;
  gdk_drag_status(context, drop.paths.empty() ? GdkDragAction{} : GDK_ACTION_COPY, time);
  if (drop.announced) state->emit_to(watch->label, kDragOverEvent, Json{{"position", position(widget, x, y)}});
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drag_of(watch, context, state);
  if (drop == nullptr) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (drop->data_known) return;
  drop->data_known = true;
  drop->paths = file_paths(selection);
  if (!drop->paths.empty()) {
    drop->announced = true;
    state->emit_to(watch->label, kDragEnterEvent,
                   Json{{"paths", paths_json(drop->paths)}, {"position", position(widget, drop->x, drop->y)}});
  }
  if (drop->drop_waiting) return finish_drop(*state, watch->label, widget, *drop);
  gdk_drag_status(context, drop->paths.empty() ? GdkDragAction{} : GDK_ACTION_COPY, drop->motion_time);
}

struct LeaveTask {
  std::weak_ptr<State> state;
  std::string label;
};

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drag_of(watch, context, state);
  if (drop == nullptr) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_leave(*drop);
  drop->pending_leave = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer task_data) -> gboolean {
        auto* task = static_cast<LeaveTask*>(task_data);
        auto s = task->state.lock();
        if (s == nullptr) return G_SOURCE_REMOVE;
        DropState& d = s->drops[task->label];
        d.pending_leave = 0;
        const bool announced = d.announced;
        forget_drag(d);
        if (announced) s->emit_to(task->label, kDragLeaveEvent, Json(nullptr));
        return G_SOURCE_REMOVE;
      },
      new LeaveTask{watch->state, watch->label}, [](gpointer task) { delete static_cast<LeaveTask*>(task); });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drag_of(watch, context, state);
  if (drop == nullptr) return FALSE;
  cancel_leave(*drop);
  drop->x = x;
  drop->y = y;
  drop->drop_time = time;
  if (drop->data_known) {
    finish_drop(*state, watch->label, widget, *drop);
  } else {
    drop->drop_waiting = true;  // finished when the URIs arrive
  }
  return TRUE;
}

}  // namespace

void forget_drag(DropState& drop) {
  cancel_leave(drop);
  if (drop.context != nullptr) g_object_unref(drop.context);
  drop = DropState{};
}

void watch_drops(const std::shared_ptr<State>& state, const std::string& label, WebKitWebView* web_view) {
  if (web_view == nullptr) return;
  auto* watch = new Watch{state, label};
  // Freed with the web view, after its last signal.
  g_object_set_data_full(G_OBJECT(web_view), "zuvor-drop-watch", watch,
                         [](gpointer w) { delete static_cast<Watch*>(w); });
  // Connected before the web view's own handlers run (theirs are its
  // class's), so that a drag of files never reaches them.
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data), watch);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace zuvor::shell::plugins
