// A large backend answer as a page gets it: the main window's page asks the
// program's real dispatcher for a 10 MiB answer of a loopback server
// (`http_backend_request` through the page scheme, as the page's bridge
// does) and reads it the way the page's transport does, to the body's bytes
// in a Uint8Array. Prints each answer's time and the memory the program's
// process tree (this process, WebKit's web and network processes) took
// above its idle figure while the answers came. The server runs in a
// process of its own, so that its copy of each reply is not counted.
// With --paced MS the server sends each body in 64 KiB pieces spread over
// about MS milliseconds, as a slow server does: the page's time against the
// server's shows whether the page waits only for the server. Run it inside
// scripts/session:
//
//   bench_forward [answers] [--paced MS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/permanent_windows.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "bench_util.h"
#include "context/web_assets.h"
#include "fault_server/fault_server.h"
#include "support/json.h"

namespace {

using namespace zuvor::bench;

// The largest body the forwarding keeps: the worst case a page can ask for.
constexpr std::size_t kAnswer_bytes = 10u << 20;
// The goals of one such answer.
constexpr double kGoal_ms = 300;
constexpr double kGoal_mb = 40;
// The page waits this long after its load before the first call, and the
// idle figure is taken in the second before that: the page's own start
// (scripts, first renders) is over by then.
constexpr int kSettle_ms = 4000;
constexpr auto kIdleFrom = std::chrono::milliseconds(2500);
constexpr auto kIdleTo = std::chrono::milliseconds(3500);
// Often enough to catch the peak of an answer that lasts a few hundred
// milliseconds; each sample reads three processes' memory maps.
constexpr auto kSample_ms = std::chrono::milliseconds(10);

std::uint8_t pattern_byte(std::size_t i) { return static_cast<std::uint8_t>((i * 131u) ^ (i >> 16)); }

// A paced body's pieces: the size a server's socket writes take at a time.
constexpr std::size_t kPacedPiece_bytes = 64 * 1024;

// The loopback server, forked before this process starts any thread: every
// request gets the same 10 MiB body, at once or spread over `paced_ms`.
struct ServerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

ServerProcess start_server(int paced_ms) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string body(kAnswer_bytes, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(pattern_byte(i));
    zuvor::testing::FaultServer server;
    server.on_request([&body, paced_ms](const zuvor::testing::Received&) {
      auto reply = zuvor::testing::Reply::with(200, body, {{"Content-Type", "application/octet-stream"}});
      if (paced_ms > 0) {
        const std::size_t pieces = (body.size() + kPacedPiece_bytes - 1) / kPacedPiece_bytes;
        reply.piece_bytes = kPacedPiece_bytes;
        reply.piece_gap = std::chrono::milliseconds(paced_ms / static_cast<int>(pieces - 1));
      }
      return reply;
    });
    const std::uint16_t port = server.port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    while (true) pause();  // until the bench ends it
  }
  close(fds[1]);
  ServerProcess server{pid, 0};
  if (pid < 0 || read(fds[0], &server.port, sizeof server.port) != sizeof server.port) server.pid = -1;
  close(fds[0]);
  return server;
}

// The proportional memory of this process's tree without the server, in
// MB: this process (the dispatcher and the shell) and WebKit's processes.
struct TreeMemory {
  double own_mb = 0;
  double web_mb = 0;      // WebKit's web process, where the page and its fetch live
  double network_mb = 0;  // WebKit's network process and any other helper
  double webkit_mb() const { return web_mb + network_mb; }
  double total() const { return own_mb + webkit_mb(); }
};

std::string command_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TreeMemory tree_pss(pid_t server) {
  TreeMemory memory;
  for (pid_t pid : process_tree(getpid())) {
    if (pid == server) continue;
    const double mb = static_cast<double>(pss_kib(pid)) / 1024.0;
    if (pid == getpid()) {
      memory.own_mb += mb;
    } else if (command_of(pid).starts_with("WebKitWebProces")) {
      memory.web_mb += mb;
    } else {
      memory.network_mb += mb;
    }
  }
  return memory;
}

std::string page_script(int answers, const std::string& url) {
  return R"(
    await new Promise((resolve) => setTimeout(resolve, )" +
         std::to_string(kSettle_ms) + R"());
    const out = [];
    for (let i = 0; i < )" +
         std::to_string(answers) + R"(; i++) {
      const t0 = performance.now();
      const r = await fetch('/ipc/http_backend_request', {method: 'POST',
          headers: {'content-type': 'application/json'},
          body: JSON.stringify({request: {method: 'GET', url: )" +
         zuvor::write_json(zuvor::Json(url)) + R"(, headers: []}})});
      const headers_ms = performance.now() - t0;
      if (!r.ok) throw new Error('http_backend_request: ' + r.status + ' ' + await r.text());
      let status, bytes, form;
      if ((r.headers.get('content-type') || '').startsWith('application/octet-stream')) {
        // Raw: the body's bytes, the status and headers in the answer header.
        status = JSON.parse(r.headers.get('x-zuvor-http-meta')).status;
        bytes = new Uint8Array(await r.arrayBuffer());
        form = 'raw bytes';
      } else {
        // JSON with the body's bytes listed as numbers.
        const answer = JSON.parse(await r.text());
        status = answer.status;
        bytes = Uint8Array.from(answer.body);
        form = 'JSON numbers';
      }
      const ms = performance.now() - t0;
      let same = bytes.length === )" +
         std::to_string(kAnswer_bytes) + R"(;
      for (let j = 0; same && j < bytes.length; j++) same = bytes[j] === (((j * 131) ^ (j >> 16)) & 255);
      out.push({ms, headers_ms, status, same, form});
      bytes = null;
    }
    return out;
  )";
}

}  // namespace

int main(int argc, char** argv) {
  int answers = 5;
  int paced_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--paced" && i + 1 < argc) {
      paced_ms = std::max(0, std::atoi(argv[++i]));
    } else {
      answers = std::max(1, std::atoi(argv[i]));
    }
  }
  const ServerProcess server = start_server(paced_ms);
  if (server.pid < 0) {
    std::fprintf(stderr, "bench: the loopback server did not start\n");
    return 1;
  }
  print_load();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/answer";

  auto context = std::make_shared<const zuvor::context::AppContext>(
      zuvor::context::build_app_context(zuvor::context::embedded_web_assets()));
  auto app = zuvor::app::build_app(zuvor::app::make_app_builder(false), context);
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    kill(server.pid, SIGKILL);
    return 1;
  }

  // Memory samples from the page's load on, taken on a thread of their own.
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, TreeMemory>> samples;
  std::atomic<bool> sampling{false};
  std::thread sampler;
  Clock::time_point loaded{};

  int status = 1;
  double median_ms = 0;
  const std::string script = page_script(answers, url);
  auto code = (*app)->run([&](zuvor::shell::App& a, zuvor::shell::RunEvent& event) {
    zuvor::app::on_run_event(a, event);
    if (event.kind != zuvor::shell::RunEventKind::ready) return;
    zuvor::shell::Window* main = a.window("main");
    if (main == nullptr) return a.request_exit(1);
    main->set_event_handler([&](zuvor::shell::Window& window, zuvor::shell::WindowEvent& e) {
      if (e.kind != zuvor::shell::WindowEventKind::page_loaded || sampling) return;
      loaded = Clock::now();
      sampling = true;
      sampler = std::thread([&] {
        while (sampling) {
          const TreeMemory mb = tree_pss(server.pid);
          {
            std::lock_guard lock(mutex);
            samples.emplace_back(Clock::now(), mb);
          }
          std::this_thread::sleep_for(kSample_ms);
        }
      });
      window.evaluate(script, [&](zuvor::Result<zuvor::Json> value) {
        sampling = false;
        if (!value) {
          std::fprintf(stderr, "bench: %s\n", value.error().c_str());
          return a.request_exit(1);
        }
        std::vector<double> times, headers;
        std::string form;
        bool all_same = true;
        for (const auto& answer : *value) {
          times.push_back(answer["ms"].get<double>());
          headers.push_back(answer["headers_ms"].get<double>());
          form = answer["form"].get<std::string>();
          all_same = all_same && answer["same"].get<bool>() && answer["status"] == 200;
        }
        std::printf("%d answers of %zu MiB, the answer as %s%s\n", answers, kAnswer_bytes >> 20, form.c_str(),
                    all_same ? "" : " (WRONG BYTES OR STATUS)");
        if (paced_ms > 0) {
          const std::size_t pieces = (kAnswer_bytes + kPacedPiece_bytes - 1) / kPacedPiece_bytes;
          std::printf("the server sends each body in %zu pieces over %d ms\n", pieces,
                      (paced_ms / static_cast<int>(pieces - 1)) * static_cast<int>(pieces - 1));
        }
        print_spread("call to bytes in the page, ms", times, "%.0f");
        print_spread("call to the answer's headers, ms", headers, "%.0f");
        median_ms = spread(times).median;
        status = all_same ? 0 : 1;
        a.request_exit(0);
      });
    });
  });
  if (sampler.joinable()) sampler.join();
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  if (!code) {
    std::fprintf(stderr, "run: %s\n", code.error().c_str());
    return 1;
  }

  std::vector<double> idle, idle_own, idle_web, idle_network;
  double peak = 0, peak_own = 0, peak_web = 0, peak_network = 0;
  for (const auto& [at, mb] : samples) {
    if (at >= loaded + kIdleFrom && at < loaded + kIdleTo) {
      idle.push_back(mb.total());
      idle_own.push_back(mb.own_mb);
      idle_web.push_back(mb.web_mb);
      idle_network.push_back(mb.network_mb);
    }
    if (at >= loaded + std::chrono::milliseconds(kSettle_ms)) {
      peak = std::max(peak, mb.total());
      peak_own = std::max(peak_own, mb.own_mb);
      peak_web = std::max(peak_web, mb.web_mb);
      peak_network = std::max(peak_network, mb.network_mb);
    }
  }
  if (idle.empty() || peak == 0) {
    std::printf("memory: no figure (%zu samples)\n", samples.size());
    return 1;
  }
  const double idle_mb = spread(idle).median;
  std::printf("memory (PSS of the program's processes): idle %.0f MB, peak %.0f MB, %.0f MB above idle\n", idle_mb,
              peak, peak - idle_mb);
  std::printf(
      "  each on its own: this process %.0f MB above idle at its peak, WebKit's web process %.0f MB, its other "
      "processes %.0f MB\n",
      peak_own - spread(idle_own).median, peak_web - spread(idle_web).median,
      peak_network - spread(idle_network).median);
  if (paced_ms > 0) {
    // The goals are for a server that answers at once; a paced one shows
    // what the page waits for beyond the server.
    std::printf("a paced server: the goals stand for an answer at once\n");
    return status;
  }
  std::printf("goal: at most %.0f ms (median %.0f ms): %s; at most %.0f MB above idle: %s\n", kGoal_ms, median_ms,
              verdict(median_ms <= kGoal_ms), kGoal_mb, verdict(peak - idle_mb <= kGoal_mb));
  return status;
}
