// The window and webview sets: a page reads and drives its own window (or
// another of the program's, by label). Positions and sizes travel in
// physical pixels; a size or position a page gives may be logical
// ({"Logical": {...}}), and is then multiplied by the window's scale.
//
// Taskbar progress and badge go out as the launcher-entry signal
// (com.canonical.Unity.LauncherEntry) that docks and task managers of this
// desktop family read; a desktop without one shows nothing.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "platform/shell/plugins/async.h"
#include "platform/shell/plugins/state.h"
#include "support/primary.h"

namespace zuvor::shell::plugins {
namespace {

// GTK and GDK give sizes in application pixels; this whole number turns them into the physical
// ones a page sees: 400 at scale 2 is 800.
int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json rect_json(const GdkRectangle& r, int scale) {
  return Json{{"position", position_json(r.x * scale, r.y * scale)},
              {"size", size_json(r.width * scale, r.height * scale)}};
}

// A null monitor becomes JSON null, so callers can pass on a failed lookup unchecked. Geometry and
// work area are scaled by the monitor's own factor, not a window's.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return Json(nullptr);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Json json = rect_json(geometry, scale);
  json["name"] = model != nullptr ? Json(model) : Json(nullptr);
  json["workArea"] = rect_json(work, scale);
  json["scaleFactor"] = scale;
  return json;
}

GdkDisplay* display_of(GtkWindow* window) {
  return window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
}

// The marked monitor, else the first, as the program takes it.
GdkMonitor* primary_of(GdkDisplay* display) {
  // The chosen index is a position in this list. No index gives a null monitor, which monitor_json
  // turns into JSON null.
  std::vector<GdkMonitor*> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(gdk_display_get_monitor(display, i));
  auto index = primary_monitor_index(monitors, [](GdkMonitor* m) { return gdk_monitor_is_primary(m) != FALSE; });
  return index ? monitors[*index] : nullptr;
}

// A size or position argument: {"Logical": {...}}, {"Physical": {...}},
// {"type": "Logical"|"Physical", ...} or the fields alone (physical).
// The answer is in physical pixels.
Result<std::pair<double, double>> pair_arg(const PluginCall& call, const char* first, const char* second, int scale) {
  // With scale 2, {"Logical": {"width": 400, "height": 300}} sets factor to 2 and gives 800 and
  // 600; the same fields under "Physical", or alone, give 400 and 300.
  auto value = required_arg(call, "value");
  if (!value) return fail(value.error());
  const Json* fields = *value;
  double factor = 1;
  // The wrapped form is taken when it is the object's single key. `fields` then moves to the inner
  // object, while `value` keeps pointing at the whole argument for the error text.
  if (fields->is_object() && fields->size() == 1 && (fields->contains("Logical") || fields->contains("Physical"))) {
    if (fields->contains("Logical")) factor = scale;
    fields = &fields->begin().value();
  } else if (fields->is_object() && fields->contains("type")) {
    if ((*fields)["type"] == "Logical") factor = scale;
  }
  // Answers nothing for a non-object, a missing field, a non-number or a non-finite number, so one
  // check below covers these bad shapes. The factor is applied here, once per field.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!fields->is_object()) return std::nullopt;
    auto found = fields->find(key);
    if (found == fields->end() || !found->is_number()) return std::nullopt;
    const double n = found->get<double>();
    return std::isfinite(n) ? std::optional<double>(n * factor) : std::nullopt;
  };
  auto a = number(first);
  auto b = number(second);
  if (!a || !b) {
    return fail(invalid_args_text(call, "value",
                                  std::string("expected {") + first + ", " + second + "}, got " + write_json(**value)));
  }
  return std::pair<double, double>(*a, *b);
}

// The launcher entry the desktop matches to the program's desktop file.
void update_launcher_entry(const std::shared_ptr<State>& state, GVariant* properties) {
  const std::string app_uri = "application://" + state->host.settings().identifier + ".desktop";
  // g_variant_new takes over the floating `properties`, and sinking the result gives one owned
  // reference that travels to the callback as its data. Being no longer floating, it is not
  // consumed by the emit, so the callback releases it whether or not the bus was reached.
  GVariant* parameters = g_variant_ref_sink(g_variant_new("(s@a{sv})", app_uri.c_str(), properties));
  g_bus_get(
      G_BUS_TYPE_SESSION, state->cancellable,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // The callback uses `parameters` and not the state, so it may run after the state is gone.
        // A cancelled or failed connection yields null, and then nothing is sent.
        GVariant* parameters = static_cast<GVariant*>(data);
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) {
          g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/zuvor",
                                        "com.canonical.Unity.LauncherEntry", "Update", parameters, nullptr);
          g_object_unref(bus);
        }
        g_variant_unref(parameters);
      },
      parameters);
}

// Answers the commands that GTK and GDK carry out directly, on a window that window_set has
// already resolved. Each matching branch answers and returns; a command that matches none, such as
// "minimize", reaches the "not supported" answer at the end.
void window_command(const std::shared_ptr<State>& state, PluginCall& call, GtkWindow* window) {
  const std::string& c = call.command;
  const int scale = scale_of(window);
  // A window not yet realized has no GdkWindow. The flags are then zero, so the questions read
  // from them answer false, and the branches that need `gdk` keep their zero defaults or take the
  // primary monitor.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  if (c == "inner_size") {
    auto [width, height] = inner_size_px(window);
    return call.json(size_json(width, height));
  }
  if (c == "outer_size") {
    GdkRectangle frame{0, 0, 0, 0};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return call.json(size_json(frame.width * scale, frame.height * scale));
  }
  if (c == "inner_position") {
    int x = 0;
    int y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return call.json(position_json(x * scale, y * scale));
  }
  if (c == "scale_factor") return call.json(scale);
  if (c == "current_monitor") {
    GdkDisplay* display = display_of(window);
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : primary_of(display);
    return call.json(monitor_json(monitor));
  }
  if (c == "primary_monitor") return call.json(monitor_json(primary_of(display_of(window))));
  if (c == "available_monitors") {
    GdkDisplay* display = display_of(window);
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return call.json(std::move(list));
  }
  if (c == "monitor_from_point") {
    auto x = number_arg(call, "x");
    if (!x) return call.error(x.error());
    auto y = number_arg(call, "y");
    if (!y) return call.error(y.error());
    GdkDisplay* display = display_of(window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      const int s = gdk_monitor_get_scale_factor(monitor);
      // Each monitor's bounds are scaled by its own factor, as monitor_json reports them. The far
      // edge is excluded, so neighbours do not both claim a point: with two 1920-wide monitors
      // side by side at scale 1, x = 1920 fails the first test and matches the second. A point
      // outside them all answers null.
      if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s) {
        return call.json(monitor_json(monitor));
      }
    }
    return call.null();
  }
  if (c == "cursor_position") {
    GdkDisplay* display = display_of(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return call.json(position_json(x * scale, y * scale));
  }
  if (c == "is_visible") return call.json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (c == "is_focused") return call.json(static_cast<bool>(gtk_window_is_active(window)));
  if (c == "is_always_on_top") return call.json((flags & GDK_WINDOW_STATE_ABOVE) != 0);
  if (c == "is_maximized") return call.json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (c == "is_minimized") return call.json((flags & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (c == "is_fullscreen") return call.json((flags & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (c == "is_decorated") return call.json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (c == "is_resizable" || c == "is_maximizable") {
    return call.json(static_cast<bool>(gtk_window_get_resizable(window)));
  }
  if (c == "is_minimizable" || c == "is_closable")
    return call.json(static_cast<bool>(gtk_window_get_deletable(window)));
  if (c == "is_enabled") return call.json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(window))));
  if (c == "title") {
    const char* title = gtk_window_get_title(window);
    return call.json(std::string(title != nullptr ? title : ""));
  }
  if (c == "theme") {
    gboolean dark = FALSE;
    // A setting of the whole program, so the answer does not depend on the window. g_object_get
    // writes a gboolean, which is an int, through the pointer; a C++ bool would be too small for
    // it.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return call.json(dark ? "dark" : "light");
  }
  if (c == "set_size") {
    auto size = pair_arg(call, "width", "height", scale);
    if (!size) return call.error(size.error());
    // pair_arg answers in physical pixels and gtk_window_resize takes application pixels, so the
    // scale is divided out again: physical 801 at scale 2 is 400.5 and rounds to 401.
    const int width = static_cast<int>(std::lround(size->first / scale));
    const int height = static_cast<int>(std::lround(size->second / scale));
    // Checked after rounding: at scale 1 a width of 0.4 is positive but rounds to 0, which
    // gtk_window_resize does not accept.
    if (width <= 0 || height <= 0) return call.fail_with("a window needs a size of at least one pixel");
    gtk_window_resize(window, width, height);
    return call.null();
  }
  if (c == "set_progress_bar") {
    auto value = required_arg(call, "value");
    if (!value) return call.error(value.error());
    const Json& v = **value;
    std::string status = v.contains("status") && v["status"].is_string() ? v["status"].get<std::string>() : "";
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    double progress = v.contains("progress") && v["progress"].is_number() ? v["progress"].get<double>() : 0;
    if (!std::isfinite(progress)) progress = 0;
    // A given status decides alone; without one, the bar shows when a `progress` key is present.
    // {"progress": 50} shows at 0.5, while {"status": "None", "progress": 50} sends 0.5 but marks
    // it hidden.
    const bool visible = !status.empty() ? status != "none" : v.contains("progress");
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(std::clamp(progress, 0.0, 100.0) / 100));
    g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(visible));
    update_launcher_entry(state, g_variant_builder_end(&props));
    return call.null();
  }
  if (c == "set_badge_count") {
    const Json* value = optional_arg(call, "value");
    std::int64_t count = 0;
    if (value != nullptr) {
      // A number written with a fraction, such as 2.0, is refused too; null or a missing value is
      // the way to clear the badge.
      if (!value->is_number_integer()) {
        return call.error(invalid_args_text(call, "value", "expected a count or null, got " + write_json(*value)));
      }
      count = value->get<std::int64_t>();
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    // A count of 3 is marked visible; zero, a negative count and null are sent as not visible.
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(value != nullptr && count > 0));
    update_launcher_entry(state, g_variant_builder_end(&props));
    return call.null();
  }
  if (c == "close") {
    // The window's own close road: the program may keep the window.
    gtk_window_close(window);
    return call.null();
  }
  if (c == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return call.null();
  }
  call.error(not_supported_text(call));
}

}  // namespace

// gtk_window_get_size leaves the window manager's frame out. A 640x480 window at scale 2 gives
// 1280x960. The resized event and webview_size use this too, so they agree with inner_size.
std::pair<int, int> inner_size_px(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const int scale = scale_of(window);
  return {width * scale, height * scale};
}

void window_set(const std::shared_ptr<State>& state, PluginCall& call) {
  // Handled before the target is looked up: it concerns no single window, so a `label` without an
  // open window does not make it fail.
  if (call.command == "get_all_windows") {
    Json labels = Json::array();
    for (Window* w : state->host.app().windows()) labels.push_back(w->label());
    return call.json(std::move(labels));
  }
  auto window = target_window(*state, call);
  if (!window) return call.error(window.error());
  // The same label now selects the shell's own Window. This relies on the lookup above, which has
  // already ended the call for a label without an open window. What is not handled through this
  // object goes on to window_command with the GTK window.
  Window* shell_window = state->host.app().window(target_label(call));
  const std::string& c = call.command;
  if (c == "show") return call.reply(with_step(shell_window->show(), call.full_name()));
  if (c == "set_focus") return call.reply(with_step(shell_window->set_focus(), call.full_name()));
  if (c == "set_ignore_cursor_events") {
    auto through = bool_arg(call, "value");
    if (!through) return call.error(through.error());
    return call.reply(with_step(shell_window->set_click_through(*through), call.full_name()));
  }
  if (c == "outer_position") {
    auto position = shell_window->outer_position();
    if (!position) return call.fail_with(position.error());
    // Already physical, so unlike inner_position it is not multiplied by the scale.
    return call.json(position_json(position->x, position->y));
  }
  if (c == "set_position") {
    auto position = pair_arg(call, "x", "y", scale_of(*window));
    if (!position) return call.error(position.error());
    // The values stay physical here, unlike in set_size, because set_outer_position takes a
    // PhysicalPosition. Logical x = 10.3 at scale 2 becomes 20.6 and rounds to 21; negative
    // positions are passed on.
    const PhysicalPosition target{static_cast<int>(std::lround(position->first)),
                                  static_cast<int>(std::lround(position->second))};
    return call.reply(with_step(shell_window->set_outer_position(target), call.full_name()));
  }
  window_command(state, call, *window);
}

void webview_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "get_all_webviews") {
    Json list = Json::array();
    // A web view goes by its window's label, so both fields carry the same text.
    for (Window* w : state->host.app().windows())
      list.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
    return call.json(std::move(list));
  }
  if (call.command == "webview_size" || call.command == "webview_position") {
    // Every window holds exactly one web view that fills it.
    auto window = target_window(*state, call);
    if (!window) return call.error(window.error());
    // The window is still looked up first, so an unknown label is an error here and not a zero
    // position.
    if (call.command == "webview_position") return call.json(position_json(0, 0));
    auto [width, height] = inner_size_px(*window);
    return call.json(size_json(width, height));
  }
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
