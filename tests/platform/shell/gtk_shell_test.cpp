// The shell on a real display with real web views: pages from the page
// scheme, calls through the IPC channel and their answers, events both ways,
// pages of other origins refused, navigation filters, exit requests, the
// main-thread queue, and where windows are and what takes their clicks as
// the X server and the window manager see it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/main_thread_dispatch.h"
#include "live_app.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_state.h"
#include "support/test_env.h"
#include "web_processes.h"
#include "x11_probe.h"

namespace zuvor::shell {
namespace {

using zuvor::testing::LiveApp;

constexpr const char* kTestPolicy = "default-src 'self'; script-src 'self'";

SchemeResponse test_asset(std::string_view path) {
  SchemeResponse r;
  if (path == "/index.html" || path == "/") {
    r.content_type = "text/html";
    r.headers.emplace_back("Content-Security-Policy", kTestPolicy);
    std::string html = "<!doctype html><html><head><title>t</title></head><body><p>test page</p></body></html>";
    r.body.assign(html.begin(), html.end());
    return r;
  }
  r.status = 404;
  r.content_type = "text/plain";
  return r;
}

struct ShellFixture : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  zuvor::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};

  std::mutex mutex;
  std::vector<InvokeRequest> calls;         // guarded by mutex
  std::vector<InvokeResponder> held;        // guarded by mutex
  std::vector<std::thread> answer_threads;  // joined at the end

  AppBuilder builder;

  ShellFixture() {
    builder.invoke_handler([this](InvokeRequest request, InvokeResponder responder) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(request);
      if (request.command == "echo") {
        // Raw bytes come back with an answer header the page can read.
        if (auto* bytes = std::get_if<Bytes>(&request.body)) {
          return responder.answer(InvokeAnswer::of_bytes(
              *bytes, {{"x-zuvor-echo-meta", R"({"size":)" + std::to_string(bytes->size()) + "}"}}));
        }
        return responder.json(std::get<Json>(request.body));
      }
      if (request.command == "file") {
        // {path, cut_to}: the file's content; `cut_to` shortens the file
        // once it is open, as a file changed under its answer would be.
        const Json& args = std::get<Json>(request.body);
        auto opened = open_file_for_reading(args["path"].get<std::string>(), 1ull << 30);
        if (!opened) return responder.error(opened.error().text);
        if (args.contains("cut_to")) {
          (void)::truncate(args["path"].get<std::string>().c_str(), args["cut_to"].get<off_t>());
        }
        return responder.file(std::move(*opened));
      }
      if (request.command == "fails") return responder.error("fails: on purpose");
      if (request.command == "later") {
        // Answered from another thread after the hook has returned.
        answer_threads.emplace_back([r = std::move(responder)]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          r.json("late answer");
        });
        return;
      }
      if (request.command == "dropped") return;  // the responder goes away unanswered
      responder.error("Command " + request.command + " not found");
    });
  }

  ~ShellFixture() override {
    for (auto& t : answer_threads) t.join();
  }

  std::unique_ptr<RunnableApp> build() {
    AppSettings settings;
    settings.identifier = "com.tarvelin.zuvor-test";
    settings.assets = test_asset;
    settings.plugin_gate = [](std::string_view, std::string_view command) -> std::optional<std::string> {
      return "Command " + std::string(command) + " not allowed by ACL";
    };
    auto app = builder.build(std::move(settings));
    if (!app) throw std::runtime_error(app.error());
    return std::move(*app);
  }

  static WindowConfig page_window(std::string label, std::string page = "index.html") {
    WindowConfig c;
    c.label = std::move(label);
    c.page = std::move(page);
    c.title = "shell test " + c.label;
    c.inner_size = {400, 300};
    return c;
  }

  std::size_t call_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

// A fetch of the IPC channel as a page makes it; answers {status, type, text}.
std::string ipc_fetch(const std::string& command, const std::string& init) {
  return "const r = await fetch('/ipc/" + command + "', " + init +
         ");"
         "return {status: r.status, type: r.headers.get('content-type'), text: await r.text()};";
}

TEST_F(ShellFixture, PageCallsReachTheHookAndEachGetsItsAnswer) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("main")).has_value(); }));
    ASSERT_TRUE(l.wait_loaded("main"));

    auto json = l.eval("main", ipc_fetch("echo", R"({method: 'POST', headers: {'content-type': 'application/json',
        'x-zuvor-chunk-id': 'c-1'}, body: JSON.stringify({a: [1, 2], s: 'ü'})})"));
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ((*json)["status"], 200);
    EXPECT_EQ((*json)["type"], "application/json");
    EXPECT_EQ(parse_json((*json)["text"].get<std::string>()).value(), (Json{{"a", {1, 2}}, {"s", "ü"}}));

    auto bytes = l.eval("main", R"(
      const r = await fetch('/ipc/echo', {method: 'POST', headers: {'content-type': 'application/octet-stream'},
                                          body: new Uint8Array([0, 1, 255]).buffer});
      return {status: r.status, meta: r.headers.get('x-zuvor-echo-meta'),
              bytes: Array.from(new Uint8Array(await r.arrayBuffer()))};)");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ((*bytes)["bytes"], (Json{0, 1, 255}));
    EXPECT_EQ((*bytes)["meta"], R"({"size":3})");

    // An answer of many reads' size arrives whole and in order.
    auto large = l.eval("main", R"(
      const sent = new Uint8Array(1000003).map((_, i) => (i * 7 + (i >> 12)) & 255);
      const r = await fetch('/ipc/echo', {method: 'POST', headers: {'content-type': 'application/octet-stream'},
                                          body: sent.buffer});
      const got = new Uint8Array(await r.arrayBuffer());
      return {length: got.length, same: got.every((b, i) => b === sent[i])};)");
    ASSERT_TRUE(large) << large.error();
    // Member by member: the key order of an object handed back from the
    // page is not one WebKit promises (it came back reversed once).
    EXPECT_EQ((*large)["length"], 1000003);
    EXPECT_EQ((*large)["same"], true);

    // A file's content arrives whole; a file cut short under its answer
    // fails the fetch instead of passing for the whole content.
    std::string content(1000003, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + (i >> 12)) & 255);
    const std::filesystem::path file = home.path() / "answer.bin";
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(cut ? "cut short" : "whole");
      std::ofstream(file, std::ios::binary) << content;
      auto read = l.eval("main", R"(
        const r = await fetch('/ipc/file', {method: 'POST', headers: {'content-type': 'application/json'},
                                            body: JSON.stringify({path: )" +
                                     write_json(Json(file.string())) + (cut ? ", cut_to: 500000" : "") + R"(})});
        const length = Number(r.headers.get('content-length'));
        try {
          const got = new Uint8Array(await r.arrayBuffer());
          return {length, got: got.length, same: got.every((b, i) => b === ((i * 7 + (i >> 12)) & 255))};
        } catch (e) {
          return {length, failed: true};
        })");
      ASSERT_TRUE(read) << read.error();
      if (cut) {
        EXPECT_EQ((*read)["length"], 1000003);
        EXPECT_EQ((*read)["failed"], true);
      } else {
        EXPECT_EQ((*read)["length"], 1000003);
        EXPECT_EQ((*read)["got"], 1000003);
        EXPECT_EQ((*read)["same"], true);
      }
    }

    auto error = l.eval("main", ipc_fetch("fails", "{method: 'POST'}"));
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ((*error)["status"], 400);
    EXPECT_EQ((*error)["text"], "fails: on purpose");

    auto late = l.eval("main", ipc_fetch("later", "{method: 'POST'}"));
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ((*late)["text"], "\"late answer\"");

    auto dropped = l.eval("main", ipc_fetch("dropped", "{method: 'POST'}"));
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ((*dropped)["status"], 400);
    EXPECT_EQ((*dropped)["text"], "command dropped without an answer");

    auto plugin = l.eval("main", ipc_fetch("plugin%3Awindow%7Chide", "{method: 'POST'}"));
    ASSERT_TRUE(plugin) << plugin.error();
    EXPECT_EQ((*plugin)["text"], "Command plugin:window|hide not allowed by ACL");
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(calls.size(), 8u);  // the plugin command never reaches the hook
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_EQ(calls[0].headers, (std::map<std::string, std::string>{{"x-zuvor-chunk-id", "c-1"}}));
}

TEST_F(ShellFixture, PagesAreServedWithTheirHeaders) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("main")).has_value(); }));
    ASSERT_TRUE(l.wait_loaded("main"));
    auto page = l.eval("main", R"(const r = await fetch('/index.html');
        return {status: r.status, type: r.headers.get('content-type'),
                csp: r.headers.get('content-security-policy'), length: r.headers.get('content-length'),
                url: location.href};)");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["status"], 200);
    EXPECT_EQ((*page)["type"], "text/html");
    EXPECT_EQ((*page)["csp"], kTestPolicy);
    // The page's loader knows the answer's size before the bytes come.
    EXPECT_EQ((*page)["length"], std::to_string(test_asset("/index.html").body.size()));
    EXPECT_EQ((*page)["url"], "zuvor://localhost/index.html");
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(ShellFixture, EventsReachEveryPageOrOneWindow) {
  auto app = build();
  LiveApp live(*app);
  const std::string subscribe =
      "window.got = []; window.__zuvorNative.subscribe((e, p) => window.got.push([e, p])); return true;";
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] {
      return app->create_window(page_window("main")).has_value() && app->create_window(page_window("other"));
    }));
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.wait_loaded("other"));
    ASSERT_TRUE(l.eval("main", subscribe));
    ASSERT_TRUE(l.eval("other", subscribe));
    EXPECT_EQ(l.eval("other", "return window.__zuvorNative.label;").value(), "other");

    // From a thread that is not the main thread, as commands do.
    app->events().emit("zuvor:all", Json{{"n", 1}});
    app->events().emit_to("other", "zuvor:one", 2);
    app->events().emit_to("nobody", "zuvor:none", 3);
    // A page emits to another window through the channel.
    auto emitted = l.eval("main", ipc_fetch("__event_emit", R"({method: 'POST', headers: {'content-type':
        'application/json'}, body: JSON.stringify({event: 'zuvor:from-main', payload: 'hi', target: 'other'})})"));
    ASSERT_TRUE(emitted) << emitted.error();
    EXPECT_EQ((*emitted)["status"], 200);

    ASSERT_TRUE(l.wait_until("other", "return window.got.length === 3;"));
    Json all = Json::array({"zuvor:all", Json{{"n", 1}}});
    EXPECT_EQ(l.eval("other", "return window.got;").value(),
              Json::array({all, Json::array({"zuvor:one", 2}), Json::array({"zuvor:from-main", "hi"})}));
    EXPECT_EQ(l.eval("main", "return window.got;").value(), Json::array({all}));
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(call_count(), 0u);  // events are the shell's own, never the hook's
}

// Each web process costs tens of megabytes: the main window's, a hidden
// window's, one made later and a main window made anew after the first one
// went all run their pages in one.
TEST_F(ShellFixture, EveryWindowRunsInOneWebProcess) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] {
      WindowConfig hidden = page_window("hidden");
      hidden.visible = false;
      return app->create_window(page_window("main")).has_value() && app->create_window(hidden).has_value();
    }));
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.wait_loaded("hidden"));
    EXPECT_EQ(zuvor::testing::web_process_count(), 1u);

    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("later")).has_value(); }));
    ASSERT_TRUE(l.wait_loaded("later"));
    EXPECT_EQ(zuvor::testing::web_process_count(), 1u);

    // The process outlives the window it was started for.
    auto destroyed = std::make_shared<std::promise<void>>();
    l.on_main([&] {
      Window* main = app->window("main");
      main->set_event_handler([destroyed](Window&, WindowEvent& e) {
        if (e.kind == WindowEventKind::destroyed) destroyed->set_value();
      });
      main->close();
    });
    ASSERT_EQ(destroyed->get_future().wait_for(LiveApp::kEvaluateAnswer_s), std::future_status::ready);
    ASSERT_TRUE(l.on_main([&] { return app->window("main") == nullptr; }));
    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("main")).has_value(); }));
    ASSERT_TRUE(l.wait_loaded("main"));
    EXPECT_EQ(zuvor::testing::web_process_count(), 1u);
    // The pages still share one storage.
    ASSERT_TRUE(l.eval("main", "localStorage.setItem('one-process', 'yes'); return true;"));
    EXPECT_TRUE(l.wait_until("later", "return localStorage.getItem('one-process') === 'yes';"));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(ShellFixture, PagesOfOtherOriginsAreRefusedAndGetNoEvents) {
  zuvor::testing::TempDir pages;
  auto file_page = pages.path() / "page.html";
  std::ofstream(file_page) << "<!doctype html><p>a local file</p>";
  auto app = build();
  LiveApp live(*app);
  const std::string call = R"(
    window.got = []; window.__zuvorNative.subscribe((e) => window.got.push(e));
    try {
      const r = await fetch('zuvor://localhost/ipc/echo', {method: 'POST', body: '{"x":1}'});
      return {status: r.status};
    } catch (e) {
      return {error: String(e)};
    })";
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] {
      return app->create_window(page_window("data-page", "data:text/html,<p>not ours</p>")).has_value() &&
             app->create_window(page_window("file-page", "file://" + file_page.string())).has_value();
    }));
    for (const char* label : {"data-page", "file-page"}) {
      SCOPED_TRACE(label);
      ASSERT_TRUE(l.wait_loaded(label));
      auto answer = l.eval(label, call);
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_NE((*answer)["status"], 200) << answer->dump();
    }
    app->events().emit("zuvor:secret", "payload");
    // The refusals and the event had their turn on the main thread by now.
    l.on_main([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(l.eval("data-page", "return window.got.length;").value(), 0);
    EXPECT_EQ(l.eval("file-page", "return window.got.length;").value(), 0);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(call_count(), 0u);
}

TEST_F(ShellFixture, NavigationFilterKeepsTheWindowOnItsPage) {
  auto app = build();
  LiveApp live(*app);
  std::vector<std::string> asked;
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] {
      WindowConfig c = page_window("main");
      c.navigation_filter = [&asked](const NavigationTarget& t) {
        asked.push_back(t.url);
        return t.scheme == "zuvor";
      };
      return app->create_window(c).has_value();
    }));
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main", "location.href = 'data:text/html,<p>elsewhere</p>'; return true;"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(l.on_main([&] { return app->window("main")->current_url(); }), "zuvor://localhost/index.html");
  });
  ASSERT_TRUE(code) << code.error();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().rfind("data:", 0), 0u);
}

TEST_F(ShellFixture, ExitRequestsCanBeRefusedAndSignalsAreExitRequests) {
  auto app = build();
  LiveApp live(*app);
  std::vector<std::optional<int>> requests;
  int refusals_left = 1;
  auto code = live.run(
      [&](LiveApp& l) {
        app->request_exit(7);  // refused below
        EXPECT_TRUE(l.on_main([] { return true; }));
        std::raise(SIGTERM);
        // The signal is handled on the loop; give it its turn before the
        // scenario's own exit request.
        std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      [&](App&, RunEvent& event) {
        if (event.kind != RunEventKind::exit_requested) return;
        requests.push_back(event.exit_request->code);
        if (refusals_left > 0) {
          --refusals_left;
          event.exit_request->prevent();
        }
      });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::optional<int>(7));
  EXPECT_EQ(requests[1], std::nullopt);
}

TEST_F(ShellFixture, MainThreadWorkFromOtherThreadsAndAfterTheExit) {
  auto app = build();
  LiveApp live(*app);
  std::vector<int> order;
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("main")).has_value(); }));
    auto found = app::run_on_main_thread_blocking(app->main_thread(), [&] { return app->window("main") != nullptr; });
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
    auto error = app::run_on_main_thread_blocking(
        app->main_thread(), [&]() -> Result<bool> { return fail("show main window", "main window not found"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error(), "show main window: main window not found");
    // Posted in order, run in order.
    for (int i = 0; i < 5; ++i) (void)app->main_thread().post([&order, i] { order.push_back(i); });
    l.on_main([] {});
    // On the main thread itself the blocking helper answers at once.
    auto inner = l.on_main([&] { return app::run_on_main_thread_blocking(app->main_thread(), [] { return 1; }); });
    EXPECT_EQ(inner.error(), app::kMainThreadReentryError);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  bool ran = false;
  Result<bool> after = true;
  std::thread([&] { after = app::run_on_main_thread_blocking(app->main_thread(), [&] { return ran = true; }); }).join();
  EXPECT_FALSE(ran);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "run_on_main_thread: the application is exiting");
}

// Whether a GTK window with this title is still there (main thread).
bool toplevel_titled(std::string_view title) {
  bool found = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    if (t != nullptr && title == t) found = true;
  }
  g_list_free(all);
  return found;
}

// Work the invoke handler owns (as the command dispatcher owns its pools)
// that still sends events and waits for the main thread when the loop ends:
// destroying the application lets go of the handler first, and with it
// waits for that work, while the windows and the queue the work uses are
// still there.
TEST_F(ShellFixture, HandlerWorkStillRunningAtTheExitEndsBeforeTheWindowsGo) {
  struct Worker {
    std::atomic<App*> app{nullptr};
    std::atomic<bool> stop{false};
    std::promise<void> started;
    std::thread thread;
    std::shared_ptr<std::optional<bool>> windows_when_released;

    void start() {
      thread = std::thread([this] {
        bool first = true;
        while (!stop) {
          App* a = app.load();
          a->events().emit("zuvor:tick", 1);
          // Once the loop has ended this is refused at once.
          (void)app::run_on_main_thread_blocking(a->main_thread(), [] {});
          if (std::exchange(first, false)) started.set_value();
        }
      });
    }
    // The shell lets go of its handler on the main thread.
    ~Worker() {
      *windows_when_released = toplevel_titled("shell test main");
      stop = true;
      if (thread.joinable()) thread.join();
    }
  };
  auto windows_when_released = std::make_shared<std::optional<bool>>();
  auto worker = std::make_shared<Worker>();
  worker->windows_when_released = windows_when_released;
  std::future<void> started = worker->started.get_future();
  builder.invoke_handler([worker](InvokeRequest request, InvokeResponder responder) {
    if (request.command == "spin") worker->start();
    responder.json(nullptr);
  });
  auto app = build();
  worker->app = app.get();
  std::weak_ptr<Worker> held = worker;
  worker.reset();  // the handler holds it from now on

  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.on_main([&] { return app->create_window(page_window("main")).has_value(); }));
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main", ipc_fetch("spin", "{method: 'POST'}")));
    started.wait();
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_FALSE(held.expired()) << "the work ended with the loop already";
  app.reset();
  EXPECT_TRUE(held.expired());
  ASSERT_TRUE(windows_when_released->has_value());
  EXPECT_TRUE(**windows_when_released) << "the windows were gone while the handler's work still ran";
}

TEST_F(ShellFixture, WindowsTakeTheirSettings) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    WindowGeometry fixed = l.on_main([&] {
      WindowConfig c = page_window("fixed");
      c.inner_size = {432, 198};
      c.resizable = false;
      c.visible = false;
      c.decorations = false;
      c.placement = Placement::at;
      c.position = {24, 24};
      auto w = app->create_window(c);
      EXPECT_FALSE((*w)->is_visible());
      (*w)->show();
      return (*w)->geometry();
    });
    EXPECT_EQ(fixed.width, 432);
    EXPECT_EQ(fixed.height, 198);
    EXPECT_FALSE(fixed.decorated);
    // A label is unique.
    EXPECT_FALSE(l.on_main([&] { return app->create_window(page_window("fixed")).has_value(); }));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(ShellFixture, WindowStateIsSavedOnExitAndRestoredNextRun) {
  auto filter = [](std::string_view label) { return label != "skipped"; };
  builder.service(std::make_unique<WindowStateService>(filter));
  auto first = build();
  LiveApp live(*first);
  auto code = live.run([&](LiveApp& l) {
    l.on_main([&] {
      for (const char* label : {"kept", "skipped", "never-shown"}) {
        WindowConfig c = page_window(label);
        c.visible = std::string_view(label) != "never-shown";
        auto w = first->create_window(c);
        if (!c.visible) continue;
        (*w)->show();
        (*w)->apply_geometry({100, 150, 500, 400, false, true, false});
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  ASSERT_TRUE(code) << code.error();
  auto file = home.path() / "config" / "com.tarvelin.zuvor-test" / ".window-state.json";
  auto saved = parse_json(zuvor::testing::read_file(file).value_or("null"));
  ASSERT_TRUE(saved && saved->is_object()) << file;
  EXPECT_TRUE(saved->contains("kept"));
  EXPECT_FALSE(saved->contains("skipped"));
  EXPECT_FALSE(saved->contains("never-shown"));
  EXPECT_EQ((*saved)["kept"]["width"], 500);
  EXPECT_EQ((*saved)["kept"]["height"], 400);

  AppBuilder again;
  again.service(std::make_unique<WindowStateService>(filter));
  AppSettings settings;
  settings.identifier = "com.tarvelin.zuvor-test";
  settings.assets = test_asset;
  auto second = again.build(std::move(settings));
  ASSERT_TRUE(second) << second.error();
  LiveApp live_again(**second);
  auto code_again = live_again.run([&](LiveApp& l) {
    WindowGeometry g = l.on_main([&] {
      auto w = (*second)->create_window(page_window("kept"));
      return (*w)->geometry();
    });
    EXPECT_EQ(g.width, 500);
    EXPECT_EQ(g.height, 400);
  });
  ASSERT_TRUE(code_again) << code_again.error();
}

using zuvor::testing::eventually;
using zuvor::testing::x_window_state;
using zuvor::testing::XWindowState;

// A window's frame corner is where set_outer_position puts it and where
// outer_position reads it, on screen (where the window manager frames it)
// and far off every monitor (where the window manager would pull a window
// it manages back into view, so the window leaves its hands), and back.
TEST_F(ShellFixture, OuterPositionIncludesTheFrameOnAndOffScreen) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    unsigned long xid = l.on_main([&] {
      WindowConfig c = page_window("placed");
      c.visible = false;
      auto w = app->create_window(c);
      EXPECT_TRUE((*w)->set_outer_position({300, 200}));
      EXPECT_TRUE((*w)->show());
      return zuvor::testing::xid_of("placed");
    });
    ASSERT_NE(xid, 0u);
    auto outer = [&] { return l.on_main([&] { return app->window("placed")->outer_position(); }); };
    // Framed by the window manager: the client area lies inside the frame,
    // whose corner is where it was put.
    XWindowState framed;
    ASSERT_TRUE(eventually([&] {
      framed = x_window_state(xid);
      return framed.viewable && framed.frame_top > 0 && framed.x == 300 + framed.frame_left &&
             framed.y == 200 + framed.frame_top;
    })) << "client at "
        << framed.x << "," << framed.y << ", frame top " << framed.frame_top;
    EXPECT_EQ(outer(), (PhysicalPosition{300, 200}));
    EXPECT_EQ(l.on_main([&] { return app->window("placed")->inner_size(); }), (PhysicalSize{400, 300}));

    // A move of the shown window reads back at once, and the window goes
    // there.
    EXPECT_EQ(l.on_main([&] {
      EXPECT_TRUE(app->window("placed")->set_outer_position({640, 480}));
      return app->window("placed")->outer_position();
    }),
              (PhysicalPosition{640, 480}));
    ASSERT_TRUE(eventually([&] {
      XWindowState s = x_window_state(xid);
      return s.viewable && s.x == 640 + s.frame_left && s.y == 480 + s.frame_top;
    }));

    // Off every monitor: still shown, exactly there, and no window manager
    // in between (no frame, override-redirect).
    EXPECT_TRUE(l.on_main([&] {
      EXPECT_TRUE(app->window("placed")->set_outer_position({-32000, -32000}));
      return app->window("placed")->is_visible();
    }));
    XWindowState parked;
    ASSERT_TRUE(eventually([&] {
      parked = x_window_state(xid);
      return parked.viewable && parked.override_redirect && parked.x == -32000 && parked.y == -32000;
    })) << parked.x
        << "," << parked.y << " viewable " << parked.viewable;
    EXPECT_EQ(outer(), (PhysicalPosition{-32000, -32000}));

    // Back on a monitor: the window manager frames it again at the place
    // asked for.
    ASSERT_TRUE(l.on_main([&] { return app->window("placed")->set_outer_position({300, 200}); }));
    XWindowState back;
    ASSERT_TRUE(eventually([&] {
      back = x_window_state(xid);
      return back.viewable && !back.override_redirect && back.frame_top > 0 && back.x == 300 + back.frame_left &&
             back.y == 200 + back.frame_top;
    })) << back.x
        << "," << back.y << " frame top " << back.frame_top;
    ASSERT_TRUE(eventually([&] { return outer() == Result<PhysicalPosition>(PhysicalPosition{300, 200}); }));

    // A hidden window sent off screen appears only there.
    ASSERT_TRUE(l.on_main([&] {
      Window* w = app->window("placed");
      return w->hide() && w->set_outer_position({-32000, -32000}) && w->show_without_focus();
    }));
    ASSERT_TRUE(eventually([&] {
      XWindowState s = x_window_state(xid);
      return s.viewable && s.x == -32000 && s.y == -32000;
    }));

    // The primary monitor of the session's one screen, which no panel
    // shares.
    auto monitor = l.on_main([&] { return app->window("placed")->primary_monitor(); });
    ASSERT_TRUE(monitor && *monitor) << (monitor ? "no monitor" : monitor.error());
    EXPECT_EQ((*monitor)->bounds, (PhysicalRect{0, 0, 1920, 1080}));
    EXPECT_EQ((*monitor)->work_area, (PhysicalRect{0, 0, 1920, 1080}));
    EXPECT_EQ((*monitor)->scale_factor, 1);
    // The application's answer too, though no output of the session's
    // screen is marked primary: the first one is.
    auto first = l.on_main([&] { return app->primary_monitor(); });
    ASSERT_TRUE(first && *first) << (first ? "no monitor" : first.error());
    EXPECT_EQ((*first)->bounds, (PhysicalRect{0, 0, 1920, 1080}));
  });
  ASSERT_TRUE(code) << code.error();
}

// Click-through: with it a real click on the window reaches the window
// below, and without it the window takes its clicks again.
TEST_F(ShellFixture, ClickThroughLetsClicksReachTheWindowBelow) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    for (const char* label : {"below", "above"}) {
      l.on_main([&] {
        WindowConfig c = page_window(label);
        c.decorations = false;
        c.inner_size = {300, 200};
        c.visible = false;
        auto w = app->create_window(c);
        EXPECT_TRUE((*w)->set_outer_position({500, 400}));
        EXPECT_TRUE((*w)->show());
      });
      ASSERT_TRUE(l.wait_loaded(label));
      ASSERT_TRUE(l.eval(label,
                         "window.clicks = 0; document.addEventListener('mousedown', () => window.clicks++);"
                         "return true;"));
    }
    unsigned long above_client = l.on_main([] { return zuvor::testing::xid_of("above"); });
    auto frame_of = [&](const char* label) {
      return l.on_main([label] { return zuvor::testing::top_level_of(zuvor::testing::xid_of(label)); });
    };
    unsigned long above = 0, below = 0;
    ASSERT_TRUE(eventually([&] {
      above = frame_of("above");
      below = frame_of("below");
      return above != above_client && below != above;
    })) << "the window manager framed neither window";
    auto under_pointer = [] {
      std::string where = zuvor::testing::command_output("xdotool mousemove 650 500 getmouselocation");
      return static_cast<unsigned long>(zuvor::testing::regex_int(where, R"(window:(\d+))"));
    };
    auto clicks = [&](const char* label) { return l.eval(label, "return window.clicks;").value_or(Json(-1)); };
    auto click_reaches = [&](const char* label, int count) {
      EXPECT_EQ(std::system("xdotool mousemove 650 500 click 1"), 0);
      return eventually([&] { return clicks(label) == Json(count); });
    };

    ASSERT_TRUE(eventually([&] { return under_pointer() == above; }));
    EXPECT_TRUE(click_reaches("above", 1));

    ASSERT_TRUE(l.on_main([&] { return app->window("above")->set_click_through(true); }));
    EXPECT_EQ(l.on_main([&] { return zuvor::testing::input_rectangle_count(above_client); }), 0);
    ASSERT_TRUE(eventually([&] { return under_pointer() == below; }));
    EXPECT_TRUE(click_reaches("below", 1));
    EXPECT_EQ(clicks("above"), Json(1));

    // The click raised the window below; put the other one back on top.
    ASSERT_TRUE(l.on_main([&] {
      Window* w = app->window("above");
      return w->set_click_through(false) && w->set_focus();
    }));
    ASSERT_TRUE(eventually([&] { return under_pointer() == above; }));
    EXPECT_TRUE(click_reaches("above", 2));
    EXPECT_EQ(clicks("below"), Json(1));
  });
  ASSERT_TRUE(code) << code.error();
}

// Showing without the focus leaves it where it is; focusing, minimizing and
// unminimizing do what they say.
TEST_F(ShellFixture, FocusMinimizeAndShowingWithoutFocus) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    l.on_main([&] {
      for (const char* label : {"first", "second"}) {
        WindowConfig c = page_window(label);
        c.visible = std::string_view(label) == "first";
        EXPECT_TRUE(app->create_window(c));
      }
    });
    auto active = [&](const char* label) {
      return l.on_main([&] { return gtk_window_is_active(zuvor::testing::toplevel_of(label)) == TRUE; });
    };
    ASSERT_TRUE(l.on_main([&] { return app->window("first")->set_focus(); }));
    ASSERT_TRUE(eventually([&] { return active("first"); }));

    unsigned long second = l.on_main([&] {
      EXPECT_TRUE(app->window("second")->show_without_focus());
      return zuvor::testing::xid_of("second");
    });
    ASSERT_TRUE(eventually([&] { return x_window_state(second).viewable; }));
    // The window manager has mapped it and would have focused it by now.
    ASSERT_TRUE(eventually([&] { return x_window_state(second).frame_top > 0; }));
    EXPECT_TRUE(active("first"));
    EXPECT_FALSE(active("second"));

    ASSERT_TRUE(l.on_main([&] { return app->window("second")->set_focus(); }));
    EXPECT_TRUE(eventually([&] { return active("second"); }));

    ASSERT_TRUE(l.on_main([&] { return app->window("second")->minimize(); }));
    EXPECT_TRUE(eventually([&] { return l.on_main([&] { return app->window("second")->is_minimized(); }); }));
    ASSERT_TRUE(l.on_main([&] { return app->window("second")->unminimize(); }));
    EXPECT_TRUE(eventually([&] { return !l.on_main([&] { return app->window("second")->is_minimized(); }); }));
    EXPECT_TRUE(eventually([&] { return x_window_state(second).viewable; }));
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::shell
