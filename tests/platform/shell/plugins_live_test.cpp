// The shell's plugin commands through real web views on the session's
// display, called as the pages call them (POST /ipc/plugin:<set>|<command>)
// and checked against what the desktop saw: the clipboard as xclip reads
// it, the link handler a test installs, the session's notification and
// file-manager recorders, the start-at-login file, and files dropped by
// another X client over XDND.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "context/security.h"
#include "live_app.h"
#include "platform/shell/shell.h"
#include "support/test_env.h"
#include "xdnd_source.h"

// Last: Xlib's macros (Status, None, Bool) would rename what comes after.
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

namespace zuvor::shell {
namespace {

using zuvor::testing::LiveApp;

constexpr std::string_view kIdentifier = "com.tarvelin.zuvor-plugin-test";
// The desktop's helpers (xclip, a link handler, the recorders) answer in
// milliseconds; the margin covers a loaded machine.
constexpr auto kDesktopWait = std::chrono::seconds(20);

SchemeResponse test_asset(std::string_view path) {
  SchemeResponse r;
  if (path == "/index.html") {
    r.content_type = "text/html";
    std::string html =
        "<!doctype html><html><head><title>plugin test</title></head><body style='margin:0'>"
        "<div style='width:100vw;height:100vh'>drop here</div></body></html>";
    r.body.assign(html.begin(), html.end());
    return r;
  }
  r.status = 404;
  r.content_type = "text/plain";
  return r;
}

// The command as a page sends it; answers {status, value} or {status, error}
// (raw answers as a list of byte values).
std::string plugin_call(const std::string& command, const Json& args) {
  return "const r = await fetch('/ipc/' + encodeURIComponent(" + json_string_literal(command) +
         "), {method: 'POST', headers: {'content-type': 'application/json'}, body: " +
         json_string_literal(write_json(args)) +
         "});"
         "const type = r.headers.get('content-type') || '';"
         "if (r.status !== 200) return {status: r.status, error: await r.text()};"
         "if (type.startsWith('application/octet-stream'))"
         "  return {status: 200, value: Array.from(new Uint8Array(await r.arrayBuffer()))};"
         "const text = await r.text(); return {status: 200, value: text === '' ? null : JSON.parse(text)};";
}

// Objects compared by their members, whatever their order (pages and the
// shell each write keys in their own order).
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Runs a shell command and gives its standard output.
std::string run(const std::string& command) { return zuvor::testing::command_output(command); }

// Lines of a file that grows as a helper writes it, once `found` accepts one.
std::optional<std::string> wait_for_line(const std::filesystem::path& file,
                                         const std::function<bool(const std::string&)>& found) {
  const auto deadline = std::chrono::steady_clock::now() + kDesktopWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (found(line)) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::filesystem::path records() {
  const char* folder = std::getenv("ZUVOR_SESSION_RECORDS");
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

struct PluginFixture : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  zuvor::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  std::unique_ptr<RunnableApp> app;

  std::unique_ptr<RunnableApp> build(std::vector<std::string> arguments = {}) {
    AppBuilder builder;
    builder.invoke_handler([](InvokeRequest request, InvokeResponder responder) {
      responder.error("Command " + request.command + " not found");
    });
    AppSettings settings;
    settings.identifier = std::string(kIdentifier);
    settings.name = "Zuvor Test";
    settings.version = "1.2.3";
    settings.assets = test_asset;
    settings.plugin_gate = [](std::string_view label, std::string_view command) -> std::optional<std::string> {
      if (auto allowed = context::authorize_plugin_command(command, label); !allowed) return allowed.error();
      return std::nullopt;
    };
    settings.open_url_gate = [](std::string_view url) -> std::optional<std::string> {
      if (auto allowed = context::check_open_url(url); !allowed) return allowed.error();
      return std::nullopt;
    };
    settings.deep_link_schemes = {"zuvor"};
    settings.arguments = std::move(arguments);
    auto built = builder.build(std::move(settings));
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }

  static WindowConfig page(std::string label, bool above = false) {
    WindowConfig c;
    // Other tests' windows share the display: a window that must be the one
    // under the pointer keeps above them.
    c.always_on_top = above;
    c.label = std::move(label);
    c.title = "plugin test " + c.label;
    c.inner_size = {400, 300};
    return c;
  }

  // Opens windows and waits for their pages.
  static void open(LiveApp& l, RunnableApp& a, std::initializer_list<std::string> labels, bool above = false) {
    for (const std::string& label : labels) {
      ASSERT_TRUE(l.on_main([&] { return a.create_window(page(label, above)).has_value(); })) << label;
    }
    for (const std::string& label : labels) ASSERT_TRUE(l.wait_loaded(label)) << label;
  }

  // A plugin command from a window's page: its value, or the error text.
  static Result<Json> call(LiveApp& l, const std::string& label, const std::string& command,
                           const Json& args = Json::object()) {
    auto answer = l.eval(label, plugin_call(command, args));
    if (!answer) return fail("eval: " + answer.error());
    if ((*answer)["status"] != 200) return fail((*answer)["error"].get<std::string>());
    return (*answer)["value"];
  }
};

TEST_F(PluginFixture, TheShellsOwnSetsAnswerTheCallingWindow) {
  app = build({"--flag", "zuvor://record?session=abc", "https://not-ours.example"});
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    open(l, *app, {"main", "stray-window"});
    EXPECT_EQ(call(l, "main", "plugin:app|version").value(), "1.2.3");
    EXPECT_EQ(call(l, "main", "plugin:app|name").value(), "Zuvor Test");
    EXPECT_EQ(call(l, "main", "plugin:app|identifier").value(), kIdentifier);
    EXPECT_EQ(call(l, "main", "plugin:deep-link|get_current").value(), Json::array({"zuvor://record?session=abc"}));

    // The capability: only the nine window patterns, only granted commands,
    // and plugins the shell has no permission set for are unknown.
    EXPECT_EQ(call(l, "stray-window", "plugin:app|version").error(), "Command plugin:app|version not allowed by ACL");
    EXPECT_EQ(call(l, "main", "plugin:window|hide").error(), "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(call(l, "main", "plugin:nothing|at_all").error(), "Command plugin:nothing|at_all not found");
    EXPECT_EQ(call(l, "main", "plugin:menu|new").error(), "plugin:menu|new: not supported on this platform");
    EXPECT_EQ(call(l, "main", "plugin:app|register_listener").error(),
              "plugin:app|register_listener: not supported on this platform");

    EXPECT_EQ(call(l, "main", "plugin:path|join", {{"paths", {"/a", "b", "../c"}}}).value(), "/a/c");
    EXPECT_EQ(call(l, "main", "plugin:path|extname", {{"path", "/v/clip.webm"}}).value(), "webm");
    EXPECT_EQ(call(l, "main", "plugin:path|extname", {{"path", "/v/clip"}}).error(),
              "plugin:path|extname: the path has no extension: /v/clip");
    EXPECT_EQ(
        call(l, "main", "plugin:path|resolve_directory", {{"directory", 14}, {"path", "recordings/../x"}}).value(),
        (home.path() / "data" / kIdentifier / "x").string());
    EXPECT_EQ(call(l, "main", "plugin:path|resolve_directory", {{"directory", 99}}).error(),
              "invalid args `directory` for command `resolve_directory`: unknown folder 99");
    EXPECT_EQ(call(l, "main", "plugin:path|basename", {}).error(),
              "invalid args `path` for command `basename`: command basename missing required key path");

    // Events over the shell's bus, to all pages or to one.
    ASSERT_TRUE(l.eval("stray-window",
                       "window.got = []; window.__zuvorNative.subscribe((e, p) => "
                       "window.got.push([e, p])); return true;"));
    auto first = call(l, "main", "plugin:event|listen", {{"event", "zuvor:x"}, {"target", {{"kind", "Any"}}}});
    auto second = call(l, "main", "plugin:event|listen", {{"event", "zuvor:x"}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(call(l, "main", "plugin:event|unlisten", {{"event", "zuvor:x"}, {"eventId", *first}}));
    EXPECT_EQ(call(l, "main", "plugin:event|emit", {{"event", "bad name!"}}).error(),
              "plugin:event|emit: invalid event name `bad name!`: only letters, digits, `-`, `/`, `:` and `_` "
              "are allowed");
    EXPECT_TRUE(call(l, "main", "plugin:event|emit", {{"event", "zuvor:all"}, {"payload", 1}}));
    EXPECT_TRUE(call(l, "main", "plugin:event|emit_to",
                     {{"event", "zuvor:one"},
                      {"target", {{"kind", "WebviewWindow"}, {"label", "stray-window"}}},
                      {"payload", {{"n", 2}}}}));
    EXPECT_TRUE(call(l, "main", "plugin:event|emit_to", {{"event", "zuvor:none"}, {"target", "main"}}));
    ASSERT_TRUE(l.wait_until("stray-window", "return window.got.length >= 2;"));
    EXPECT_EQ(l.eval("stray-window", "return window.got;").value(),
              Json::array({Json::array({"zuvor:all", 1}), Json::array({"zuvor:one", {{"n", 2}}})}));

    // What a window knows of itself.
    EXPECT_EQ(call(l, "main", "plugin:window|scale_factor").value(), 1);
    EXPECT_EQ(unordered(call(l, "main", "plugin:window|inner_size").value()),
              unordered(Json{{"width", 400}, {"height", 300}}));
    EXPECT_EQ(call(l, "main", "plugin:window|is_visible").value(), true);
    EXPECT_EQ(call(l, "main", "plugin:window|title").value(), "plugin test main");
    auto monitor = call(l, "main", "plugin:window|primary_monitor").value();
    EXPECT_EQ(unordered(monitor["size"]), unordered(Json{{"width", 1920}, {"height", 1080}})) << monitor;
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_EQ(call(l, "main", "plugin:window|available_monitors").value().size(), 1u);
    run("xdotool mousemove 321 123");
    EXPECT_EQ(unordered(call(l, "main", "plugin:window|cursor_position").value()),
              unordered(Json{{"x", 321}, {"y", 123}}));
    EXPECT_EQ(call(l, "main", "plugin:window|inner_size", {{"label", "nobody"}}).error(),
              "plugin:window|inner_size: window not found: nobody");
    EXPECT_TRUE(
        call(l, "main", "plugin:window|set_progress_bar", {{"value", {{"status", "normal"}, {"progress", 40}}}}));
    EXPECT_TRUE(call(l, "main", "plugin:window|set_badge_count", {{"value", 2}}));
  });
  ASSERT_TRUE(code) << code.error();
}

// How long the program may take to hear that another program took the
// clipboard: milliseconds here, the bound covers a loaded machine.
constexpr auto kClipboardHandOver_s = std::chrono::seconds(30);

TEST_F(PluginFixture, ClipboardTextBothWaysAndImagesAsResources) {
  app = build();
  LiveApp live(*app);
  zuvor::testing::TempDir files;
  auto code = live.run([&](LiveApp& l) {
    open(l, *app, {"main", "debugger"});
    ASSERT_TRUE(call(l, "main", "plugin:clipboard-manager|write_text", {{"text", "from the page ✓"}}));
    EXPECT_EQ(run("xclip -o -selection clipboard"), "from the page ✓");

    // xclip stays behind to serve the clipboard: its output goes nowhere, so
    // that reading it here ends.
    run("printf 'from xclip' | xclip -i -selection clipboard >/dev/null 2>&1");
    // xclip owns the clipboard once it returns, but the program learns that
    // it lost it only when its main loop gets to the SelectionClear event;
    // until then GTK answers from the program's own copy. Waits for that
    // event's effect, within the page waits' bound.
    Json read;
    const auto deadline = std::chrono::steady_clock::now() + kClipboardHandOver_s;
    do {
      read = call(l, "main", "plugin:clipboard-manager|read_text").value();
    } while (read != "from xclip" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(read, "from xclip");

    const auto png = files.path() / "pixels.png";
    run("convert -size 3x2 xc:'rgb(10,20,30)' '" + png.string() + "'");
    run("xclip -i -selection clipboard -t image/png '" + png.string() + "' >/dev/null 2>&1");
    auto rid = call(l, "main", "plugin:clipboard-manager|read_image");
    ASSERT_TRUE(rid) << rid.error();
    EXPECT_EQ(unordered(call(l, "main", "plugin:image|size", {{"rid", *rid}}).value()),
              unordered(Json{{"width", 3}, {"height", 2}}));
    auto rgba = call(l, "main", "plugin:image|rgba", {{"rid", *rid}});
    ASSERT_TRUE(rgba && rgba->size() == 24u);
    EXPECT_EQ((Json{(*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]}), (Json{10, 20, 30, 255}));
    // Another window's page cannot reach the image; closing it frees it.
    EXPECT_EQ(call(l, "debugger", "plugin:image|size", {{"rid", *rid}}).error(),
              "plugin:image|size: no image " + rid->dump());
    EXPECT_TRUE(call(l, "main", "plugin:resources|close", {{"rid", *rid}}));
    EXPECT_FALSE(call(l, "main", "plugin:image|size", {{"rid", *rid}}));

    auto made = call(l, "main", "plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(call(l, "main", "plugin:image|rgba", {{"rid", *made}}).value(), (Json{1, 2, 3, 4}));
    auto from_file = call(l, "main", "plugin:image|from_path", {{"path", png.string()}});
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(call(l, "main", "plugin:image|size", {{"rid", *from_file}}).value()["width"], 3);
    EXPECT_FALSE(call(l, "main", "plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}));
  });
  ASSERT_TRUE(code) << code.error();
}

// A link handler for https, mailto and folders, as the desktop's default.
void install_handler(const std::filesystem::path& home, const std::filesystem::path& log) {
  const auto script = home / "handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / "data" / "applications");
  std::ofstream(home / "data" / "applications" / "zuvor-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=zuvor-test-handler.desktop\n"
         "x-scheme-handler/mailto=zuvor-test-handler.desktop\ninode/directory=zuvor-test-handler.desktop\n";
}

std::string file_uri(const std::filesystem::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

TEST_F(PluginFixture, LinksFilesNotificationsAndStartAtLoginReachTheDesktop) {
  ASSERT_FALSE(records().empty()) << "run inside scripts/session";
  const auto opened = home.path() / "opened.log";
  install_handler(home.path(), opened);
  const auto shown = home.path() / "Videos" / "clip one.mp4";
  const auto refused_folder = home.path() / "show-items-fails";
  std::filesystem::create_directories(shown.parent_path());
  std::filesystem::create_directories(refused_folder);
  std::ofstream(shown) << "x";
  std::ofstream(refused_folder / "a.mp4") << "x";
  const std::string tag = std::to_string(::getpid());
  app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    open(l, *app, {"post-capture-hud"});
    const std::string label = "post-capture-hud";

    const std::string url = "https://zuvor.example/s/" + tag + "?t=1";
    EXPECT_TRUE(call(l, label, "plugin:opener|open_url", {{"url", url}}));
    EXPECT_TRUE(call(l, label, "plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}));
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "zuvor://record", "ftp://x.example/"}) {
      EXPECT_EQ(call(l, label, "plugin:opener|open_url", {{"url", refused}}).error(),
                std::string("Not allowed to open url ") + refused);
    }
    EXPECT_TRUE(wait_for_line(opened, [&](const std::string& line) { return line == url; }));
    EXPECT_TRUE(wait_for_line(opened, [&](const std::string& line) { return line == "mailto:someone@example.com"; }));

    EXPECT_TRUE(call(l, label, "plugin:opener|reveal_item_in_dir", {{"path", shown.string()}}));
    EXPECT_TRUE(wait_for_line(records() / "show-items.jsonl", [&](const std::string& line) {
      auto record = parse_json(line);
      return record && (*record)["uris"] == Json::array({file_uri(shown)});
    }));
    // The file manager refuses: the folder opens instead.
    EXPECT_TRUE(call(l, label, "plugin:opener|reveal_item_in_dir", {{"paths", {(refused_folder / "a.mp4").string()}}}));
    EXPECT_TRUE(wait_for_line(opened, [&](const std::string& line) {
      return line == refused_folder.string() || line == file_uri(refused_folder);
    }));
    EXPECT_EQ(call(l, label, "plugin:opener|reveal_item_in_dir", {{"path", (home.path() / "gone").string()}}).error(),
              "plugin:opener|reveal_item_in_dir: " + (home.path() / "gone").string() + ": No such file or directory");

    EXPECT_EQ(call(l, label, "plugin:notification|is_permission_granted").value(), true);
    EXPECT_EQ(call(l, label, "plugin:notification|request_permission").value(), "granted");
    const std::string body = "Ada commented on <your> clip " + tag;
    EXPECT_TRUE(call(l, label, "plugin:notification|notify", {{"options", {{"title", "Zuvor"}, {"body", body}}}}));
    auto notice = wait_for_line(records() / "notifications.jsonl", [&](const std::string& line) {
      auto record = parse_json(line);
      return record && (*record)["body"] == body;
    });
    ASSERT_TRUE(notice);
    auto record = parse_json(*notice).value();
    EXPECT_EQ(record["summary"], "Zuvor");
    EXPECT_EQ(record["app"], "Zuvor Test");
    EXPECT_EQ(record["hints"]["desktop-entry"], kIdentifier);
    EXPECT_EQ(call(l, label, "plugin:notification|notify", {{"options", {{"body", "no title"}}}}).error(),
              "invalid args `options` for command `notify`: a notification needs a title");

    const auto entry = home.path() / "config" / "autostart" / (std::string(kIdentifier) + ".desktop");
    EXPECT_EQ(call(l, label, "plugin:autostart|is_enabled").value(), false);
    EXPECT_TRUE(call(l, label, "plugin:autostart|enable"));
    auto text = zuvor::testing::read_file(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n"),
              std::string::npos)
        << *text;
    EXPECT_EQ(call(l, label, "plugin:autostart|is_enabled").value(), true);
    EXPECT_TRUE(call(l, label, "plugin:autostart|disable"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(call(l, label, "plugin:autostart|is_enabled").value(), false);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(PluginFixture, FilesDroppedOnTheWebViewArriveWithTheirPaths) {
  zuvor::testing::TempDir files;
  const auto one = files.path() / "take one.webm";
  const auto two = files.path() / "notes.pdf";
  std::ofstream(one) << "1";
  std::ofstream(two) << "2";
  app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    open(l, *app, {"main"});
    ASSERT_TRUE(l.eval("main",
                       "window.got = []; window.__zuvorNative.subscribe((e, p) => "
                       "{ if (e.startsWith('zuvor:window:drag')) window.got.push([e, p]); }); return true;"));
    struct Target {
      xcb_window_t xid;
      int x;
      int y;
    };
    Target target = l.on_main([&] {
      GList* all = gtk_window_list_toplevels();
      Target t{0, 0, 0};
      for (GList* item = all; item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title == nullptr || std::string_view(title) != "plugin test main") continue;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(item->data));
        t.xid = static_cast<xcb_window_t>(gdk_x11_window_get_xid(gdk));
        gdk_window_get_origin(gdk, &t.x, &t.y);
      }
      g_list_free(all);
      return t;
    });
    ASSERT_NE(target.xid, 0u);

    // Each drag is enter, over..., then drop or leave, never both: GTK's
    // leave before every drop must not reach the page, a drag after a drop
    // is heard in full, and a drop is the page's also when it comes before
    // the files were handed over. The events of all four drags, in order.
    const std::string uris = file_uri(one) + "\r\n" + file_uri(two) + "\r\n";
    auto drop_files = [&](int x, int y) {
      zuvor::testing::XdndSource source(uris);
      ASSERT_TRUE(source.enter_and_move(target.xid, target.x + x, target.y + y));
      ASSERT_TRUE(source.move(target.x + x + 10, target.y + y + 5));
      ASSERT_TRUE(source.drop());
    };
    auto count_of = [&](const char* event) {
      return "window.got.filter(([e]) => e === '" + std::string(event) + "').length";
    };
    drop_files(50, 40);
    ASSERT_TRUE(l.wait_until("main", "return " + count_of("zuvor:window:drag-drop") + " === 1;"));
    {
      zuvor::testing::XdndSource source(file_uri(one) + "\r\n");
      ASSERT_TRUE(source.enter_and_move(target.xid, target.x + 20, target.y + 20));
      ASSERT_TRUE(source.move(target.x + 25, target.y + 25));
      source.leave();
      // The source stays until the page has heard the drag leave.
      ASSERT_TRUE(source.serve_until([&] {
        return l.eval("main", "return " + count_of("zuvor:window:drag-leave") + ";").value_or(0) == Json(1);
      }));
    }
    drop_files(70, 60);
    ASSERT_TRUE(l.wait_until("main", "return " + count_of("zuvor:window:drag-drop") + " === 2;"));
    // A drop that reaches the window before the files were handed over.
    {
      zuvor::testing::XdndSource source(uris);
      ASSERT_TRUE(source.drop_at_once(target.xid, target.x + 90, target.y + 30));
    }
    ASSERT_TRUE(l.wait_until("main", "return " + count_of("zuvor:window:drag-drop") + " === 3;"));

    const Json paths = Json::array({one.string(), two.string()});
    const Json first = Json::array({one.string()});
    auto at = [](int x, int y) { return Json{{"x", x}, {"y", y}}; };
    const Json expected = Json::array({
        Json::array({"zuvor:window:drag-enter", {{"paths", paths}, {"position", at(50, 40)}}}),
        Json::array({"zuvor:window:drag-over", {{"position", at(60, 45)}}}),
        Json::array({"zuvor:window:drag-drop", {{"paths", paths}, {"position", at(60, 45)}}}),
        Json::array({"zuvor:window:drag-enter", {{"paths", first}, {"position", at(20, 20)}}}),
        Json::array({"zuvor:window:drag-over", {{"position", at(25, 25)}}}),
        Json::array({"zuvor:window:drag-leave", nullptr}),
        Json::array({"zuvor:window:drag-enter", {{"paths", paths}, {"position", at(70, 60)}}}),
        Json::array({"zuvor:window:drag-over", {{"position", at(80, 65)}}}),
        Json::array({"zuvor:window:drag-drop", {{"paths", paths}, {"position", at(80, 65)}}}),
        Json::array({"zuvor:window:drag-enter", {{"paths", paths}, {"position", at(90, 30)}}}),
        Json::array({"zuvor:window:drag-drop", {{"paths", paths}, {"position", at(90, 30)}}}),
    });
    // A late leave of the last drop would come within a turn of the loop;
    // a round trip to the page gives it that turn.
    ASSERT_TRUE(l.eval("main", "return true;"));
    EXPECT_EQ(unordered(l.eval("main", "return window.got;").value()), unordered(expected));
    // The web view never opened the dropped file as its page.
    EXPECT_EQ(l.on_main([&] { return app->window("main")->current_url(); }), "zuvor://localhost/index.html");
  });
  ASSERT_TRUE(code) << code.error();
}

// A page's JavaScript that is true once a plugin command answers an object
// with the members of `expected`.
std::string answers(const std::string& command, const Json& expected) {
  return "const r = await fetch('/ipc/' + encodeURIComponent(" + json_string_literal(command) +
         "), {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'});"
         "if (r.status !== 200) return false; const v = await r.json();"
         "const e = " +
         write_json(expected) +
         ";"
         "return Object.keys(e).every((k) => v[k] === e[k]);";
}

TEST_F(PluginFixture, APageMovesResizesAndLetsClicksThroughItsWindow) {
  app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    // "debugger" below, "main" over it, each page counting its clicks.
    open(l, *app, {"debugger"}, true);
    open(l, *app, {"main"}, true);
    for (const char* label : {"debugger", "main"}) {
      ASSERT_TRUE(l.eval(label,
                         "window.clicks = 0; document.addEventListener('mousedown', () => window.clicks++);"
                         "window.moves = []; window.__zuvorNative.subscribe((e, p) => {"
                         "if (e === 'zuvor:window:moved' || e === 'zuvor:window:resized') window.moves.push([e, p]);"
                         "}); return true;"));
      EXPECT_TRUE(call(l, label, "plugin:window|set_position", {{"value", {{"Physical", {{"x", 300}, {"y", 200}}}}}}));
      EXPECT_TRUE(
          call(l, label, "plugin:window|set_size", {{"value", {{"Logical", {{"width", 420}, {"height", 260}}}}}}));
    }
    EXPECT_TRUE(call(l, "main", "plugin:window|set_focus"));
    for (const char* label : {"debugger", "main"}) {
      SCOPED_TRACE(label);
      ASSERT_TRUE(l.wait_until(label, answers("plugin:window|inner_size", {{"width", 420}, {"height", 260}})));
      ASSERT_TRUE(l.wait_until(label, answers("plugin:window|outer_position", {{"x", 300}, {"y", 200}})));
      // The window's own events told the page.
      ASSERT_TRUE(l.wait_until(label,
                               "return window.moves.some(([e, p]) => e === 'zuvor:window:resized' && "
                               "p.width === 420 && p.height === 260);"));
    }
    auto inner = call(l, "main", "plugin:window|inner_position").value();
    const int x = inner["x"].get<int>() + 200;
    const int y = inner["y"].get<int>() + 130;

    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(l.wait_until("main", "return window.clicks === 1;"));
    EXPECT_EQ(l.eval("debugger", "return window.clicks;").value(), 0);

    EXPECT_TRUE(call(l, "main", "plugin:window|set_ignore_cursor_events", {{"value", true}}));
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(l.wait_until("debugger", "return window.clicks === 1;"));
    EXPECT_EQ(l.eval("main", "return window.clicks;").value(), 1);

    EXPECT_TRUE(call(l, "main", "plugin:window|set_ignore_cursor_events", {{"value", false}}));
    // The click raised the window below; "main" comes back on top first.
    EXPECT_TRUE(call(l, "main", "plugin:window|set_focus"));
    ASSERT_TRUE(l.wait_until("main",
                             "const r = await fetch('/ipc/' + encodeURIComponent('plugin:window|is_focused'), "
                             "{method: 'POST'}); return (await r.json()) === true;"));
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(l.wait_until("main", "return window.clicks === 2;"));
    EXPECT_EQ(l.eval("debugger", "return window.clicks;").value(), 1);
  });
  ASSERT_TRUE(code) << code.error();
}

// A restart is an exit request that the program may refuse; only one that
// goes ahead leaves the restart asked for when the loop ends.
TEST_F(PluginFixture, RestartEndsTheLoopUnlessTheExitIsRefused) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "allowed");
    app = build();
    LiveApp live(*app);
    std::promise<void> asked;
    bool first = true;
    auto code = live.run(
        [&](LiveApp& l) {
          open(l, *app, {"main"});
          // Not waited for: the loop may end before the page's answer comes.
          ASSERT_TRUE(app->main_thread().post([&] {
            app->window("main")->evaluate(plugin_call("plugin:process|restart", Json::object()), [](Result<Json>) {});
          }));
          asked.get_future().wait();
        },
        [&](App&, RunEvent& event) {
          if (event.kind != RunEventKind::exit_requested || !first) return;
          first = false;
          if (refuse) event.exit_request->prevent();
          asked.set_value();
        });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(app->restart_requested(), !refuse);
    app.reset();
  }
}

// A message box over the window, answered with the button the user pressed.
TEST_F(PluginFixture, MessageDialogAnswersThePressedButton) {
  app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    open(l, *app, {"main"});
    const std::string ask =
        plugin_call("plugin:dialog|message", {{"message", "Delete it?"},
                                              {"title", "Zuvor"},
                                              {"kind", "warning"},
                                              {"buttons", {{"OkCancelCustom", {"Delete", "Keep"}}}}});
    ASSERT_TRUE(l.eval("main", "window.answer = (async () => {" + ask + "})(); return true;"));
    // Press the first button the dialog shows ("Keep", the cancelling one).
    bool pressed = false;
    const auto deadline = std::chrono::steady_clock::now() + kDesktopWait;
    while (!pressed && std::chrono::steady_clock::now() < deadline) {
      pressed = l.on_main([] {
        bool done = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item != nullptr && !done; item = item->next) {
          if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
          GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), 0);
          // "Keep" answers to Alt+K.
          if (keep != nullptr && std::string_view(gtk_button_get_label(GTK_BUTTON(keep))) == "_Keep") {
            gtk_button_clicked(GTK_BUTTON(keep));
            done = true;
          }
        }
        g_list_free(all);
        return done;
      });
      if (!pressed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(pressed);
    EXPECT_EQ(l.eval("main", "return (await window.answer).value;").value(), "Keep");
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::shell
