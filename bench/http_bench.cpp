// Backend forwarding throughput against curl, run by hand:
//
//   bench_http [--requests N] [--rounds R]
//
// N (1,000) small forwarded requests go to a loopback server in this process
// (POST with a 64-byte body and two headers, answered 200 with a short JSON
// body): ours through the dispatcher's `http_backend_request_raw`, one after
// another as a page would await them, and then three at a time; curl's
// command line in one process with the same method, headers and body, first
// one after another over its kept connection (the URL named N times in a
// config file), then with --parallel --parallel-max 3. Each pair runs R (5)
// times, alternating; the medians are printed as requests per second with the
// ratio ours/curl (the goal: at least 0.9), and the connections the server
// accepted in each run (connection reuse: 1, and 3 in parallel).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "fault_server/fault_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zuvor;

// Enough requests that start-up of the curl process is a rounding error.
constexpr int kDefaultRequests = 1000;
constexpr int kDefaultRounds = 5;
// Three in flight: as many as the backend agent keeps connections per host.
constexpr int kParallel = 3;
// A typical backend call: a small JSON document each way.
constexpr std::size_t kBodyBytes = 64;

class NullSink : public shell::EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

struct Run {
  double seconds = 0;
  std::uint64_t connections = 0;
  int failures = 0;
};

// One forwarded request through the dispatcher, waited for; false on an
// error answer or a status other than 200.
bool forward_once(commands::Dispatcher& dispatcher, const std::string& meta, const shell::Bytes& body) {
  std::promise<bool> done;
  auto answered = done.get_future();
  dispatcher.invoke({"main", "http_backend_request_raw", shell::InvokeBody(body), {{"x-zuvor-http-meta", meta}}},
                    shell::InvokeResponder([&done](shell::InvokeAnswer answer) {
                      // The status is in the answer's metadata header.
                      const bool ok = answer.kind == shell::InvokeAnswer::Kind::bytes && !answer.headers.empty() &&
                                      answer.headers.front().second.starts_with(R"({"status":200,)");
                      done.set_value(ok);
                    }));
  return answered.get();
}

Run ours(commands::Dispatcher& dispatcher, testing::FaultServer& server, const std::string& meta,
         const shell::Bytes& body, int requests, int parallel) {
  const auto connections_before = server.connections();
  const auto start = Clock::now();
  std::vector<std::future<int>> lanes;
  for (int lane = 0; lane < parallel; ++lane) {
    const int count = requests / parallel + (lane < requests % parallel ? 1 : 0);
    lanes.push_back(std::async(std::launch::async, [&, count] {
      int failures = 0;
      for (int i = 0; i < count; ++i) failures += forward_once(dispatcher, meta, body) ? 0 : 1;
      return failures;
    }));
  }
  Run run;
  for (auto& lane : lanes) run.failures += lane.get();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.connections = server.connections() - connections_before;
  return run;
}

Run curl(testing::FaultServer& server, const fs::path& config) {
  const auto connections_before = server.connections();
  std::vector<std::string> args = {"curl", "--silent", "--show-error", "--config", config.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  Run run;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    run.failures = -1;
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.connections = server.connections() - connections_before;
  run.failures = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
  return run;
}

void write_curl_config(const fs::path& path, const fs::path& body_file, const std::string& url, int requests,
                       bool parallel) {
  std::ofstream out(path);
  out << "request = \"POST\"\n"
      << "header = \"Content-Type: application/json\"\n"
      << "header = \"Authorization: Bearer bench-token\"\n"
      << "header = \"Expect:\"\n"
      << "no-progress-meter\n"
      << "data-binary = \"@" << body_file.string() << "\"\n";
  if (parallel) out << "parallel\nparallel-max = " << kParallel << "\n";
  for (int i = 0; i < requests; ++i) out << "url = \"" << url << "\"\n";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compare(const char* label, int requests, int rounds, const std::function<Run()>& run_ours,
             const std::function<Run()>& run_curl) {
  std::vector<double> ours_rps, curl_rps, ratios;
  std::uint64_t ours_connections = 0, curl_connections = 0;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const Run a = run_ours();
    const Run b = run_curl();
    failures += a.failures + b.failures;
    ours_rps.push_back(requests / a.seconds);
    curl_rps.push_back(requests / b.seconds);
    ratios.push_back(b.seconds / a.seconds);
    ours_connections += a.connections;
    curl_connections += b.connections;
  }
  // Our agent keeps its connections from run to run; each curl process
  // opens its own.
  std::printf("%-12s ours %7.0f req/s   curl %7.0f req/s   ratio ours/curl %.2f%s\n", label, median(ours_rps),
              median(curl_rps), median(ratios), failures != 0 ? "   (some requests failed)" : "");
  std::printf("%-12s connections: ours %llu over all %d runs, curl %llu (%.0f a run)\n", "",
              static_cast<unsigned long long>(ours_connections), rounds,
              static_cast<unsigned long long>(curl_connections), static_cast<double>(curl_connections) / rounds);
}

}  // namespace

int main(int argc, char** argv) {
  int requests = kDefaultRequests;
  int rounds = kDefaultRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--requests") requests = std::max(kParallel, std::atoi(argv[i + 1]));
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  testing::FaultServer server;
  server.on_request([](const testing::Received&) {
    return testing::Reply::with(200, R"({"ok":true,"id":"0123456789abcdef"})", {{"Content-Type", "application/json"}});
  });
  const std::string url = server.url("/v1/bench");
  const std::string body_text = "{\"payload\":\"" + std::string(kBodyBytes - 14, 'x') + "\"}";
  const shell::Bytes body(body_text.begin(), body_text.end());
  const std::string meta =
      R"({"method":"POST","url":")" + url +
      R"(","headers":[["content-type","application/json"],["authorization","Bearer bench-token"]]})";

  const fs::path dir = fs::temp_directory_path() / ("zuvor-http-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path body_file = dir / "body.json";
  std::ofstream(body_file, std::ios::binary) << body_text;
  write_curl_config(dir / "sequential.conf", body_file, url, requests, false);
  write_curl_config(dir / "parallel.conf", body_file, url, requests, true);

  NullSink sink;
  commands::Dispatcher dispatcher(sink);
  // Warm-up of both programs' code and caches. Ours counts the connection it
  // opens here against its first run.
  const Run warm = ours(dispatcher, server, meta, body, 50, 1);
  curl(server, dir / "sequential.conf");

  std::printf("%d forwarded requests per run, median of %d runs\n", requests, rounds);
  bool first = true;
  compare(
      "sequential", requests, rounds,
      [&] {
        Run run = ours(dispatcher, server, meta, body, requests, 1);
        if (std::exchange(first, false)) run.connections += warm.connections;
        return run;
      },
      [&] { return curl(server, dir / "sequential.conf"); });
  compare(
      "3 at a time", requests, rounds, [&] { return ours(dispatcher, server, meta, body, requests, kParallel); },
      [&] { return curl(server, dir / "parallel.conf"); });
  fs::remove_all(dir);
  return 0;
}
