// Files dragged onto a window's web view. WebKitGTK hands pages no paths of
// dropped files, so the shell watches the GTK drop on the web view itself:
// the web view asks for the drag's data as the drag enters (its own page
// events need it), and the shell reads the file URIs from that data. A drop
// of files is the shell's: the web view never gets it, so it never opens a
// dropped file as a page. Other drags (text, links) stay the page's own.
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

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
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

DropState* drop_of(Watch* watch, std::shared_ptr<State>& state) {
  state = watch->state.lock();
  if (state == nullptr) return nullptr;
  return &state->drops[watch->label];
}

void cancel_leave(DropState& drop) {
  if (drop.pending_leave != 0) g_source_remove(drop.pending_leave);
  drop.pending_leave = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drop_of(watch, state);
  if (drop == nullptr || !offers_files(context)) return FALSE;
  cancel_leave(*drop);
  drop->x = x;
  drop->y = y;
  if (!drop->inside) {
    drop->inside = true;
    drop->announced = false;
  } else if (drop->announced) {
    state->emit_to(watch->label, kDragOverEvent, Json{{"position", position(widget, x, y)}});
  }
  return FALSE;  // the web view's own handling goes on (its page's drag events)
}

void on_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drop_of(watch, state);
  if (drop == nullptr || !drop->inside) return;
  std::vector<std::string> paths = file_paths(selection);
  if (paths.empty()) return;
  drop->paths = std::move(paths);
  if (!drop->announced) {
    drop->announced = true;
    state->emit_to(watch->label, kDragEnterEvent,
                   Json{{"paths", paths_json(drop->paths)}, {"position", position(widget, drop->x, drop->y)}});
  }
}

struct LeaveTask {
  std::weak_ptr<State> state;
  std::string label;
};

// GTK sends a leave right before every drop: the leave waits one turn of
// the loop, and a drop in that turn takes its place.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drop_of(watch, state);
  if (drop == nullptr || !drop->inside) return;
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
        d = DropState{};
        if (announced) s->emit_to(task->label, kDragLeaveEvent, Json(nullptr));
        return G_SOURCE_REMOVE;
      },
      new LeaveTask{watch->state, watch->label}, [](gpointer task) { delete static_cast<LeaveTask*>(task); });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::shared_ptr<State> state;
  DropState* drop = drop_of(watch, state);
  if (drop == nullptr || !offers_files(context) || drop->paths.empty()) return FALSE;
  cancel_leave(*drop);
  std::vector<std::string> paths = std::move(drop->paths);
  *drop = DropState{};
  gtk_drag_finish(context, TRUE, FALSE, time);
  state->emit_to(watch->label, kDragDropEvent,
                 Json{{"paths", paths_json(paths)}, {"position", position(widget, x, y)}});
  return TRUE;
}

}  // namespace

void watch_drops(const std::shared_ptr<State>& state, const std::string& label, WebKitWebView* web_view) {
  if (web_view == nullptr) return;
  auto* watch = new Watch{state, label};
  // Freed with the web view, after its last signal.
  g_object_set_data_full(G_OBJECT(web_view), "zuvor-drop-watch", watch,
                         [](gpointer w) { delete static_cast<Watch*>(w); });
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data), watch);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace zuvor::shell::plugins
