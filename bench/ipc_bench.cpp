// The page bridge in WebKitGTK, measured from inside the main window's page:
// the round trip of a trivial command (a synchronous one that answers a small
// JSON value) and the throughput of a 20 MiB raw-byte answer (`fs_read_bytes`
// of a file of that size), both through the program's real dispatcher.
// Beside it, as the yardstick of what WebKitGTK itself carries into a page,
// a bare WebKitGTK window fetches the same number of bytes over plain HTTP
// from a loopback server in this process (no scheme handler, no command).
// Run it inside scripts/session:
//
//   bench_ipc [round trips] [large answers]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/permanent_windows.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "bench_util.h"
#include "context/web_assets.h"
#include "support/json.h"

namespace {

using namespace zuvor::bench;

// The size the command layer is asked to carry in one answer: the largest
// file a page reads whole (a recording's audio, a screenshot of a large
// screen is far smaller).
constexpr std::size_t kLargeAnswer_bytes = 20u << 20;

std::string page_script(int round_trips, int large_answers, const std::string& path) {
  return R"(
    const call = (name, body) => fetch('/ipc/' + name,
        {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(body)});
    // The page's clock is coarse (a millisecond here), so the round trip is
    // the whole loop's time shared out, and the p95 only tells outliers.
    const times = [];
    const loopStart = performance.now();
    for (let i = 0; i < )" +
         std::to_string(round_trips) + R"(; i++) {
      const t0 = performance.now();
      const r = await call('get_unrecoverable_recording_notice', {});
      await r.text();
      if (!r.ok) throw new Error('trivial command: ' + r.status);
      times.push(performance.now() - t0);
    }
    const mean_ms = (performance.now() - loopStart) / times.length;
    times.sort((a, b) => a - b);
    // Each large answer in two parts: from the call to its headers (the
    // command reads the file, the answer goes to WebKit, the first chunk
    // reaches the page) and from there to the whole body in an ArrayBuffer
    // (WebKit hands the body over in chunks of its own size).
    const large = [];
    for (let i = 0; i < )" +
         std::to_string(large_answers) + R"(; i++) {
      const t0 = performance.now();
      const r = await call('fs_read_bytes', {path: )" +
         zuvor::write_json(zuvor::Json(path)) + R"(});
      const t1 = performance.now();
      const bytes = await r.arrayBuffer();
      const t2 = performance.now();
      if (!r.ok) throw new Error('fs_read_bytes: ' + r.status + ' ' + new TextDecoder().decode(bytes));
      large.push({ms: t2 - t0, headers_ms: t1 - t0, body_ms: t2 - t1, bytes: bytes.byteLength});
    }
    return {mean_ms, p95_ms: times[Math.floor(times.length * 0.95)], large};
  )";
}

// The bare window's page: fetches the body `answers` times and puts the
// rates (MiB/s) in its title, which the window prints.
std::string loopback_page(int answers) {
  return "<!doctype html><title>loopback</title><script>(async () => {"
         "const rates = [];"
         "for (let i = 0; i < " +
         std::to_string(answers) +
         "; i++) {"
         "  const t0 = performance.now();"
         "  const bytes = await (await fetch('/body?' + i)).arrayBuffer();"
         "  rates.push(bytes.byteLength / 1048576 / ((performance.now() - t0) / 1000));"
         "}"
         "document.title = 'rates ' + rates.join(' ');"
         "})();</script>";
}

// A loopback HTTP/1.1 server on its own thread, one request per connection:
// "/page" answers the page, anything else the body. Stopped by its flag and
// a shutdown of the listening socket, then joined.
class LoopbackServer {
 public:
  LoopbackServer(std::string page, std::size_t body_bytes) : page_(std::move(page)), body_(body_bytes, '\0') {
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 131u);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        break;  // the listening socket was shut down, or cannot go on
      }
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      const bool page = request.starts_with("GET /page ");
      const std::string& body = page ? page_ : body_;
      std::ostringstream head;
      head << "HTTP/1.1 200 OK\r\ncontent-type: " << (page ? "text/html" : "application/octet-stream")
           << "\r\ncontent-length: " << body.size() << "\r\ncache-control: no-store\r\nconnection: close\r\n\r\n";
      const std::string text = head.str();
      if (send_all(client, text.data(), text.size())) send_all(client, body.data(), body.size());
      close(client);
    }
  }
  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string page_;
  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The bare window's rates for `answers` fetches of the large answer's size.
std::vector<double> loopback_rates(int answers) {
  LoopbackServer server(loopback_page(answers), kLargeAnswer_bytes);
  if (server.port() == 0) return {};
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/page";
  auto bare = Child::start({beside_self("bench_bare_webview").string(), "--load", url});
  if (!bare) return {};
  // "loaded" comes first, when the page's own load has finished.
  auto line = bare->line(std::chrono::seconds(60));
  while (line && !line->first.starts_with("rates ")) line = bare->line(std::chrono::seconds(60));
  bare->stop(std::chrono::seconds(2));
  std::vector<double> rates;
  if (!line) return rates;
  std::istringstream words(line->first.substr(6));
  for (double rate = 0; words >> rate;) rates.push_back(rate);
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int large_answers = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  print_load();

  const auto dir = std::filesystem::temp_directory_path() / ("zuvor-ipc-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "large.bin";
  {
    std::vector<char> bytes(kLargeAnswer_bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131u);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  auto context = std::make_shared<const zuvor::context::AppContext>(
      zuvor::context::build_app_context(zuvor::context::embedded_web_assets()));
  auto app = zuvor::app::build_app(zuvor::app::make_app_builder(false), context);
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return 1;
  }
  int status = 1;
  const std::string script = page_script(round_trips, large_answers, path.string());
  auto code = (*app)->run([&](zuvor::shell::App& a, zuvor::shell::RunEvent& event) {
    zuvor::app::on_run_event(a, event);
    if (event.kind != zuvor::shell::RunEventKind::ready) return;
    zuvor::shell::Window* main = a.window("main");
    if (main == nullptr) return a.request_exit(1);
    main->set_event_handler([&](zuvor::shell::Window& window, zuvor::shell::WindowEvent& e) {
      if (e.kind != zuvor::shell::WindowEventKind::page_loaded) return;
      window.evaluate(script, [&](zuvor::Result<zuvor::Json> value) {
        if (!value) {
          std::fprintf(stderr, "bench: %s\n", value.error().c_str());
        } else {
          const auto& v = *value;
          std::printf("trivial command round trip: mean %.3f ms, p95 %.3f ms (%d calls)\n", v["mean_ms"].get<double>(),
                      v["p95_ms"].get<double>(), round_trips);
          std::vector<double> total, headers, body, rate;
          double mib = 0;
          for (const auto& answer : v["large"]) {
            mib = answer["bytes"].get<double>() / (1024.0 * 1024.0);
            total.push_back(answer["ms"].get<double>());
            headers.push_back(answer["headers_ms"].get<double>());
            body.push_back(answer["body_ms"].get<double>());
            rate.push_back(mib / (answer["ms"].get<double>() / 1000.0));
          }
          std::printf("raw answer of %.0f MiB, %d answers:\n", mib, large_answers);
          print_spread("whole call, ms", total, "%.1f");
          print_spread("call to headers, ms", headers, "%.1f");
          print_spread("headers to whole body, ms", body, "%.1f");
          print_spread("throughput, MiB/s", rate, "%.1f");
          if (auto reference = loopback_rates(large_answers); !reference.empty()) {
            print_spread("bare window, HTTP from loopback, MiB/s", reference, "%.1f");
          } else {
            std::printf("bare window, HTTP from loopback: no figure (the window did not report)\n");
          }
          std::printf("goal: 200 MB/s (median %.0f MB/s): %s\n", spread(rate).median * 1.048576,
                      spread(rate).median * 1.048576 >= 200 ? "met" : "MISSED");
          status = 0;
        }
        a.request_exit(0);
      });
    });
  });
  std::filesystem::remove_all(dir);
  if (!code) {
    std::fprintf(stderr, "run: %s\n", code.error().c_str());
    return 1;
  }
  return status;
}
