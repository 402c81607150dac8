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
// A figure to the main page's load-finished is only fair while the page has
// drawn its interface by then: a page that put its tree behind an import
// finishing after the load event would look quicker and show later. At the
// main page's load-finished the child asks the page whether its root holds
// rendered content; a run where it does not is printed with a warning, and
// the goal is not judged over runs that are not fair.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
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

// Asked of the main page at its load-finished: whether the root element has
// rendered content, and how long after the page's load event the question
// ran (the answer can only be as sharp as that lag).
constexpr const char* kRootProbe = R"js(
const root = document.getElementById('root');
const navigation = performance.getEntriesByType('navigation')[0];
const loadEnd = navigation ? navigation.loadEventEnd : 0;
return {
  rendered: root !== null && root.firstElementChild !== null,
  afterLoadMs: loadEnd > 0 ? performance.now() - loadEnd : -1,
};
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

// "root <0|1> <ms after the load event>", or "root ? <why>" when the page
// could not be asked.
void probe_main_root() {
  zuvor::shell::Window* window = watch.app->window(kWindows[0]);
  if (window == nullptr) {
    std::printf("root ? the main window is gone\n");
    std::fflush(stdout);
    watch.probed = true;
    return watch.exit_when_done();
  }
  window->evaluate(kRootProbe, [](zuvor::Result<zuvor::Json> answer) {
    if (!answer) {
      std::printf("root ? %s\n", answer.error().c_str());
    } else {
      const bool rendered = answer->value("rendered", false);
      const double after_load_ms = answer->value("afterLoadMs", -1.0);
      std::printf("root %d %.1f\n", rendered ? 1 : 0, after_load_ms);
    }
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
  double main_ms = 0;
  double all_ms = 0;
  // The main page's root had rendered content at its load-finished.
  bool fair = false;
  std::string root;  // what the probe said, for the per-run line
};

std::optional<double> time_bare() {
  auto bare = Child::start({beside_self("bench_bare_webview").string(), "--exit-on-load"});
  if (!bare) return std::nullopt;
  auto loaded = bare->line(kStartLimit_ms);
  (void)bare->stop(kExitGrace_ms);
  if (!loaded || loaded->first != "loaded") return std::nullopt;
  return ms_between(bare->started(), loaded->second);
}

// The probe's line: "root 1 2.5" is fair; "root 0 …" and "root ? …" are not.
void read_probe(const std::string& line, Run& run) {
  std::istringstream in(line.substr(std::strlen("root ")));
  std::string rendered;
  in >> rendered;
  if (rendered == "?") {
    std::getline(in >> std::ws, run.root);
    run.root = "root not probed (" + run.root + ")";
    return;
  }
  double after_load_ms = -1;
  in >> after_load_ms;
  run.fair = rendered == "1";
  char lag[64] = "";
  if (after_load_ms >= 0) std::snprintf(lag, sizeof lag, " (probed %.1f ms after the load event)", after_load_ms);
  run.root = std::string(run.fair ? "root rendered" : "root EMPTY") + lag;
}

std::optional<Run> time_ours() {
  auto ours = Child::start({"/proc/self/exe", "--child"});
  if (!ours) return std::nullopt;
  Run run;
  bool main = false, all = false, probed = false;
  // "main" comes first; the probe's answer and "all" in either order.
  while (!(main && all && probed)) {
    auto line = ours->line(kStartLimit_ms);
    if (!line) break;
    if (line->first == "main") {
      main = true;
      run.main_ms = ms_between(ours->started(), line->second);
    } else if (line->first == "all") {
      all = true;
      run.all_ms = ms_between(ours->started(), line->second);
    } else if (line->first.starts_with("root ")) {
      probed = true;
      read_probe(line->first, run);
    }
  }
  (void)ours->stop(kExitGrace_ms);
  if (!main || !all || !probed) return std::nullopt;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
  const int runs = argc > 1 ? std::max(kLeastRuns, std::atoi(argv[1])) : kDefaultRuns;

  print_load();
  std::vector<Run> done;
  int unfair = 0;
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
    std::printf("run %d: bare window %.0f ms; zuvor main page %.0f ms, all three windows %.0f ms; %s\n", i + 1,
                run.bare_ms, run.main_ms, run.all_ms, run.root.c_str());
    if (!run.fair) {
      std::printf("warning: run %d is not fair: the main page had not rendered its root at its load-finished\n", i + 1);
      ++unfair;
    }
    done.push_back(run);
  }
  if (done.empty()) return 1;
  auto column = [&](auto pick) {
    std::vector<double> v;
    for (const Run& r : done) v.push_back(pick(r));
    return v;
  };
  std::printf("start-up over %zu runs (spawn to load-finished)\n", done.size());
  print_spread("bare window, ms", column([](const Run& r) { return r.bare_ms; }), "%.0f");
  print_spread("zuvor main page, ms", column([](const Run& r) { return r.main_ms; }), "%.0f");
  print_spread("zuvor all three windows, ms", column([](const Run& r) { return r.all_ms; }), "%.0f");
  const auto main_ratio = column([](const Run& r) { return r.main_ms / r.bare_ms; });
  print_spread("ratio main page / bare", main_ratio);
  print_spread("ratio all windows / bare", column([](const Run& r) { return r.all_ms / r.bare_ms; }));
  const double median = spread(main_ratio).median;
  if (unfair > 0) {
    // A page that draws after its load-finished makes the figure earlier
    // than the window: no verdict on such runs.
    std::printf("goal: main page within 1.1x the bare window (median %.2f): not judged, %d of %zu runs not fair\n",
                median, unfair, done.size());
  } else {
    std::printf("goal: main page within 1.1x the bare window (median %.2f): %s\n", median, verdict(median <= 1.1));
  }
  print_load();
  return 0;
}
