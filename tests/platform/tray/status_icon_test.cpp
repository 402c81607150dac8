// The notification-area icon on the session's bus: it registers with the
// session's watcher, exports its menu with ids, check states, disabled
// entries, submenus and accelerators, reports a picked item's id (and
// nothing for a disabled one), swaps its image by file and refuses bytes
// that are not an image. Accelerator texts are checked without a display.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/tray/status_icon.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::platform::tray {
namespace {

TEST(GtkAccelerator, TextsOfTheMenusAndTheirGtkForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"CmdOrCtrl+Q", "<Control>q"},
      {"Ctrl+Alt+K", "<Control><Alt>k"},
      {"Shift+1", "<Shift>1"},
      {"F5", "F5"},
      {"Ctrl+Space", "<Control>space"},
      {"Alt+F24", "<Alt>F24"},
      {"Ctrl+Minus", "<Control>minus"},
      {"Hyper+K", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, gtk] : cases) EXPECT_EQ(gtk_accelerator(text), gtk) << text;
}

// What `sni-host ARGS` prints, run from a worker thread while the test's
// thread keeps the GTK loop going (the icon answers the host from there).
std::string sni_host(const std::string& args) {
  std::string out;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    const char* host = std::getenv("ZUVOR_SNI_HOST");
    std::string command = std::string(host) + " " + args + " 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs the loop until `ready` holds; false when it never does.
bool spin_until(const std::function<bool()>& ready) {
  // Registration takes a few round trips on the bus; the margin covers a
  // loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

std::vector<std::uint8_t> png_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct StatusIconLive : ::testing::Test {
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("ZUVOR_SNI_HOST") == nullptr) {
      GTEST_SKIP() << "needs scripts/session";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

TEST_F(StatusIconLive, RegistersExportsItsMenuAndReportsPickedItems) {
  zuvor::testing::TempDir images;
  std::vector<std::string> picked;
  StatusIconConfig config;
  config.id = "zuvor_test_" + std::to_string(::getpid());
  config.title = "Zuvor";
  config.icon_png = png_of(ZUVOR_TEST_ICON_IDLE);
  config.image_folder = images.path();
  config.on_item = [&](const std::string& id) { picked.push_back(id); };
  MenuEntry sub{EntryKind::submenu, "", "More", true, false, std::nullopt, {}};
  sub.children.push_back(MenuEntry{EntryKind::item, "inner", "Inner", true, false, std::nullopt, {}});
  config.menu = {
      MenuEntry{EntryKind::item, "first", "First", true, false, "Ctrl+Alt+K", {}},
      MenuEntry{EntryKind::separator, "", "", true, false, std::nullopt, {}},
      MenuEntry{EntryKind::check_item, "check", "Checked", true, true, std::nullopt, {}},
      MenuEntry{EntryKind::item, "off", "Disabled", false, false, std::nullopt, {}},
      sub,
  };
  auto icon = create_status_icon(std::move(config));
  ASSERT_TRUE(icon) << icon.error();

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string item = std::string(g_dbus_connection_get_unique_name(bus)) +
                           "/org/ayatana/NotificationItem/zuvor_test_" + std::to_string(::getpid());
  ASSERT_TRUE(spin_until([&] { return sni_host("items").find(item) != std::string::npos; })) << sni_host("items");

  auto props = parse_json(sni_host("props " + item));
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ((*props)["Title"], "Zuvor");
  const std::string first_image = (*props)["IconName"].get<std::string>();
  EXPECT_EQ(png_of(first_image), png_of(ZUVOR_TEST_ICON_IDLE));
  EXPECT_TRUE(first_image.starts_with(images.path().string())) << first_image;

  auto layout = parse_json(sni_host("layout " + item));
  ASSERT_TRUE(layout) << sni_host("layout " + item);
  ASSERT_EQ(layout->size(), 5u) << layout->dump();
  EXPECT_EQ((*layout)[0]["label"], "First");
  EXPECT_EQ((*layout)[0]["shortcut"], Json::array({"Control+Alt+k"}));
  EXPECT_EQ((*layout)[1]["type"], "separator");
  EXPECT_EQ((*layout)[2]["toggle"], "checkmark");
  EXPECT_EQ((*layout)[2]["checked"], true);
  EXPECT_EQ((*layout)[3]["enabled"], false);
  EXPECT_EQ((*layout)[4]["children"][0]["label"], "Inner");

  EXPECT_EQ(sni_host("click " + item + " Disabled"), "");
  EXPECT_EQ(sni_host("click " + item + " First"), "");
  EXPECT_EQ(sni_host("click " + item + " More Inner"), "");
  EXPECT_EQ(sni_host("click " + item + " Checked"), "");
  ASSERT_TRUE(spin_until([&] { return picked.size() >= 3; }));
  EXPECT_EQ(picked, (std::vector<std::string>{"first", "inner", "check"}));

  // The same entries with new texts and states change in place: each item
  // keeps its id on the bus (a menu the desktop holds open follows, and a
  // pick of what it showed still lands), and the new state is no pick.
  auto ids = [](const Json& entries) {
    std::vector<Json> out;
    for (const Json& entry : entries) out.push_back(entry["id"]);
    return out;
  };
  const std::vector<Json> ids_before = ids(*layout);
  const std::vector<Json> inner_ids_before = ids((*layout)[4]["children"]);
  MenuEntry sub_renamed{EntryKind::submenu, "", "More now", true, false, std::nullopt, {}};
  sub_renamed.children.push_back(MenuEntry{EntryKind::item, "inner", "Inner now", false, false, std::nullopt, {}});
  (*icon)->set_menu({
      MenuEntry{EntryKind::item, "first", "First 0:01", true, false, "Ctrl+Alt+K", {}},
      MenuEntry{EntryKind::separator, "", "", true, false, std::nullopt, {}},
      MenuEntry{EntryKind::check_item, "check", "Checked", true, false, std::nullopt, {}},
      MenuEntry{EntryKind::item, "off", "Enabled now", true, false, std::nullopt, {}},
      sub_renamed,
  });
  Json changed;
  ASSERT_TRUE(spin_until([&] {
    auto now = parse_json(sni_host("layout " + item));
    if (now) changed = *now;
    return now && now->size() == 5 && (*now)[0]["label"] == "First 0:01" && (*now)[2]["checked"] == false &&
           (*now)[3]["enabled"] == true && (*now)[4]["children"][0]["label"] == "Inner now";
  })) << changed.dump();
  EXPECT_EQ(ids(changed), ids_before);
  EXPECT_EQ(ids(changed[4]["children"]), inner_ids_before);
  EXPECT_EQ(changed[4]["label"], "More now");
  EXPECT_EQ(changed[4]["children"][0]["enabled"], false);
  EXPECT_EQ(sni_host("click " + item + " 'Enabled now'"), "");
  ASSERT_TRUE(spin_until([&] { return picked.size() >= 4; }));
  EXPECT_EQ(picked, (std::vector<std::string>{"first", "inner", "check", "off"}));

  // A new menu replaces the old whole; a new image gets a file of its own.
  (*icon)->set_menu({MenuEntry{EntryKind::item, "only", "Only", true, false, std::nullopt, {}}});
  ASSERT_TRUE(spin_until([&] {
    auto now = parse_json(sni_host("layout " + item));
    return now && now->size() == 1 && (*now)[0]["label"] == "Only";
  }));
  ASSERT_TRUE((*icon)->set_image_png(png_of(ZUVOR_TEST_ICON_RECORDING)));
  std::string second_image;
  ASSERT_TRUE(spin_until([&] {
    auto now = parse_json(sni_host("props " + item));
    if (now) second_image = (*now)["IconName"].get<std::string>();
    return second_image != first_image;
  }));
  EXPECT_EQ(png_of(second_image), png_of(ZUVOR_TEST_ICON_RECORDING));
  const std::vector<std::uint8_t> junk{'n', 'o', 't'};
  EXPECT_FALSE((*icon)->set_image_png(junk));

  // The icon going away takes its object off the bus (the watcher forgets
  // an item when its program leaves the bus).
  icon->reset();
  EXPECT_TRUE(spin_until([&] { return !parse_json(sni_host("props " + item)); }));
  g_object_unref(bus);
}

// The indicator library can ask for its host's proxy before its own bus
// connection is open; GIO refuses with a critical and that indicator never
// registers. The icon recognises the refusal and makes the indicator again
// under a name of its own, with its menu, and the critical is not printed.
TEST_F(StatusIconLive, AnIndicatorThatAskedBeforeItsBusWasOpenIsMadeAgain) {
  zuvor::testing::TempDir images;
  StatusIconConfig config;
  static int round = 0;
  const std::string id = "zuvor_test_race_" + std::to_string(::getpid()) + "_" + std::to_string(++round);
  config.id = id;
  config.title = "Zuvor";
  config.icon_png = png_of(ZUVOR_TEST_ICON_IDLE);
  config.image_folder = images.path();
  config.menu = {MenuEntry{EntryKind::item, "kept", "Kept", true, false, std::nullopt, {}}};
  ::testing::internal::CaptureStderr();
  auto icon = create_status_icon(std::move(config));
  ASSERT_TRUE(icon) << icon.error();
  // What GIO says, from the loop's thread, before the first indicator has
  // reached the host.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "%s: assertion '%s' failed", "g_dbus_proxy_new",
        "G_IS_DBUS_CONNECTION (connection)");
  g_main_context_release(nullptr);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string item =
      std::string(g_dbus_connection_get_unique_name(bus)) + "/org/ayatana/NotificationItem/" + id + "_1";
  const bool registered = spin_until([&] {
    auto layout = parse_json(sni_host("layout " + item));
    return layout && layout->size() == 1 && (*layout)[0]["label"] == "Kept";
  });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(registered) << sni_host("items") << "\n" << sni_host("layout " + item) << "\n" << printed;
  EXPECT_NE(printed.find("[tray] the indicator looked for the notification area"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("G_IS_DBUS_CONNECTION"), std::string::npos) << printed;

  icon->reset();
  EXPECT_TRUE(spin_until([&] { return !parse_json(sni_host("props " + item)); }));
  g_object_unref(bus);
}

// The indicator lets go of a replaced menu from an idle callback, which can
// run after the icon is gone (the program's next icon, or the loop's last
// turns); menus with accelerators must still be safe to destroy then.
TEST_F(StatusIconLive, MenusLetGoOfAfterTheIconIsGoneAreDestroyedSafely) {
  zuvor::testing::TempDir images;
  const auto menu_with = [](const char* id) {
    return Menu{MenuEntry{EntryKind::item, id, "Record", true, false, "Ctrl+Alt+R", {}},
                MenuEntry{EntryKind::item, "shot", "Screenshot", true, false, "Ctrl+Shift+5", {}}};
  };
  for (int round = 0; round < 3; ++round) {
    StatusIconConfig config;
    config.id = "zuvor_test_release_" + std::to_string(::getpid()) + "_" + std::to_string(round);
    config.title = "Zuvor";
    config.icon_png = png_of(ZUVOR_TEST_ICON_IDLE);
    config.image_folder = images.path();
    config.menu = menu_with("first");
    auto icon = create_status_icon(std::move(config));
    ASSERT_TRUE(icon) << icon.error();
    (*icon)->set_menu(menu_with("second"));
    (*icon)->set_menu(menu_with("third"));
    icon->reset();
    // The pending callbacks run here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

}  // namespace
}  // namespace zuvor::platform::tray
