// Start-up time of the program: from the start of a fresh process to the
// main window's page having finished loading, assembled exactly as the
// program assembles itself. Each run is its own process (the first web
// process of a run is the expensive part); run it inside scripts/session.
//
//   bench_startup [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/permanent_windows.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One start in this process: prints the milliseconds to load-finished.
int child(Clock::time_point started) {
  auto context = std::make_shared<const zuvor::context::AppContext>(
      zuvor::context::build_app_context(zuvor::context::embedded_web_assets()));
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
  std::fprintf(stderr, "context built after %.1f ms\n", since());
  auto app = zuvor::app::build_app(zuvor::app::make_app_builder(false), context);
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "application built after %.1f ms\n", since());
  auto code = (*app)->run([&](zuvor::shell::App& a, zuvor::shell::RunEvent& event) {
    zuvor::app::on_run_event(a, event);
    if (event.kind != zuvor::shell::RunEventKind::ready) return;
    std::fprintf(stderr, "ready after %.1f ms\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (zuvor::shell::Window* main = a.window("main")) {
      main->set_event_handler([&a, started](zuvor::shell::Window&, zuvor::shell::WindowEvent& e) {
        if (e.kind != zuvor::shell::WindowEventKind::page_loaded) return;
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::printf("%.1f\n", ms);
        std::fflush(stdout);
        a.request_exit(0);
      });
    }
  });
  return code ? *code : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto started = Clock::now();
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(started);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child_flag[] = "--child";
    char* child_argv[] = {argv[0], child_flag, nullptr};
    auto spawned = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double in_process = std::atof(text.c_str());
    double from_spawn = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
    if (text.empty()) {
      std::printf("run %d: no page load reported (status %d)\n", i + 1, status);
      continue;
    }
    std::printf("run %d: page loaded %.1f ms after process start (whole run incl. exit %.1f ms)\n", i + 1, in_process,
                from_spawn);
    times.push_back(in_process);
  }
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf("start-up to main page load-finished: median %.1f ms, best %.1f ms, worst %.1f ms (goal: < 1000 ms)\n",
              times[times.size() / 2], times.front(), times.back());
  return 0;
}
