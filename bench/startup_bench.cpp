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
// page's first render: from its load-finished on, the child asks the page
// every kProbeInterval_ms whether its root holds rendered content, and the
// first yes is the figure (it is late by at most the interval and one
// evaluation's round trip, which counts against the program). The bare
// window's one-line page is static: its content is in the document when its
// load finishes. The main page's load-finished is printed beside it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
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

// Asks the main page until it has rendered; then "rendered", or "root ? <why>"
// when the page cannot be asked.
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
    std::printf("rendered\n");
    std::fflush(stdout);
    watch.probed = true;
    watch.exit_when_done();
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
    }
  });
}

struct Run {
  double bare_ms = 0;
  double main_load_ms = 0;      // the main page's load-finished
  double main_rendered_ms = 0;  // the main page's first render: the figure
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
  // "main" comes first; "rendered" and "all" in either order.
  while (!(main && all && rendered)) {
    auto line = ours->line(kStartLimit_ms);
    if (!line) break;
    if (line->first == "main") {
      main = true;
      run.main_load_ms = ms_between(ours->started(), line->second);
    } else if (line->first == "all") {
      all = true;
      run.all_ms = ms_between(ours->started(), line->second);
    } else if (line->first == "rendered") {
      rendered = true;
      run.main_rendered_ms = ms_between(ours->started(), line->second);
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
        "run %d: bare window %.0f ms; zuvor main page rendered %.0f ms (load-finished %.0f ms), all three windows "
        "loaded %.0f ms\n",
        i + 1, run.bare_ms, run.main_rendered_ms, run.main_load_ms, run.all_ms);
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
  print_spread("zuvor all three windows loaded, ms", column([](const Run& r) { return r.all_ms; }), "%.0f");
  const auto main_ratio = column([](const Run& r) { return r.main_rendered_ms / r.bare_ms; });
  print_spread("ratio main page rendered / bare", main_ratio);
  print_spread("ratio main page loaded / bare", column([](const Run& r) { return r.main_load_ms / r.bare_ms; }));
  print_spread("ratio all windows / bare", column([](const Run& r) { return r.all_ms / r.bare_ms; }));
  const double median = spread(main_ratio).median;
  std::printf("goal: main page within 1.1x the bare window (median %.2f): %s\n", median, verdict(median <= 1.1));
  print_load();
  return 0;
}
