// The application as the program assembles it, on the session's display:
// the set-up builds the three windows, the main page comes from the
// embedded table with its policy, a page's call reaches the command hook
// and gets its answer, native events reach the page, every window shares
// one storage and carries the icon, the command layer's handle reaches the
// windows and the state, and a page of any other origin is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "app/command_hook.h"
#include "app/main_hidden_state.h"
#include "app/permanent_windows.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "platform/shell/live_app.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using zuvor::testing::LiveApp;

struct AppFixture : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  zuvor::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  zuvor::testing::ScopedEnv validation{"ZUVOR_CAPTURE_VALIDATION_MODE", std::nullopt};

  std::unique_ptr<shell::RunnableApp> build() {
    auto context =
        std::make_shared<const context::AppContext>(context::build_app_context(context::embedded_web_assets()));
    auto app = build_app(make_app_builder(false), context);
    if (!app) throw std::runtime_error(app.error());
    return std::move(*app);
  }
};

// A page-side call of `command` with a JSON body, as the pages' bridge makes it.
std::string ipc_call(const std::string& command, const std::string& body) {
  return "const r = await fetch('/ipc/" + command +
         "', {method: 'POST', headers: {'content-type': 'application/json'}, body: " + body +
         "}); return {status: r.status, type: r.headers.get('content-type'), text: await r.text()};";
}

TEST_F(AppFixture, MainPageIsOursAndTalksToTheNativeSide) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        auto windows = l.on_main([&] {
          Json out = Json::object();
          for (shell::Window* w : app->windows()) out[w->label()] = w->is_visible();
          return out;
        });
        // Ready showed the main window; the other two stay hidden, and load
        // their pages once the main page is up.
        EXPECT_EQ(windows, (Json{{"camera-overlay", false}, {"main", true}, {"recorder-controls", false}}));
        ASSERT_TRUE(l.wait_loaded("camera-overlay"));
        ASSERT_TRUE(l.wait_loaded("recorder-controls"));
        EXPECT_EQ(l.eval("recorder-controls", "return location.href;").value(),
                  "zuvor://localhost/index.html#/recorder-controls");

        auto page = l.eval("main", R"(const r = await fetch('/index.html');
            return {status: r.status, type: r.headers.get('content-type'),
                    csp: r.headers.get('content-security-policy'), url: location.href,
                    patched: window.__zuvor_wkwebview_fetch_patch_applied__ === true};)");
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ((*page)["status"], 200);
        EXPECT_EQ((*page)["type"], "text/html");
        std::string csp = (*page)["csp"].get<std::string>();
        EXPECT_NE(csp.find("script-src 'self' blob:"), std::string::npos) << csp;
        EXPECT_NE(csp.find("'sha256-"), std::string::npos) << csp;
        EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
        EXPECT_EQ((*page)["url"], "zuvor://localhost/index.html");
        EXPECT_EQ((*page)["patched"], true);  // the main window's document-start script ran

        // The command dispatcher answers: the session's one Xvfb screen.
        auto monitors = l.eval("main", ipc_call("list_monitors", "'{}'"));
        ASSERT_TRUE(monitors) << monitors.error();
        EXPECT_EQ((*monitors)["status"], 200);
        EXPECT_EQ((*monitors)["type"], "application/json");
        auto list = parse_json((*monitors)["text"].get<std::string>());
        ASSERT_TRUE(list && list->is_array() && !list->empty()) << (*monitors)["text"];
        EXPECT_EQ((*list)[0]["width"], 1920);
        EXPECT_EQ((*list)[0]["height"], 1080);

        auto invalid = l.eval("main", ipc_call("discard_recording_file", "JSON.stringify({filePath: 3})"));
        ASSERT_TRUE(invalid) << invalid.error();
        EXPECT_EQ((*invalid)["status"], 400);
        EXPECT_NE((*invalid)["text"].get<std::string>().find("invalid args"), std::string::npos) << (*invalid)["text"];

        auto unknown = l.eval("main", R"(const r = await fetch('/ipc/no_such_command', {method: 'POST'});
            return {status: r.status, text: await r.text()};)");
        ASSERT_TRUE(unknown) << unknown.error();
        EXPECT_EQ((*unknown)["status"], 400);
        EXPECT_EQ((*unknown)["text"], "Command no_such_command not found");

        auto acl = l.eval("main", R"(const r = await fetch('/ipc/' + encodeURIComponent('plugin:window|hide'),
            {method: 'POST'}); return {status: r.status, text: await r.text()};)");
        ASSERT_TRUE(acl) << acl.error();
        EXPECT_EQ((*acl)["text"], "Command plugin:window|hide not allowed by ACL");

        ASSERT_TRUE(l.eval("main",
                           "window.got = []; window.__zuvorNative.subscribe((e, p) => "
                           "window.got.push([e, p])); return true;"));
        app->events().emit_to("main", "zuvor:main-window-visibility", Json{{"visible", true}});
        ASSERT_TRUE(l.wait_until("main", "return window.got.length === 1;"));
        EXPECT_EQ(l.eval("main", "return window.got[0];").value(),
                  Json::array({"zuvor:main-window-visibility", Json{{"visible", true}}}));

        // What the main window shows, for a person to look at.
        std::string command = std::string("mkdir -p '") + ZUVOR_TEST_ARTIFACT_DIR + "' && import -window root '" +
                              ZUVOR_TEST_ARTIFACT_DIR + "/main-window.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// The built page's own bridge in WebKit: it boots the main surface, calls a
// listing command through its invoke and hears an event it sent to its own
// window, then writes the outcome into its title.
TEST_F(AppFixture, BuiltPageBootsAndRoundTripsThroughItsBridge) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        // The navigation starts after this evaluation has answered: a page
        // that leaves mid-evaluation may never answer it.
        ASSERT_TRUE(l.eval("main",
                           "setTimeout(() => { location.href = 'zuvor://localhost/index.html?selftest=bridge"
                           "&selftest-command=list_monitors'; }, 0); return true;"));
        ASSERT_TRUE(l.wait_until("main", "return window.__zuvor_selftest !== undefined;"));
        auto result = l.eval("main",
                             "return {result: window.__zuvor_selftest, title: document.title, "
                             "surface: document.documentElement.dataset.zuvorSurface ?? null};");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["title"], "zuvor-selftest: ok") << result->dump();
        EXPECT_EQ((*result)["result"]["label"], "main");
        EXPECT_TRUE((*result)["result"]["answer"].is_array()) << result->dump();
        EXPECT_EQ((*result)["surface"], "main") << result->dump();
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

// The GTK window of a label, found through the role the shell gives it
// (main thread).
GtkWindow* toplevel_of(std::string_view label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* role = gtk_window_get_role(window);
    if (role != nullptr && label == role) found = window;
  }
  g_list_free(all);
  return found;
}

// The sizes of the icon list a GTK window carries (main thread).
Json icon_sizes(GtkWindow* window) {
  Json sizes = Json::array();
  GList* icons = gtk_window_get_icon_list(window);
  for (GList* item = icons; item != nullptr; item = item->next) {
    GdkPixbuf* pixbuf = GDK_PIXBUF(item->data);
    sizes.push_back(std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" + std::to_string(gdk_pixbuf_get_height(pixbuf)));
  }
  g_list_free(icons);
  return sizes;
}

// The sizes of the icons the window manager reads from an X window's
// _NET_WM_ICON: width, height, then that many pixels, for each size.
Json net_wm_icon_sizes(GtkWindow* window) {
  Json sizes = Json::array();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return sizes;
  GdkAtom type{};
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Far more than the few small icons take; the property is read whole.
  constexpr gulong kMaxIconLongs = 1 << 20;
  if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"),
                        0, kMaxIconLongs, FALSE, &type, &format, &length, &data)) {
    return sizes;
  }
  // Format-32 properties come as longs.
  const auto* values = reinterpret_cast<const long*>(data);
  const std::size_t count = static_cast<std::size_t>(length) / sizeof(long);
  for (std::size_t i = 0; i + 1 < count;) {
    const long width = values[i];
    const long height = values[i + 1];
    sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    i += 2 + static_cast<std::size_t>(width * height);
  }
  g_free(data);
  return sizes;
}

// Every window the program makes keeps its page's data in one storage, the
// one in the data directory the start-up chose, so that a value one page
// stores is there for the pages of the other windows; and every window
// carries the program's icon.
TEST_F(AppFixture, EveryWindowSharesOneStorageAndCarriesTheProgramIcon) {
  auto app = build();
  LiveApp live(*app);
  const std::string picker = "window-picker-shared-storage";
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        // A window made later, as the pickers are, with nothing said about
        // where its page keeps its data.
        ASSERT_TRUE(l.on_main([&] {
          shell::WindowConfig c;
          c.label = picker;
          c.page = "index.html?overlay=window-picker&requestId=shared-storage&purpose=capture";
          c.title = "Pick a window";
          c.visible = false;
          return app->create_window(c).has_value();
        }));
        ASSERT_TRUE(l.wait_loaded(picker));
        ASSERT_TRUE(l.eval("main", "localStorage.setItem('zuvor-test-shared', 'from main'); return true;"));
        EXPECT_TRUE(l.wait_until(picker, "return localStorage.getItem('zuvor-test-shared') === 'from main';"));
        ASSERT_TRUE(l.eval(picker, "localStorage.setItem('zuvor-test-back', 'from the picker'); return true;"));
        EXPECT_TRUE(
            l.wait_until("camera-overlay", "return localStorage.getItem('zuvor-test-back') === 'from the picker';"));

        auto icons = l.on_main([&] {
          Json out = Json::object();
          for (const std::string& label :
               {std::string("main"), std::string("camera-overlay"), std::string("recorder-controls"), picker}) {
            GtkWindow* window = toplevel_of(label);
            out[label] = window == nullptr ? Json() : icon_sizes(window);
          }
          out["_NET_WM_ICON of main"] = net_wm_icon_sizes(toplevel_of("main"));
          return out;
        });
        const Json expected = Json::array({"32x32", "16x16", "48x48", "64x64"});
        for (const std::string& label :
             {std::string("main"), std::string("camera-overlay"), std::string("recorder-controls"), picker}) {
          EXPECT_EQ(icons[label], expected) << label;
        }
        // What the window manager sees of the shown main window.
        EXPECT_EQ(icons["_NET_WM_ICON of main"], expected);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

// The command layer's handle over the shell, used from a thread other than
// the main one as an asynchronous command would: windows by label, shown and
// hidden on the main thread, and the managed state the start-up registered.
TEST_F(AppFixture, CommandHandleReachesTheShellsWindowsAndState) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        commands::AppHandle* handle = app->state<ShellAppHandle>();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->window_exists("recorder-controls"));
        EXPECT_FALSE(handle->window_exists("debugger"));
        auto missing = handle->show_window("debugger");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "no window labelled debugger");

        ASSERT_TRUE(handle->show_window("recorder-controls"));
        EXPECT_TRUE(l.on_main([&] { return app->window("recorder-controls")->is_visible(); }));
        ASSERT_TRUE(handle->hide_window("recorder-controls"));
        EXPECT_FALSE(l.on_main([&] { return app->window("recorder-controls")->is_visible(); }));

        EXPECT_EQ(handle->state<MainHiddenState>(), app->state<MainHiddenState>());
        EXPECT_NE(handle->state<MainHiddenState>(), nullptr);
        EXPECT_EQ(handle->state<std::string>(), nullptr);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

TEST_F(AppFixture, PageOfAnotherOriginIsRefused) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        // The main window cannot even go there: its filter keeps it home.
        ASSERT_TRUE(l.eval("main", "location.href = 'data:text/html,<p>elsewhere</p>'; return true;"));
        ASSERT_TRUE(l.on_main([&] {
          shell::WindowConfig c;
          c.label = "stranger";
          c.page = "data:text/html,<p>not ours</p>";
          return app->create_window(c).has_value();
        }));
        ASSERT_TRUE(l.wait_loaded("stranger"));
        auto refused = l.eval("stranger", R"(try {
              const r = await fetch('zuvor://localhost/ipc/list_monitors', {method: 'POST', body: '{}'});
              return {status: r.status};
            } catch (e) { return {error: String(e)}; })");
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_NE((*refused)["status"], 200) << refused->dump();
        EXPECT_EQ(l.on_main([&] { return app->window("main")->current_url(); }), "zuvor://localhost/index.html");
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
