// The application as the program assembles it, on the session's display:
// the set-up builds the three windows, the main page comes from the
// embedded table with its policy, a page's call reaches the command hook
// and gets its answer, native events reach the page, every window shares
// one web process and one storage and carries the icon, the command layer's handle reaches the
// windows and the state, a page's backend call reaches a fake backend
// through the native forwarding, long answers reach the page as they arrive,
// and a page of any other origin is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/assembled_app.h"
#include "app/command_hook.h"
#include "app/main_hidden_state.h"
#include "app/main_visibility.h"
#include "app/permanent_windows.h"
#include "app/quit_flow.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "fault_server/fault_server.h"
#include "platform/shell/live_app.h"
#include "platform/shell/web_processes.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"
#include "support/test_env.h"
#include "video/recorder.h"
#include "video/records.h"
// The audio-only tests' runner of outside programs: an argument list, output
// read until a marker, killed when the test ends.
#include "../audio_only/process.h"

namespace zuvor::app {
namespace {

using zuvor::testing::LiveApp;

struct AppFixture : testing::AssembledAppTest {};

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
        // The main window comes up once the start-up update check is over
        // (here: its attempts fail, the build's update host being out of
        // reach); the other two stay hidden, and load their pages once the
        // main page is up. After the main page has loaded the program
        // builds, hidden too, the windows a user waits for: the region
        // overlay of the first display and the post-capture panel.
        Json windows;
        zuvor::testing::eventually(
            [&] {
              windows = l.on_main([&] {
                Json out = Json::object();
                for (shell::Window* w : app->windows()) out[w->label()] = w->is_visible();
                return out;
              });
              return windows["main"] == true && windows.contains("region-overlay-0") &&
                     windows.contains("post-capture-hud");
            },
            std::chrono::seconds(30));
        EXPECT_EQ(windows, (Json{{"camera-overlay", false},
                                 {"main", true},
                                 {"post-capture-hud", false},
                                 {"recorder-controls", false},
                                 {"region-overlay-0", false}}));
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
        // The program emits events of its own to the page at any time (its
        // window's visibility as it comes up, later on a loaded machine):
        // the test's event is told apart by a name of its own.
        app->events().emit_to("main", "zuvor:live-test-probe", Json{{"visible", true}});
        ASSERT_TRUE(l.wait_until("main", "return window.got.some(([e]) => e === 'zuvor:live-test-probe');"));
        EXPECT_EQ(l.eval("main", "return window.got.filter(([e]) => e === 'zuvor:live-test-probe');").value(),
                  Json::array({Json::array({"zuvor:live-test-probe", Json{{"visible", true}}})}));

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
        ASSERT_TRUE(l.run_main_selftest("selftest=bridge&selftest-command=list_monitors"));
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

// The page's backend client in WebKit: the main page reads the current user
// through its client, the native forwarding command carries the request to
// the fake backend on the loopback, and the answer comes back as the typed
// record the client makes of it.
TEST_F(AppFixture, PageReachesTheFakeBackendThroughTheForwardingCommand) {
  // Node starts the fake backend in well under a second; a loaded two-core
  // machine building in parallel gets ten times that.
  constexpr std::chrono::milliseconds kBackendStart_ms{10000};
  zuvor::audio_only::ChildProcess backend(
      {"/usr/bin/env", "node", ZUVOR_FAKE_BACKEND, "--user", "selftest-user", "--token", "zuvor-selftest"});
  ASSERT_TRUE(backend.started()) << backend.spawn_error();
  const std::string marker = "fake-backend listening ";
  const std::string& out = backend.read_until("\n", kBackendStart_ms);
  const auto at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  const auto end = out.find('\n', at);
  ASSERT_NE(end, std::string::npos) << out;
  const std::string origin = out.substr(at + marker.size(), end - at - marker.size());

  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        ASSERT_TRUE(l.run_main_selftest("selftest=api&backend=" + origin));
        auto result = l.eval("main", "return {result: window.__zuvor_selftest, title: document.title};");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["title"], "zuvor-selftest: ok") << result->dump();
        const Json& user = (*result)["result"]["answer"];
        EXPECT_EQ(user["id"], "selftest-user") << result->dump();
        EXPECT_EQ(user["email"], "selftest-user@example.test") << result->dump();
        // The client keeps only the current user's fields.
        EXPECT_FALSE(user.contains("shareDefaults")) << result->dump();
        EXPECT_EQ(user["role"], "user") << result->dump();
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

std::string pattern_body(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 16));
  return bytes;
}

// FNV-1a (32 bits) as hex, as the page's transport self-test tells a body.
std::string fnv1a_hex(std::string_view bytes) {
  std::uint32_t hash = 0x811c9dc5u;
  for (const char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x01000193u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

// Long backend answers in the program, through the main page's own
// transport and the native forwarding: a 10 MiB body arrives whole, and so
// does one whose length nobody announced; a body the server sends slowly reaches the page as it comes, its status and
// headers while the server still holds most of it; a body that breaks off
// half way leaves the answer with its status and headers and no body.
TEST_F(AppFixture, LongBackendAnswersReachThePageAsTheyArrive) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string large = pattern_body(10 * kMiB);
  zuvor::testing::Reply slow =
      zuvor::testing::Reply::with(206, pattern_body(4 * kMiB), {{"Content-Type", "video/mp4"}});
  slow.pause_after = kMiB;
  zuvor::testing::Reply cut = zuvor::testing::Reply::with(200, pattern_body(3 * kMiB), {{"X-Answer", "cut"}});
  cut.cut_after = 3 * kMiB / 2;
  // No length ahead: the page learns the body's end when it comes.
  zuvor::testing::Reply unannounced = zuvor::testing::Reply::with(200, pattern_body(2 * kMiB + 3));
  unannounced.close_delimited = true;
  zuvor::testing::FaultServer server;
  server.on_request([&](const zuvor::testing::Received& request) {
    if (request.target == "/large") {
      return zuvor::testing::Reply::with(200, large,
                                         {{"Content-Type", "application/octet-stream"}, {"X-Answer", "large"}});
    }
    if (request.target == "/slow") return slow;
    if (request.target == "/cut") return cut;
    if (request.target == "/unannounced") return unannounced;
    return zuvor::testing::Reply::with(404);
  });
  const auto url = [&](std::string_view path) { return write_json(Json(server.url(path))); };

  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        ASSERT_TRUE(l.run_main_selftest("selftest=transport"));
        ASSERT_EQ(l.eval("main", "return window.__zuvor_selftest.ok;").value_or(Json()), true);

        auto whole = l.eval("main", "return await window.__zuvor_transport_selftest.request(" + url("/large") + ");");
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ((*whole)["status"], 200) << whole->dump();
        EXPECT_EQ((*whole)["length"], large.size());
        EXPECT_EQ((*whole)["fnv1a"], fnv1a_hex(large));
        EXPECT_NE(std::find((*whole)["headers"].begin(), (*whole)["headers"].end(), Json::array({"x-answer", "large"})),
                  (*whole)["headers"].end())
            << whole->dump();

        auto open_ended =
            l.eval("main", "return await window.__zuvor_transport_selftest.request(" + url("/unannounced") + ");");
        ASSERT_TRUE(open_ended) << open_ended.error();
        EXPECT_EQ((*open_ended)["length"], unannounced.body.size()) << open_ended->dump();
        EXPECT_EQ((*open_ended)["fnv1a"], fnv1a_hex(unannounced.body));

        auto broken = l.eval("main", "return await window.__zuvor_transport_selftest.request(" + url("/cut") + ");");
        ASSERT_TRUE(broken) << broken.error();
        EXPECT_EQ((*broken)["status"], 200) << broken->dump();
        EXPECT_EQ((*broken)["length"], 0) << broken->dump();
        EXPECT_NE(std::find((*broken)["headers"].begin(), (*broken)["headers"].end(), Json::array({"x-answer", "cut"})),
                  (*broken)["headers"].end())
            << broken->dump();

        // The slow body, as the page's bridge asks for it: the status and
        // headers come while the server holds all but the first MiB.
        ASSERT_TRUE(l.eval("main", R"(
          window.__slow = {};
          const fnv1a = (bytes) => { let h = 0x811c9dc5; for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
                                     return h.toString(16).padStart(8, '0'); };
          fetch('/ipc/http_backend_request', {method: 'POST', headers: {'content-type': 'application/json'},
                body: JSON.stringify({request: {method: 'GET', url: )" +
                                       url("/slow") +
                                       R"(, headers: []}})})
            .then(async (r) => {
              window.__slow.status = JSON.parse(r.headers.get('x-zuvor-http-meta')).status;
              const bytes = new Uint8Array(await r.arrayBuffer());
              window.__slow.body = {length: bytes.length, fnv1a: fnv1a(bytes)};
            })
            .catch((e) => { window.__slow.error = String(e); });
          return true;)"));
        ASSERT_TRUE(l.wait_until("main", "return window.__slow.status !== undefined || !!window.__slow.error;"));
        auto head = l.eval("main", "return window.__slow;");
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ((*head)["status"], 206) << head->dump();
        EXPECT_FALSE(head->contains("body")) << head->dump();
        server.release();
        ASSERT_TRUE(l.wait_until("main", "return window.__slow.body !== undefined || !!window.__slow.error;"));
        auto body = l.eval("main", "return window.__slow;");
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ((*body)["body"]["length"], slow.body.size()) << body->dump();
        EXPECT_EQ((*body)["body"]["fnv1a"], fnv1a_hex(slow.body)) << body->dump();
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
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
        ASSERT_TRUE(l.wait_loaded("camera-overlay"));
        ASSERT_TRUE(l.wait_loaded("recorder-controls"));
        // The four pages run in one web process, not one each.
        EXPECT_EQ(zuvor::testing::web_process_count(), 1u);
        ASSERT_TRUE(l.eval("main", "localStorage.setItem('zuvor-test-shared', 'from main'); return true;"));
        EXPECT_TRUE(l.wait_until(picker, "return localStorage.getItem('zuvor-test-shared') === 'from main';"));
        ASSERT_TRUE(l.eval(picker, "localStorage.setItem('zuvor-test-back', 'from the picker'); return true;"));
        EXPECT_TRUE(
            l.wait_until("camera-overlay", "return localStorage.getItem('zuvor-test-back') === 'from the picker';"));

        // The main window is shown once the start-up's update check is done.
        ASSERT_TRUE(zuvor::testing::eventually([&] {
          return l.on_main([] {
            GtkWindow* main = zuvor::testing::toplevel_of("main");
            return main != nullptr && gtk_widget_get_mapped(GTK_WIDGET(main));
          });
        })) << "the main window was never shown";
        auto icons = l.on_main([&] {
          Json out = Json::object();
          for (const std::string& label :
               {std::string("main"), std::string("camera-overlay"), std::string("recorder-controls"), picker}) {
            GtkWindow* window = zuvor::testing::toplevel_of(label);
            out[label] = window == nullptr ? Json() : icon_sizes(window);
          }
          out["_NET_WM_ICON of main"] = net_wm_icon_sizes(zuvor::testing::toplevel_of("main"));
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

using zuvor::testing::eventually;
using zuvor::testing::x_window_state;
using zuvor::testing::XWindowState;

// What the main page's call of a command answered: {status, type, text}.
Json page_call(LiveApp& l, const std::string& command, const std::string& body = "'{}'") {
  auto answer = l.eval("main", ipc_call(command, body));
  if (!answer) return Json{{"status", 0}, {"text", answer.error()}};
  return *answer;
}

// The main window on screen, framed by the window manager: its X window
// and where its frame's corner is.
std::pair<unsigned long, shell::PhysicalPosition> framed_main(LiveApp& l, shell::App& app) {
  unsigned long xid = l.on_main([] { return zuvor::testing::xid_of("main"); });
  EXPECT_TRUE(eventually([&] {
    XWindowState s = x_window_state(xid);
    return s.viewable && s.frame_top > 0;
  })) << "the main window was never framed";
  shell::PhysicalPosition where =
      l.on_main([&] { return app.window("main")->outer_position().value_or(shell::PhysicalPosition{}); });
  return {xid, where};
}

// Whether the window manager frames the main window with its corner there.
bool framed_at(unsigned long xid, shell::PhysicalPosition position) {
  XWindowState s = x_window_state(xid);
  return s.viewable && !s.override_redirect && s.frame_top > 0 && s.x == position.x + s.frame_left &&
         s.y == position.y + s.frame_top;
}

bool parked_off_screen(unsigned long xid) {
  XWindowState s = x_window_state(xid);
  return s.viewable && s.override_redirect && s.x == -32000 && s.y == -32000;
}

std::vector<std::filesystem::path> recordings_in(const std::filesystem::path& data_home) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_home / "com.tarvelin.zuvor" / "recordings", ec)) {
    if (entry.path().extension() == ".mp4") found.push_back(entry.path());
  }
  return found;
}

// The container's duration as ffprobe reads it; 0 when it cannot read one.
double probed_duration_s(const std::filesystem::path& file) {
  std::string out = zuvor::testing::command_output(
      "ffprobe -v error -select_streams v -show_entries "
      "format=duration -of csv=p=0 '" +
      file.string() + "' 2>/dev/null");
  try {
    return std::stod(out);
  } catch (...) {
    return 0;
  }
}

using testing::StopsTheRecording;

const std::string kFullScreenRecording = "JSON.stringify({scope: {kind: 'fullscreen'}, withAudio: false})";

// A recording's first fragment on disk: frames have been captured.
bool recording_has_frames(const std::filesystem::path& data_home) {
  for (const auto& file : recordings_in(data_home)) {
    std::error_code ec;
    // Far more than the file's header; a first fragment of a full screen
    // is larger still.
    constexpr std::uintmax_t kMoreThanTheHeader_bytes = 8 * 1024;
    if (std::filesystem::file_size(file, ec) > kMoreThanTheHeader_bytes) return true;
  }
  return false;
}

// Closing the main window only hides it; the window manager's close is a
// user's, and the program stays.
TEST_F(AppFixture, TheCloseButtonHidesTheMainWindow) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        auto [xid, where] = framed_main(l, *app);
        // The window manager's close of this window, as its close button
        // gives it (Alt+F4 would close whichever window has the focus, on a
        // display other tests' windows share). Under load openbox now and
        // then drops a close that comes just after it took the window (the
        // program got no delete request at all): a user clicks again.
        constexpr int kCloseClicks = 10;
        bool closed = false;
        for (int click = 0; click < kCloseClicks && !closed; ++click) {
          ASSERT_TRUE(zuvor::testing::ask_window_manager_to_close(xid));
          closed = eventually([&] { return !x_window_state(xid).viewable; }, std::chrono::seconds(3));
        }
        ASSERT_TRUE(closed) << "the main window stayed after " << kCloseClicks << " closes";
        EXPECT_EQ(l.on_main([&] { return get_main_hidden_state(*app); }),
                  Result<MainHiddenData>(MainHiddenData{MainHiddenMode::hidden_by_user, std::nullopt}));
        // Still there, and its page still answers.
        EXPECT_EQ(l.eval("main", "return 1 + 1;").value_or(Json()), 2);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// During a recording the main window hidden for it is parked off screen
// with clicks passing through, an exit the page asks for is refused while
// the recording runs or is being saved, and the window comes back where it
// stood.
TEST_F(AppFixture, ARecordingParksTheMainWindowAndShowingItBringsItBack) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        auto [xid, where] = framed_main(l, *app);
        // As the page starts a recording: the main window hidden, then
        // parked as the last step before the start.
        EXPECT_EQ(page_call(l, "set_main_window_visible", "JSON.stringify({visible: false})")["text"], "false");
        ASSERT_TRUE(eventually([&] { return !x_window_state(xid).viewable; }));
        EXPECT_EQ(page_call(l, "prepare_main_window_for_recording")["text"], "false");
        ASSERT_TRUE(eventually([&] { return parked_off_screen(xid); }));
        StopsTheRecording stops_at_the_end;
        ASSERT_EQ(page_call(l, "start_video_recording", kFullScreenRecording)["status"], 200);
        EXPECT_EQ(l.on_main([&] { return zuvor::testing::input_rectangle_count(xid); }), 0);
        EXPECT_EQ(page_call(l, "is_main_window_visible_for_recording")["text"], "false");

        const Json refused = page_call(l, "exit_after_recording_save");
        EXPECT_EQ(refused["status"], 400);
        EXPECT_EQ(refused["text"], "blocked programmatic exit (code=0) during an active recording");

        EXPECT_EQ(page_call(l, "set_main_window_visible", "JSON.stringify({visible: true})")["text"], "true");
        EXPECT_TRUE(eventually([&] { return framed_at(xid, where); }));
        EXPECT_EQ(l.on_main([&] { return zuvor::testing::input_rectangle_count(xid); }), 1);
        EXPECT_EQ(l.on_main([&] { return get_main_hidden_state(*app); }), Result<MainHiddenData>(MainHiddenData{}));

        // A stop before the first frame would fail ("no frames captured").
        ASSERT_TRUE(eventually([&] { return recording_has_frames(home.path() / "data"); }));
        const Json stopped = page_call(l, "stop_video_recording");
        ASSERT_EQ(stopped["status"], 200) << stopped.dump();
        // A save still in flight refuses the exit as well, and the program
        // keeps running.
        video::saves_in_flight.fetch_add(1);
        const Json while_saving = page_call(l, "exit_after_recording_save");
        video::saves_in_flight.fetch_sub(1);
        EXPECT_EQ(while_saving["text"], "blocked programmatic exit (code=0) during an active recording");
        EXPECT_EQ(l.eval("main", "return 1 + 1;").value_or(Json()), 2);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// A quit during a recording, by a signal (the user's quit without the
// tray's question) or by the question's "Quit Anyway": the take is stopped
// and saved before the program exits with 0, and what is saved of the main
// window is where it stood, not where it was parked.
class QuitDuringARecording : public AppFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitDuringARecording, FinishesTheTakeThenExits) {
  const std::string road = GetParam();
  auto app = build();
  LiveApp live(*app);
  std::promise<Json> at_exit;
  auto exited = at_exit.get_future();
  shell::PhysicalPosition stood;
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        auto [xid, where] = framed_main(l, *app);
        stood = where;
        EXPECT_EQ(page_call(l, "set_main_window_visible", "JSON.stringify({visible: false})")["text"], "false");
        EXPECT_EQ(page_call(l, "prepare_main_window_for_recording")["text"], "false");
        ASSERT_TRUE(eventually([&] { return parked_off_screen(xid); }));
        StopsTheRecording stops_if_it_fails;
        ASSERT_EQ(page_call(l, "start_video_recording", kFullScreenRecording)["status"], 200);
        ASSERT_TRUE(eventually([&] { return recording_has_frames(home.path() / "data"); }));
        if (road == "signal") {
          // A signal is a user's quit: the tray's guard asks first, and the
          // question's "Quit Anyway" (Alt+Q) answers it.
          std::raise(SIGTERM);
          std::string box;
          ASSERT_TRUE(eventually([&] {
            box = zuvor::testing::command_output("xdotool search --all --onlyvisible --pid " +
                                                 std::to_string(::getpid()) + " --name '^Quit Zuvor$' | head -n 1");
            while (!box.empty() && box.back() == '\n') box.pop_back();
            return !box.empty();
          }));
          ASSERT_TRUE(zuvor::testing::type_into_dialog_until(
              box, "alt+q", [&] { return exited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(90)));
        } else {
          handle_quit_dialog_answer(*app, true, "Quit Anyway");
        }
        ASSERT_EQ(exited.wait_for(std::chrono::seconds(90)), std::future_status::ready);
      },
      [&](shell::App& a, shell::RunEvent& event) {
        on_run_event(a, event);
        if (event.kind != shell::RunEventKind::exit) return;
        // The exit is decided: the recording must be over and saved.
        auto position = a.window("main")->outer_position();
        at_exit.set_value(Json{{"recording", video::is_video_recording()},
                               {"saving", video::saves_in_flight.load()},
                               {"files", recordings_in(home.path() / "data").size()},
                               {"main", position ? Json{position->x, position->y} : Json()}});
      });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const Json seen = exited.get();
  EXPECT_EQ(seen["recording"], false);
  EXPECT_EQ(seen["saving"], 0);
  EXPECT_EQ(seen["main"], (Json{stood.x, stood.y}));

  auto files = recordings_in(home.path() / "data");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GT(probed_duration_s(files[0]), 0.5) << files[0];

  auto state = parse_json(
      zuvor::testing::read_file(home.path() / "config" / "com.tarvelin.zuvor" / ".window-state.json").value_or("null"));
  ASSERT_TRUE(state && state->contains("main")) << (state ? state->dump() : "unreadable");
  EXPECT_EQ((*state)["main"]["x"], stood.x);
  EXPECT_EQ((*state)["main"]["y"], stood.y);
}

INSTANTIATE_TEST_SUITE_P(Roads, QuitDuringARecording, ::testing::Values("signal", "quit-anyway"));

}  // namespace
}  // namespace zuvor::app
