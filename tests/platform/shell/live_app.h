// Runs a shell application for a test: the loop on the test's thread, the
// scenario on a worker thread that talks to the windows through blocking
// helpers, and a watchdog that ends a run that hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shell/shell.h"
#include "support/json.h"

namespace zuvor::testing {

class LiveApp {
 public:
  // A run that takes longer has hung. The longest scenarios (a region
  // recording checked frame by frame, five shaped windows in a theme) take
  // some 30 s alone and over two minutes beside the whole suite on a
  // loaded machine.
  static constexpr auto kWatchdog_s = std::chrono::seconds(240);
  static constexpr int kWatchdogExitCode = 99;
  // One evaluation answers in milliseconds; this only bounds a lost one.
  static constexpr auto kEvaluateAnswer_s = std::chrono::seconds(30);

  explicit LiveApp(shell::RunnableApp& app) : app_(app) {}

  // Runs the loop; `scenario` runs on a worker thread after Ready, then the
  // app exits with 0. Returns the loop's exit code.
  Result<int> run(std::function<void(LiveApp&)> scenario, shell::RunEventHandler extra = {}) {
    std::thread worker;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!finished.wait_for(lock, kWatchdog_s, [&] { return done; })) {
        ADD_FAILURE() << "the scenario did not finish in time";
        app_.request_exit(kWatchdogExitCode);
      }
    });
    auto result = app_.run([&](shell::App& app, shell::RunEvent& event) {
      if (extra) extra(app, event);
      if (event.kind == shell::RunEventKind::ready) {
        worker = std::thread([&] {
          scenario(*this);
          app_.request_exit(0);
        });
      }
    });
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_all();
    watchdog.join();
    if (worker.joinable()) worker.join();
    return result;
  }

  // On the main thread, waiting for it (scenario thread only).
  template <class Fn>
  auto on_main(Fn fn) -> decltype(fn()) {
    using T = decltype(fn());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto posted = app_.main_thread().post([fn = std::move(fn), promise]() mutable {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    if (!posted) throw std::runtime_error("post: " + posted.error());
    return future.get();
  }

  // A script's value in a window's page (scenario thread only).
  Result<Json> eval(const std::string& label, const std::string& script) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    auto posted = app_.main_thread().post([this, label, script, promise] {
      shell::Window* window = app_.window(label);
      if (window == nullptr) return promise->set_value(fail("no window " + label));
      window->evaluate(script, [promise](Result<Json> value) { promise->set_value(std::move(value)); });
    });
    if (!posted) return fail(posted.error());
    // WebKit drops an evaluation whose page goes away; the scenario then
    // fails instead of waiting past the watchdog.
    if (future.wait_for(kEvaluateAnswer_s) != std::future_status::ready) return fail("evaluate: no answer in time");
    return future.get();
  }

  // Waits until the window's page has loaded and the bridge is in place.
  bool wait_loaded(const std::string& label, const std::string& check = "typeof window.__zuvorNative === 'object'") {
    return wait_until(label, "return document.readyState === 'complete' && (" + check + ");");
  }

  bool wait_until(const std::string& label, const std::string& script) {
    // A first page load takes a few seconds on a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (std::chrono::steady_clock::now() < deadline) {
      auto value = eval(label, script);
      if (value && *value == Json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Sends the main page to one of its self-tests ("selftest=media") and
  // waits for the outcome it leaves in window.__zuvor_selftest. The
  // navigation starts after this evaluation has answered: a page that
  // leaves mid-evaluation may never answer it.
  bool run_main_selftest(const std::string& query) {
    if (!eval("main",
              "setTimeout(() => { location.href = 'zuvor://localhost/index.html?" + query + "'; }, 0); return true;"))
      return false;
    return wait_until("main", "return window.__zuvor_selftest !== undefined;");
  }

  shell::RunnableApp& app() { return app_; }

 private:
  shell::RunnableApp& app_;
};

}  // namespace zuvor::testing
