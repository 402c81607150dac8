#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <cstring>
#include <iostream>
#include <map>

#include "platform/tray/status_icon.h"
#include "support/file_io.h"

namespace zuvor::platform::tray {
namespace {

constexpr const char* kItemIdKey = "zuvor-menu-item-id";
constexpr const char* kAccelGroupKey = "zuvor-menu-item-accel-group";

// The GDK key name of the key part of an accelerator text.
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"Space", "space"},
      {"Enter", "Return"},
      {"Return", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Up", "Up"},
      {"Down", "Down"},
      {"Left", "Left"},
      {"Right", "Right"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Backquote", "grave"},
      {"PrintScreen", "Print"},
  };
  if (auto found = kNamed.find(key); found != kNamed.end()) return std::string(found->second);
  // F1 to F24.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return std::string(key);
  }
  return std::nullopt;
}

// The indicator library gets its own session-bus connection and starts
// watching for the notification-area host at the same time. When the host's
// name is answered first, the library asks GIO for a proxy on the connection
// it does not have yet; GIO refuses with this critical, and the item is never
// registered for the rest of the process: the user has no tray icon. The
// refusal is recognised while the indicator has not reached the host, and the
// indicator is made again, by when the connection is there.
constexpr const char* kLostRaceFunction = "g_dbus_proxy_new";
constexpr const char* kLostRaceAssertion = "G_IS_DBUS_CONNECTION";
// Each remake meets the same race again, with far less of a window (the
// connection is already open); past a few it is not that race.
constexpr int kMaxRemakes = 3;

class AppIndicatorIcon final : public StatusIcon {
 public:
  explicit AppIndicatorIcon(StatusIconConfig config) : config_(std::move(config)), accel_(gtk_accel_group_new()) {}

  ~AppIndicatorIcon() override {
    stop_watching_for_lost_race();
    if (remake_source_ != 0) g_source_remove(remake_source_);
    drop_indicator();
    if (bus_ != nullptr) g_object_unref(bus_);
    g_object_unref(accel_);
  }

  Status start() {
    auto path = write_image(config_.icon_png);
    if (!path) return fail(path.error());
    image_path_ = *path;
    menu_ = config_.menu;
    // The program's connection is opened before the indicator asks for it,
    // which narrows the race below; without a session bus the library shows
    // no item, as it would anyway.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    lost_race_handler_ = g_log_set_handler(
        "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        on_gio_critical, this);
    if (!make_indicator()) return fail("create the notification-area icon: the indicator library refused");
    return {};
  }

  void set_menu(const Menu& menu) override {
    // The same entries with new texts or states (the recording's clock every
    // second): the items already exported change in place and keep their
    // ids, so a menu the user holds open follows, and a pick made from what
    // the desktop showed a moment ago still names an item.
    const bool same_shape = built_ != nullptr && same_entries(menu_, menu);
    menu_ = menu;
    if (same_shape) {
      update(GTK_MENU_SHELL(built_), menu_);
      return;
    }
    export_menu();
  }

  Status set_image_png(std::span<const std::uint8_t> png) override {
    auto path = write_image(png);
    if (!path) return fail(path.error());
    image_path_ = *path;
    app_indicator_set_icon_full(indicator_, image_path_.c_str(), config_.title.c_str());
    return {};
  }

 private:
  bool make_indicator() {
    // A remade indicator gets a name of its own: the one that lost the race
    // cannot be let go of (the library keeps a reference to it that it never
    // returns), and it still takes its name's objects on the bus, unseen by
    // the notification area.
    const std::string id = remakes_ == 0 ? config_.id : config_.id + "_" + std::to_string(remakes_);
    indicator_ = app_indicator_new(id.c_str(), image_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return false;
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
    app_indicator_set_title(indicator_, config_.title.c_str());
    app_indicator_set_icon_full(indicator_, image_path_.c_str(), config_.title.c_str());
    export_menu();
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  void drop_indicator() {
    if (built_ != nullptr) {
      g_object_unref(built_);
      built_ = nullptr;
    }
    if (indicator_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  void export_menu() {
    GtkWidget* built = gtk_menu_new();
    // The items' accelerators are only shown (the exported menu carries
    // them). One group serves every menu and is not attached to any: the
    // indicator touches an old menu after letting it go, and a group
    // attached to it would be gone by then. Each item with an accelerator
    // holds a reference to the group for the same reason.
    fill(GTK_MENU_SHELL(built), menu_, accel_);
    gtk_widget_show(built);
    // The indicator owns the menu from here on and lets the old one go; the
    // exported menu still refers to the old one until it has switched over.
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    // Kept for changes in place, with a reference of its own: the indicator
    // may let it go first.
    if (built_ != nullptr) g_object_unref(built_);
    built_ = GTK_WIDGET(g_object_ref(built));
  }

  // Whether `next` has the entries of `current` in the same order: kinds,
  // ids, accelerators and submenus alike, texts and states aside.
  static bool same_entries(const Menu& current, const Menu& next) {
    if (current.size() != next.size()) return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
      const MenuEntry& a = current[i];
      const MenuEntry& b = next[i];
      if (a.kind != b.kind || a.id != b.id || a.accelerator != b.accelerator) return false;
      if (!same_entries(a.children, b.children)) return false;
    }
    return true;
  }

  // Gives the built items of `shell` the texts and states of `entries`,
  // which have the shape they were built from.
  void update(GtkMenuShell* shell, const Menu& entries) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    GList* child = children;
    for (const MenuEntry& entry : entries) {
      if (child == nullptr) break;
      GtkWidget* widget = GTK_WIDGET(child->data);
      child = child->next;
      if (entry.kind == EntryKind::separator) continue;
      if (entry.text != gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), entry.text.c_str());
      }
      if (static_cast<bool>(gtk_widget_get_sensitive(widget)) != entry.enabled) {
        gtk_widget_set_sensitive(widget, entry.enabled);
      }
      if (entry.kind == EntryKind::check_item &&
          static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget))) != entry.checked) {
        // Setting the state activates the item: not a pick.
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&on_activate), this);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&on_activate), this);
      }
      if (entry.kind == EntryKind::submenu) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
        if (sub != nullptr) update(GTK_MENU_SHELL(sub), entry.children);
      }
    }
    g_list_free(children);
  }

  void stop_watching_for_lost_race() {
    if (lost_race_handler_ == 0) return;
    g_log_remove_handler("GLib-GIO", lost_race_handler_);
    lost_race_handler_ = 0;
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    if (connected) static_cast<AppIndicatorIcon*>(data)->stop_watching_for_lost_race();
  }

  // May run on any thread for GIO's other criticals, which go on as ever;
  // the lost race is reported on the main loop's thread, where the library
  // watches the host.
  static void on_gio_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    auto* self = static_cast<AppIndicatorIcon*>(data);
    const bool lost_race = message != nullptr && std::strstr(message, kLostRaceFunction) != nullptr &&
                           std::strstr(message, kLostRaceAssertion) != nullptr;
    if (!lost_race || self->remakes_ >= kMaxRemakes || !g_main_context_is_owner(g_main_context_default())) {
      g_log_default_handler(domain, level, message, nullptr);
      return;
    }
    if (self->remake_source_ != 0) return;
    std::cerr << "[tray] the indicator looked for the notification area before its bus connection was open; "
                 "it is made again\n";
    self->remake_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<AppIndicatorIcon*>(data);
          self->remake_source_ = 0;
          self->drop_indicator();
          ++self->remakes_;
          if (!self->make_indicator()) std::cerr << "[tray] remake the indicator failed: the library refused\n";
          return G_SOURCE_REMOVE;
        },
        self);
  }

  // Checks that the bytes are an image and writes them once to a file named
  // by their content, so that each image has its own name and the desktop,
  // which may cache an image by its name, shows the new one.
  Result<std::filesystem::path> write_image(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return fail("decode the tray image: no PNG loader");
    GError* error = nullptr;
    bool ok =
        gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
    ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    std::string detail = error != nullptr ? error->message : "not an image";
    if (error != nullptr) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!ok) return fail("decode the tray image", detail);

    // FNV-1a: a name per content, not a secret.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : png) hash = (hash ^ byte) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof(name), "tray-%016llx.png", static_cast<unsigned long long>(hash));
    std::filesystem::path path = config_.image_folder / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      auto written =
          write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0600);
      if (!written) return fail("write the tray image", written.error());
    }
    return path;
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<AppIndicatorIcon*>(data);
    // The exported menu forwards clicks on disabled entries too.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id != nullptr && self->config_.on_item) self->config_.on_item(*id);
  }

  void fill(GtkMenuShell* shell, const Menu& entries, GtkAccelGroup* accel) {
    for (const MenuEntry& entry : entries) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case EntryKind::separator:
          widget = gtk_separator_menu_item_new();
          break;
        case EntryKind::submenu: {
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          GtkWidget* sub = gtk_menu_new();
          fill(GTK_MENU_SHELL(sub), entry.children, accel);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
          break;
        }
        case EntryKind::item:
        case EntryKind::check_item: {
          widget = entry.kind == EntryKind::check_item ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                                       : gtk_menu_item_new_with_label(entry.text.c_str());
          // Before the handler is connected: setting the state activates
          // the item.
          if (entry.kind == EntryKind::check_item) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
          }
          g_object_set_data_full(G_OBJECT(widget), kItemIdKey, new std::string(entry.id),
                                 [](gpointer p) { delete static_cast<std::string*>(p); });
          g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
          if (entry.accelerator) {
            if (auto text = gtk_accelerator(*entry.accelerator)) {
              guint key = 0;
              GdkModifierType mods{};
              gtk_accelerator_parse(text->c_str(), &key, &mods);
              if (key != 0) {
                gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
                // The item's label holds the group without a reference and
                // lets go of it when the item goes, which the indicator may
                // do from an idle callback after this icon is gone: the item
                // keeps the group alive until then.
                g_object_set_data_full(G_OBJECT(widget), kAccelGroupKey, g_object_ref(accel), g_object_unref);
              }
            }
          }
          break;
        }
      }
      gtk_widget_set_sensitive(widget, entry.kind == EntryKind::separator ? TRUE : entry.enabled);
      gtk_widget_show(widget);
      gtk_menu_shell_append(shell, widget);
    }
  }

  StatusIconConfig config_;
  GtkAccelGroup* accel_;
  Menu menu_;
  std::filesystem::path image_path_;
  GDBusConnection* bus_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // The menu last handed to the indicator (a reference of ours).
  GtkWidget* built_ = nullptr;
  guint lost_race_handler_ = 0;
  guint remake_source_ = 0;
  int remakes_ = 0;
};

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" after a "+" is the key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      auto key = key_name(token);
      if (!key) return std::nullopt;
      out += *key;
      return out;
    }
    if (token == "Ctrl" || token == "Control" || token == "CmdOrCtrl" || token == "CommandOrControl") {
      out += "<Control>";
    } else if (token == "Alt" || token == "Option") {
      out += "<Alt>";
    } else if (token == "Shift") {
      out += "<Shift>";
    } else if (token == "Super" || token == "Meta" || token == "Cmd" || token == "Command") {
      out += "<Super>";
    } else {
      return std::nullopt;
    }
    start = plus + 1;
  }
}

Result<std::unique_ptr<StatusIcon>> create_status_icon(StatusIconConfig config) {
  auto icon = std::make_unique<AppIndicatorIcon>(std::move(config));
  if (auto started = icon->start(); !started) return fail(started.error());
  return std::unique_ptr<StatusIcon>(std::move(icon));
}

}  // namespace zuvor::platform::tray
