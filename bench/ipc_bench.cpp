// The page bridge in WebKitGTK, measured from inside the main window's page:
// the round trip of a trivial command (a synchronous one that answers a small
// JSON value) and the throughput of a 20 MiB raw-byte answer (`fs_read_bytes`
// of a file of that size), both through the program's real dispatcher.
// Beside it, as the yardstick of what WebKitGTK itself carries into a page,
// a bare WebKitGTK window fetches the same number of bytes over plain HTTP
// from the tests' loopback server in this process (no scheme handler, no
// command).
// Run it inside scripts/session:
//
//   bench_ipc [round trips] [large answers]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
    // command opens the file, the answer goes to WebKit, the first chunk
    // reaches the page) and from there to the whole body in an ArrayBuffer
    // (the file is read as WebKit hands the body over in chunks).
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

// The bare window's rates for `answers` fetches of `body` from a loopback
// server.
std::vector<double> loopback_rates(int answers, const std::string& body) {
  zuvor::testing::FaultServer server;
  // Made before the window starts: the server moves each reply out of its
  // script, so nothing of the body is copied inside the measured time.
  std::vector<zuvor::testing::Reply> replies{
      zuvor::testing::Reply::with(200, loopback_page(answers), {{"content-type", "text/html"}})};
  for (int i = 0; i < answers; ++i) {
    replies.push_back(zuvor::testing::Reply::with(
        200, body, {{"content-type", "application/octet-stream"}, {"cache-control", "no-store"}}));
  }
  server.script(std::move(replies));
  auto bare = Child::start({beside_self("bench_bare_webview").string(), "--load", server.url("/page")});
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
  std::string large(kLargeAnswer_bytes, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131u);
  std::ofstream(path, std::ios::binary).write(large.data(), static_cast<std::streamsize>(large.size()));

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
          if (auto reference = loopback_rates(large_answers, large); !reference.empty()) {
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
