// Start-up time of the program against a bare WebKitGTK window, run inside
// scripts/session:
//
//   bench_startup [runs]    (5 by default, at least 3)
//
// Each run starts two fresh processes one after the other (their order
// alternates from run to run): the bare window (bench_bare_webview, a
// one-line page in WebKitGTK's default context), timed from its spawn to its
// page's load-finished; and the program's own start (`zuvor::app::run`, the
// same function the program's main calls: crash reporting, the data-folder
// guard, the single-instance claim, the context on its thread, the services
// and the set-up with its three windows), timed from its spawn to the main
// page's load-finished and to all three windows' pages loaded (the hidden
// windows load theirs once the main page is up). Both are timed by this
// process from the spawn to a line on the child's stdout, so that loading
// the libraries counts for both.
//
// WebKitGTK signals a page's load-finished before the page's module scripts
// have run (the document is still "interactive" then): the main page's
// interface is drawn after it. So the program's figure is taken to the main
// page's first render, the moment its root first holds content: a script
// the child adds at document start notes that moment on the page's own clock
// (a mutation observer, which runs as soon as the rendering script returns),
// and the benchmark converts it to its own time line through the wall clock.
// From the main page's load-finished on, the child asks the page every
// kProbeInterval_ms whether it has rendered, and reads the moment once it
// has. The first yes is printed beside it as "answered": it comes later than
// the render by whatever the page's main thread runs next (the lazily
// loaded parts of the interface, 20-60 ms), since the question waits
// behind it. The bare window's one-line page is static: its content is in
// the document when its load finishes. The main page's load-finished is
// printed beside both.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "bench_util.h"

namespace {

using namespace zuvor::bench;

constexpr int kDefaultRuns = 5;
constexpr int kLeastRuns = 3;
// A start takes about a second here; this only bounds a run that hangs on
// a machine loaded by other builds.
constexpr auto kStartLimit_ms = std::chrono::milliseconds(60000);
// How long a child gets to exit on SIGTERM after its figures are in.
constexpr auto kExitGrace_ms = std::chrono::milliseconds(10000);

constexpr std::array<const char*, 3> kWindows = {"main", "camera-overlay", "recorder-controls"};

// How often the main page is asked whether it has rendered: a few
// milliseconds against a start of about a second.
constexpr guint kProbeInterval_ms = 2;

// Asked of the main page: whether the root element has rendered content.
constexpr const char* kRootProbe = R"js(
const root = document.getElementById('root');
return root !== null && root.firstElementChild !== null;
)js";

// Added to the main page at document start: notes the wall-clock time (ms
// since the epoch) at which the root first holds content.
constexpr const char* kFirstContentScript = R"js(
(() => {
  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (root === null || root.firstElementChild === null) return;
    window.__benchFirstContent_ms = performance.timeOrigin + performance.now();
    observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)js";

// Read once the probe has its yes.
constexpr const char* kFirstContentRead = "return window.__benchFirstContent_ms ?? null;";

double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The child's watch over the three windows' first load-finished.
struct Watch {
  zuvor::shell::App* app = nullptr;
  std::array<bool, kWindows.size()> loaded{};
  bool reported_all = false;
  bool probed = false;
  void exit_when_done() {
    if (reported_all && probed) app->request_exit(0);
  }
};

Watch watch;

// The child's line when the main page cannot be asked, before the reason.
constexpr std::string_view kRootUnknown = "root ? ";
// The child's line with the first render's wall-clock time, before it.
constexpr std::string_view kRendered = "rendered ";

// Asks the main page until it has rendered; then prints "answered" and
// "rendered <wall-clock ms of the first render>", or "root ? <why>" when the
// page cannot be asked.
void probe_main_root() {
  zuvor::shell::Window* window = watch.app->window(kWindows[0]);
  auto give_up = [](const std::string& why) {
    std::printf("%s%s\n", kRootUnknown.data(), why.c_str());
    std::fflush(stdout);
    watch.probed = true;
    watch.exit_when_done();
  };
  if (window == nullptr) return give_up("the main window is gone");
  window->evaluate(kRootProbe, [give_up](zuvor::Result<zuvor::Json> answer) {
    if (!answer) return give_up(answer.error());
    if (!answer->is_boolean() || !answer->get<bool>()) {
      g_timeout_add(
          kProbeInterval_ms,
          [](gpointer) -> gboolean {
            probe_main_root();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return;
    }
    std::printf("answered\n");
    std::fflush(stdout);
    zuvor::shell::Window* main = watch.app->window(kWindows[0]);
    if (main == nullptr) return give_up("the main window is gone");
    main->evaluate(kFirstContentRead, [give_up](zuvor::Result<zuvor::Json> at) {
      if (!at) return give_up(at.error());
      if (!at->is_number()) return give_up("the first-content observer did not run");
      std::printf("rendered %.3f\n", at->get<double>());
      std::fflush(stdout);
      watch.probed = true;
      watch.exit_when_done();
    });
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer index_pointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto index = static_cast<std::size_t>(GPOINTER_TO_UINT(index_pointer));
  if (watch.loaded[index]) return;
  watch.loaded[index] = true;
  if (index == 0) {
    std::printf("main\n");
    std::fflush(stdout);
    probe_main_root();
  }
  if (std::all_of(watch.loaded.begin(), watch.loaded.end(), [](bool b) { return b; }) && !watch.reported_all) {
    watch.reported_all = true;
    std::printf("all\n");
    std::fflush(stdout);
    watch.exit_when_done();
  }
}

// The program's start, watched from beside: the web views' own signal, so
// that the program's window handlers stay as they are.
int child() {
  return zuvor::app::run([](zuvor::shell::App& app, zuvor::shell::RunEvent& event) {
    if (event.kind != zuvor::shell::RunEventKind::ready) return;
    watch.app = &app;
    for (std::size_t i = 0; i < kWindows.size(); ++i) {
      zuvor::shell::Window* window = app.window(kWindows[i]);
      if (window == nullptr) {
        std::fprintf(stderr, "[bench] no window %s\n", kWindows[i]);
        return app.request_exit(1);
      }
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(static_cast<GtkWindow*>(window->native_handle())));
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GUINT_TO_POINTER(i));
      if (i == 0) {
        // The main page's document is made later: its load starts once the
        // web process is up, hundreds of milliseconds after this.
        WebKitUserScript* script =
            webkit_user_script_new(kFirstContentScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), script);
        webkit_user_script_unref(script);
      }
    }
  });
}

struct Run {
  double bare_ms = 0;
  double main_load_ms = 0;      // the main page's load-finished
  double main_rendered_ms = 0;  // the main page's first render: the figure
  double main_answered_ms = 0;  // the probe's first yes
  double all_ms = 0;
};

std::optional<double> time_bare() {
  auto bare = Child::start({beside_self("bench_bare_webview").string(), "--exit-on-load"});
  if (!bare) return std::nullopt;
  auto loaded = bare->line(kStartLimit_ms);
  (void)bare->stop(kExitGrace_ms);
  if (!loaded || loaded->first != "loaded") return std::nullopt;
  return ms_between(bare->started(), loaded->second);
}

std::optional<Run> time_ours() {
  auto ours = Child::start({"/proc/self/exe", "--child"});
  if (!ours) return std::nullopt;
  Run run;
  bool main = false, all = false, rendered = false;
  // "main" comes first, "answered" before "rendered"; "all" anywhere after
  // "main".
  while (!(main && all && rendered)) {
    auto line = ours->line(kStartLimit_ms);
    if (!line) break;
    if (line->first == "main") {
      main = true;
      run.main_load_ms = ms_between(ours->started(), line->second);
    } else if (line->first == "all") {
      all = true;
      run.all_ms = ms_between(ours->started(), line->second);
    } else if (line->first == "answered") {
      run.main_answered_ms = ms_between(ours->started(), line->second);
    } else if (line->first.starts_with(kRendered)) {
      // The render happened this long before the line was read.
      const double ago_ms = now_epoch_ms() - std::atof(line->first.c_str() + kRendered.size());
      rendered = true;
      run.main_rendered_ms = ms_between(ours->started(), line->second) - ago_ms;
    } else if (line->first.starts_with(kRootUnknown)) {
      std::printf("the main page could not be asked whether it rendered: %s\n",
                  line->first.c_str() + kRootUnknown.size());
      break;
    }
  }
  (void)ours->stop(kExitGrace_ms);
  if (!main || !all || !rendered) return std::nullopt;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
  const int runs = argc > 1 ? std::max(kLeastRuns, std::atoi(argv[1])) : kDefaultRuns;

  print_load();
  std::vector<Run> done;
  for (int i = 0; i < runs; ++i) {
    std::optional<double> bare;
    std::optional<Run> ours;
    if (i % 2 == 0) {
      bare = time_bare();
      ours = time_ours();
    } else {
      ours = time_ours();
      bare = time_bare();
    }
    if (!bare || !ours) {
      std::printf("run %d: %s did not report its page loads\n", i + 1, !bare ? "the bare window" : "the program");
      continue;
    }
    Run run = *ours;
    run.bare_ms = *bare;
    std::printf(
        "run %d: bare window %.0f ms; zuvor main page rendered %.0f ms (load-finished %.0f ms, the probe answered "
        "%.0f ms), all three windows loaded %.0f ms\n",
        i + 1, run.bare_ms, run.main_rendered_ms, run.main_load_ms, run.main_answered_ms, run.all_ms);
    done.push_back(run);
  }
  if (done.empty()) return 1;
  auto column = [&](auto pick) {
    std::vector<double> v;
    for (const Run& r : done) v.push_back(pick(r));
    return v;
  };
  std::printf("start-up over %zu runs (from the spawn)\n", done.size());
  print_spread("bare window loaded, ms", column([](const Run& r) { return r.bare_ms; }), "%.0f");
  print_spread("zuvor main page rendered, ms", column([](const Run& r) { return r.main_rendered_ms; }), "%.0f");
  print_spread("zuvor main page loaded, ms", column([](const Run& r) { return r.main_load_ms; }), "%.0f");
  print_spread("zuvor probe answered, ms", column([](const Run& r) { return r.main_answered_ms; }), "%.0f");
  print_spread("zuvor all three windows loaded, ms", column([](const Run& r) { return r.all_ms; }), "%.0f");
  const auto main_ratio = column([](const Run& r) { return r.main_rendered_ms / r.bare_ms; });
  print_spread("ratio main page rendered / bare", main_ratio);
  print_spread("ratio main page loaded / bare", column([](const Run& r) { return r.main_load_ms / r.bare_ms; }));
  print_spread("ratio probe answered / bare", column([](const Run& r) { return r.main_answered_ms / r.bare_ms; }));
  print_spread("ratio all windows / bare", column([](const Run& r) { return r.all_ms / r.bare_ms; }));
  const double median = spread(main_ratio).median;
  std::printf("goal: main page within 1.1x the bare window (median %.2f): %s\n", median, verdict(median <= 1.1));
  print_load();
  return 0;
}
