// The idle program against a bare WebKitGTK window, run inside
// scripts/session:
//
//   bench_idle [runs] [--seconds N]    (3 runs of 20 s by default)
//
// Each run starts the program (the zuvor binary of this build, with its
// three windows, its tray and its services, in the session's fresh home)
// and the bare window (bench_bare_webview: one window, one web view, a
// one-line page) side by side, and lets both sit for N seconds. Figures of
// each process tree (the process and every process it started: WebKit's web
// and network processes): the number of processes and of web processes, the
// proportional set size summed over the tree at the end (PSS shares each
// page among the processes that map it, so libraries both trees use are
// not counted twice within a tree), and the CPU both used over the second
// half of the run, once the pages have loaded, as a share of one core.
//
// The program talks to the tests' fake backend (one for all runs, on the
// loopback): a user's program idles with its backend reachable, signed out
// here. Without one, the main page shows its offline screen, which checks
// the backend every 5 s by design; that is a fault state, not idling.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_util.h"

namespace {

using namespace zuvor::bench;

constexpr int kDefaultRuns = 3;
constexpr int kDefaultLength_s = 20;
// The program may save its window state and stop its services on the way
// out; a bare window ends at once.
constexpr auto kExitGrace_ms = std::chrono::milliseconds(10000);
// Node and the server's modules load in well under a second; a loaded
// machine gets ten.
constexpr auto kBackendStart_ms = std::chrono::milliseconds(10000);

struct Sample {
  TreeFigures tree;
  std::size_t web_processes = 0;
};

Sample sample(pid_t root) {
  Sample s;
  s.tree = tree_figures(root);
  for (pid_t pid : process_tree(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "WebKitWebProces") ++s.web_processes;
  }
  return s;
}

struct Run {
  Sample ours, bare;
  double ours_cpu_percent = 0, bare_cpu_percent = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  int seconds = kDefaultLength_s;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(2, std::atoi(argv[++i]));
    } else if (std::atoi(argv[i]) > 0) {
      runs = std::max(kDefaultRuns, std::atoi(argv[i]));
    } else {
      std::fprintf(stderr, "usage: bench_idle [runs] [--seconds N]\n");
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "[bench] no DISPLAY: run it inside scripts/session\n");
    return 1;
  }
  print_load();
  auto backend = Child::start({"/usr/bin/env", "node", ZUVOR_FAKE_BACKEND});
  std::optional<std::pair<std::string, Clock::time_point>> listening;
  if (backend) listening = backend->line(kBackendStart_ms);
  constexpr std::string_view kListening = "fake-backend listening ";
  if (!listening || !listening->first.starts_with(kListening)) {
    std::fprintf(stderr, "[bench] the fake backend did not start (%s)\n", ZUVOR_FAKE_BACKEND);
    return 1;
  }
  const std::string origin = listening->first.substr(kListening.size());
  setenv("ZUVOR_TEST_BACKEND_ORIGIN", origin.c_str(), 1);
  std::printf("program: signed out, its backend the fake one at %s\n", origin.c_str());
  std::vector<Run> done;
  for (int i = 0; i < runs; ++i) {
    auto ours = Child::start({ZUVOR_PROGRAM});
    auto bare = Child::start({beside_self("bench_bare_webview").string()});
    if (!ours || !bare) {
      std::fprintf(stderr, "[bench] could not start %s\n", !ours ? ZUVOR_PROGRAM : "bench_bare_webview");
      return 1;
    }
    const auto half = std::chrono::milliseconds(seconds * 1000 / 2);
    std::this_thread::sleep_for(half);
    const Sample ours_half = sample(ours->pid()), bare_half = sample(bare->pid());
    std::this_thread::sleep_for(half);
    Run run;
    run.ours = sample(ours->pid());
    run.bare = sample(bare->pid());
    const double half_s = std::chrono::duration<double>(half).count();
    run.ours_cpu_percent = (run.ours.tree.cpu_s - ours_half.tree.cpu_s) / half_s * 100.0;
    run.bare_cpu_percent = (run.bare.tree.cpu_s - bare_half.tree.cpu_s) / half_s * 100.0;
    (void)ours->stop(kExitGrace_ms);
    (void)bare->stop(kExitGrace_ms);
    std::printf(
        "run %d: zuvor %zu processes (%zu web), PSS %.0f MB, idle CPU %.2f %%; bare %zu processes (%zu web), PSS %.0f "
        "MB, idle CPU %.2f %%\n",
        i + 1, run.ours.tree.processes, run.ours.web_processes, run.ours.tree.pss_mb, run.ours_cpu_percent,
        run.bare.tree.processes, run.bare.web_processes, run.bare.tree.pss_mb, run.bare_cpu_percent);
    done.push_back(run);
  }
  auto column = [&](auto pick) {
    std::vector<double> v;
    for (const Run& r : done) v.push_back(pick(r));
    return v;
  };
  std::printf("idle over %zu runs of %d s (PSS at the end, CPU over the second half, %% of one core)\n", done.size(),
              seconds);
  print_spread("zuvor PSS, MB", column([](const Run& r) { return r.ours.tree.pss_mb; }), "%.0f");
  print_spread("bare window PSS, MB", column([](const Run& r) { return r.bare.tree.pss_mb; }), "%.0f");
  const auto pss_ratio = column([](const Run& r) { return r.ours.tree.pss_mb / r.bare.tree.pss_mb; });
  print_spread("ratio PSS zuvor / bare", pss_ratio);
  const auto ours_cpu = column([](const Run& r) { return r.ours_cpu_percent; });
  print_spread("zuvor idle CPU, %", ours_cpu);
  print_spread("bare window idle CPU, %", column([](const Run& r) { return r.bare_cpu_percent; }));
  const double pss = spread(pss_ratio).median;
  const double cpu = spread(ours_cpu).median;
  std::printf("goals: PSS at most 1.2x the bare window's (median %.2f): %s; idle CPU under 1 %% (median %.2f %%): %s\n",
              pss, verdict(pss <= 1.2), cpu, verdict(cpu < 1.0));
  print_load();
  return 0;
}
