// The tray and the global hotkeys of the application as the program
// assembles it, on the session's display and bus: a typed combination
// reaches the main page's capture hook; a combination another client held
// first is a conflict until refresh_hotkeys after its release; the tray item
// is on the session's watcher with the signed-out menu, follows the sign-in
// and a recording (layout and image), shares start at login with the
// pages (each follows the other's change), and its "Quit Zuvor" during a
// recording opens the quit guard's dialog instead of quitting, and its
// "Stop and Save" ends with a playable take before the exit.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "platform/hotkeys/global_shortcuts.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/file_io.h"
#include "support/json.h"
#include "support/test_env.h"
#include "video/recorder.h"
#include "video/records.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::LiveApp;
namespace hk = platform::hotkeys;

std::string sni_host(const std::string& args) {
  return shell_output(std::string(std::getenv("ZUVOR_SNI_HOST")) + " " + args);
}

// Each look at the bus takes a round trip of a new process; this bounds
// about 10 s on an idle machine.
constexpr int kLooks = 200;

// The item's menu once `ready` holds for it: the exported menu follows a
// change after the bus has carried it. Empty when it never does.
Json layout_when(const std::string& item, const std::function<bool(const Json&)>& ready) {
  for (int i = 0; i < kLooks; ++i) {
    auto layout = parse_json(sni_host("layout " + item));
    if (layout && ready(*layout)) return *layout;
  }
  return Json::array();
}

std::vector<std::string> labels(const Json& layout) {
  std::vector<std::string> out;
  for (const Json& entry : layout)
    out.push_back(entry["type"] == "separator" ? "-" : entry["label"].get<std::string>());
  return out;
}

struct TrayLive : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  zuvor::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  zuvor::testing::ScopedEnv validation{"ZUVOR_CAPTURE_VALIDATION_MODE", std::nullopt};

  void SetUp() override {
    if (std::getenv("ZUVOR_SNI_HOST") == nullptr) GTEST_SKIP() << "needs scripts/session";
  }
};

TEST_F(TrayLive, HotkeysAndTheTrayOfTheAssembledProgram) {
  // The full-screen screenshot on its default, the region screenshot on a
  // combination another client of the display holds before the start.
  const auto config = home.path() / "config" / "com.tarvelin.zuvor";
  std::filesystem::create_directories(config);
  ASSERT_TRUE(
      write_file(config / "hotkeys.json",
                 R"([{"leaf_id":"image.capture.full_screen","mods":["Super","Shift"],"code":"Digit1","enabled":true},
                             {"leaf_id":"image.capture.region","mods":["Control","Alt"],"code":"KeyR","enabled":true}])"));
  auto other = hk::open_x11_shortcuts();
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->register_shortcut(hk::Shortcut{hk::kControl | hk::kAlt, 19}, [](hk::ShortcutState) {}));

  auto context =
      std::make_shared<const context::AppContext>(context::build_app_context(context::embedded_web_assets()));
  auto app = build_app(make_app_builder(false), context);
  ASSERT_TRUE(app) << app.error();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // The item's path is ".../zuvor", or ".../zuvor_N" when the indicator had
  // to be made again.
  const std::string item_prefix =
      std::string(g_dbus_connection_get_unique_name(bus)) + "/org/ayatana/NotificationItem/zuvor";

  LiveApp live(**app);
  std::promise<Json> at_exit;
  auto exited = at_exit.get_future();
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));

        // The statuses after start-up, then after the other client let go.
        auto statuses = l.eval("main", page_ipc("get_hotkeys", "{}"));
        ASSERT_TRUE(statuses) << statuses.error();
        ASSERT_EQ(statuses->size(), 10u) << statuses->dump();
        EXPECT_EQ((*statuses)[0]["status"], "ok");
        EXPECT_EQ((*statuses)[1]["status"], "conflict");
        EXPECT_EQ((*statuses)[1]["error"], hk::kTakenByAnotherProgram);
        EXPECT_EQ((*statuses)[2]["status"], "disabled");
        ASSERT_TRUE((*other)->unregister_all());
        auto refreshed = l.eval("main", page_ipc("refresh_hotkeys", "{}"));
        ASSERT_TRUE(refreshed) << refreshed.error();
        EXPECT_EQ((*refreshed)[1]["status"], "ok") << refreshed->dump();

        // A typed combination reaches the page's capture hook. The page
        // puts its own hook in place once its capture entry has mounted,
        // which can be well after it has loaded: replaced before that, the
        // test's would be put back by the page's.
        ASSERT_TRUE(l.wait_until("main", "return typeof window.__zuvorHotkeyCapture === 'function';"));
        ASSERT_TRUE(l.eval("main",
                           "window.__got = []; window.__zuvorHotkeyCapture = (id) => window.__got.push(id); "
                           "return true;"));
        ASSERT_EQ(shell_output("xdotool key super+shift+1"), "");
        ASSERT_TRUE(l.wait_until("main", "return window.__got.length > 0;"));
        EXPECT_EQ(l.eval("main", "return window.__got;").value(), Json::array({"image.capture.full_screen"}));

        // The tray item with the signed-out menu.
        std::string items;
        std::string item;
        for (int i = 0; i < 200 && item.empty(); ++i) {
          items = sni_host("items");
          if (auto list = parse_json(items); list && list->is_array()) {
            for (const Json& entry : *list) {
              if (entry.is_string() && entry.get<std::string>().starts_with(item_prefix))
                item = entry.get<std::string>();
            }
          }
        }
        ASSERT_FALSE(item.empty()) << items;
        Json layout = layout_when(item, [](const Json& m) { return m.size() == 5; });
        EXPECT_EQ(labels(layout),
                  (std::vector<std::string>{"Sign In\u2026", "-", "Start at login", "-", "Quit Zuvor"}));

        // Start at login is one entry for the tray and the pages: the
        // page's change shows in the tray's check item, the tray's toggle
        // in what the page reads, and both write the same file.
        const auto entry = home.path() / "config" / "autostart" / "com.tarvelin.zuvor.desktop";
        auto checked = [](bool on) { return [on](const Json& m) { return m.size() == 5 && m[2]["checked"] == on; }; };
        ASSERT_FALSE(layout[2]["checked"]) << layout;
        ASSERT_EQ(l.eval("main", page_ipc("plugin:autostart|enable", "{}")).value(), Json(nullptr));
        layout = layout_when(item, checked(true));
        EXPECT_EQ(layout.size(), 5u) << "the tray's check item did not follow the page";
        auto page_entry = zuvor::testing::read_file(entry);
        ASSERT_TRUE(page_entry);
        ASSERT_EQ(sni_host("click " + item + " 'Start at login'"), "");
        layout = layout_when(item, checked(false));
        EXPECT_EQ(layout.size(), 5u) << "the tray's toggle did not turn it off";
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_EQ(l.eval("main", page_ipc("plugin:autostart|is_enabled", "{}")).value(), Json(false));
        ASSERT_EQ(sni_host("click " + item + " 'Start at login'"), "");
        layout_when(item, checked(true));
        EXPECT_EQ(l.eval("main", page_ipc("plugin:autostart|is_enabled", "{}")).value(), Json(true));
        EXPECT_EQ(zuvor::testing::read_file(entry), page_entry) << "the tray wrote another entry than the page";
        ASSERT_EQ(l.eval("main", page_ipc("plugin:autostart|disable", "{}")).value(), Json(nullptr));
        layout_when(item, checked(false));

        // Signed in: the 22 entries, the hotkey beside its item.
        ASSERT_TRUE(l.eval("main", page_ipc("set_auth_state", "{signedIn: true}")));
        layout = layout_when(item, [](const Json& m) { return m.size() == 22; });
        ASSERT_EQ(layout.size(), 22u);
        EXPECT_EQ(layout[2]["label"], "Screenshot");
        EXPECT_EQ(layout[2]["shortcut"], Json::array({"Shift+Super+1"}));
        EXPECT_EQ(layout[4]["label"], "Screenshot Region…");
        EXPECT_EQ(layout[4]["shortcut"], Json::array({"Control+Alt+r"}));

        // A recording shown: the recording layout and the red image.
        auto before = parse_json(sni_host("props " + item));
        ASSERT_TRUE(before);
        ASSERT_TRUE(l.eval("main", page_ipc("set_recording_state", "{recording: true, kind: 'Screen'}")));
        layout = layout_when(item, [](const Json& m) { return m.size() == 5; });
        ASSERT_EQ(layout.size(), 5u);
        EXPECT_TRUE(layout[0]["label"].get<std::string>().starts_with("Stop Recording (Screen \u00b7 0:0"))
            << layout[0]["label"];
        // The image blinks between red and the idle one, so a single look
        // can land on an idle phase: the red one shows within a few looks.
        bool red_shown = false;
        for (int i = 0; i < kLooks && !red_shown; ++i) {
          auto after = parse_json(sni_host("props " + item));
          red_shown = after && (*after)["IconName"] != (*before)["IconName"];
        }
        EXPECT_TRUE(red_shown) << "the recording image never showed";

        // "Quit Zuvor" while the engine records opens the quit guard's
        // dialog; closing it without a button keeps the program running.
        ASSERT_EQ(l.eval("main", page_ipc("start_video_recording",
                                          "{scope: ['fullscreen'], withAudio: false, audioOptions: null}"))
                      .value(),
                  Json(nullptr));
        ASSERT_EQ(sni_host("click " + item + " 'Quit Zuvor'"), "");
        std::string dialog;
        for (int i = 0; i < 200 && dialog.empty(); ++i) {
          dialog = shell_output("xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                                " --name '^Quit Zuvor$'");
          if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(dialog.empty()) << "no quit dialog";
        auto dialog_gone = [&] {
          return zuvor::testing::command_output("xwininfo -id " + dialog + " 2>/dev/null").find("IsViewable") ==
                 std::string::npos;
        };
        ASSERT_TRUE(zuvor::testing::type_into_dialog_until(dialog, "Escape", dialog_gone, std::chrono::seconds(60)));
        EXPECT_EQ(l.eval("main", page_ipc("is_video_recording", "{}")).value(), Json(true));

        // Asked again and answered "Stop and Save" (Alt+S): the main page
        // stops and saves the take, then asks for the exit.
        ASSERT_TRUE(l.eval("main", R"(window.__zuvorNative.subscribe(async (event) => {
            if (event !== 'zuvor:quit-stop-and-save') return;
            await fetch('/ipc/stop_video_recording', {method: 'POST'});
            await fetch('/ipc/exit_after_recording_save', {method: 'POST'});
          }); return true;)"));
        ASSERT_EQ(sni_host("click " + item + " 'Quit Zuvor'"), "");
        dialog.clear();
        for (int i = 0; i < 200 && dialog.empty(); ++i) {
          dialog = shell_output("xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                                " --name '^Quit Zuvor$' | head -n 1");
          if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(dialog.empty()) << "no second quit dialog";
        ASSERT_TRUE(zuvor::testing::type_into_dialog_until(
            dialog, "alt+s", [&] { return exited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(90)));
      },
      [&](shell::App& a, shell::RunEvent& event) {
        on_run_event(a, event);
        if (event.kind != shell::RunEventKind::exit) return;
        at_exit.set_value(Json{{"recording", video::is_video_recording()}, {"saving", video::saves_in_flight.load()}});
      });
  g_object_unref(bus);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  // The exit came after the take was stopped and saved, and it plays.
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(exited.get(), (Json{{"recording", false}, {"saving", 0}}));
  std::vector<std::filesystem::path> takes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() / "data")) {
    if (entry.path().extension() == ".mp4") takes.push_back(entry.path());
  }
  ASSERT_EQ(takes.size(), 1u);
  const std::string duration = shell_output(
      "ffprobe -v error -select_streams v -show_entries format=duration -of csv=p=0 '" + takes[0].string() + "'");
  EXPECT_GT(std::atof(duration.c_str()), 0.3) << takes[0] << ": " << duration;
}

}  // namespace
}  // namespace zuvor::app
