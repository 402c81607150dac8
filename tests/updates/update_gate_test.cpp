#include "updates/update_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "signing.h"

namespace zuvor::updates {
namespace {

using testing::TempDir;

OfferedUpdate offer(std::string version, std::string running = "0.0.697") {
  OfferedUpdate update;
  update.version = std::move(version);
  update.current_version = std::move(running);
  return update;
}

// A check answer, or a check that never answers until it is cancelled.
struct Hang {};
using Scripted = std::variant<CheckAnswer, Hang>;

class FakeHost final : public GateHost {
 public:
  std::deque<Scripted> checks;
  std::variant<Status, Hang> install_result = Status{};
  UpdateChoice choice = UpdateChoice::later;
  std::optional<std::filesystem::path> snooze;
  Status relaunch_result = fail("relaunch_via_open is macOS-only");

  std::vector<std::string> records;  // "kind tag level: message"
  std::vector<std::string> dialogs;
  std::atomic<int> checks_started{0};
  std::atomic<int> installs_started{0};
  std::atomic<int> cancelled{0};
  bool restarted = false;

  CheckAnswer check(std::stop_token cancel) override {
    ++checks_started;
    std::optional<Scripted> next = [&]() -> std::optional<Scripted> {
      std::lock_guard lock(mutex_);
      if (checks.empty()) return std::nullopt;
      Scripted s = checks.front();
      checks.pop_front();
      return s;
    }();
    if (!next) {
      ADD_FAILURE() << "the gate checked more often than the test scripted";
      return std::string("no scripted answer");
    }
    if (std::holds_alternative<Hang>(*next)) return wait_cancel(cancel);
    return std::get<CheckAnswer>(*next);
  }
  Status install(const OfferedUpdate&, std::stop_token cancel) override {
    ++installs_started;
    if (std::holds_alternative<Hang>(install_result)) {
      wait_cancel(cancel);
      return {};  // a late "success" that must not count
    }
    return std::get<Status>(install_result);
  }
  UpdateChoice ask(const std::string& title, const std::string& message) override {
    dialogs.push_back(title + "|" + message);
    return choice;
  }
  void show_error(const std::string& title, const std::string& message) override {
    dialogs.push_back(title + "|" + message);
  }
  void breadcrumb(std::string_view category, telemetry::Level level, std::string_view message) override {
    records.push_back("breadcrumb " + std::string(category) + " " + level_name(level) + ": " + std::string(message));
  }
  void failure(std::string_view tag, std::string_view message, telemetry::Level level) override {
    records.push_back("failure " + std::string(tag) + " " + level_name(level) + ": " + std::string(message));
  }
  Status relaunch() override { return relaunch_result; }
  void restart() override { restarted = true; }
  std::optional<std::filesystem::path> snooze_path() override { return snooze; }

 private:
  static std::string level_name(telemetry::Level level) {
    return level == telemetry::Level::error ? "error" : "warning";
  }
  CheckAnswer wait_cancel(std::stop_token cancel) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, cancel, [] { return false; });
    ++cancelled;
    return NoUpdate{};  // too late: the gate must not act on it
  }
  std::mutex mutex_;
};

// A scripted answer comes at once, but on a loaded machine "at once" can
// take longer than any short wait: the gate would time the work out and
// check again. So the waits are long enough that only an answer ends them,
// and a test that hangs the work shortens the wait it means to run out
// (kHangWait). The pauses between attempts are recorded, not slept.
constexpr auto kAnswerWait = std::chrono::minutes(10);
constexpr auto kHangWait = std::chrono::milliseconds(50);

struct Timing {
  std::vector<long> pauses_ms;
  std::int64_t now = 1'800'000'000;
  GateTimings timings() {
    GateTimings t;
    t.check_wait = kAnswerWait;
    t.install_wait = kAnswerWait;
    t.sleep = [this](std::chrono::milliseconds wait) { pauses_ms.push_back(wait.count()); };
    t.now_unix_s = [this] { return now; };
    return t;
  }
};

const char* kQuestion =
    "Update Zuvor|Zuvor 0.0.698 is available, you're on 0.0.697.\n\nWe'll ask again in 24 hours if you snooze.";

TEST(UpdateGate, NoUpdateEndsAtOnceWithoutRecords) {
  FakeHost host;
  host.checks = {CheckAnswer(NoUpdate{})};
  Timing timing;
  run_update_gate(host, timing.timings());
  EXPECT_TRUE(host.records.empty());
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_TRUE(timing.pauses_ms.empty());
}

TEST(UpdateGate, RetriesWithPausesThenAsks) {
  FakeHost host;
  host.checks = {Hang{}, CheckAnswer(std::string("Could not fetch a valid release JSON from the remote")),
                 CheckAnswer(offer("0.0.698"))};
  Timing timing;
  auto timings = timing.timings();
  timings.check_wait = std::chrono::seconds(3);
  // The hung check is cancelled by the gate, so the 3 s wait is the only
  // real wait here; it is what the message names.
  run_update_gate(host, timings);
  EXPECT_EQ(host.records, (std::vector<std::string>{
                              "breadcrumb update_gate_check_timeout warning: attempt=1: timed out after 3s",
                              "breadcrumb update_gate_check_failed warning: attempt=2: Could not fetch a valid "
                              "release JSON from the remote",
                          }));
  EXPECT_EQ(timing.pauses_ms, (std::vector<long>{250, 500}));
  EXPECT_EQ(host.dialogs, std::vector<std::string>{kQuestion});
  EXPECT_EQ(host.cancelled, 1) << "the abandoned check is cancelled";
}

TEST(UpdateGate, AllAttemptsFailing) {
  FakeHost host;
  host.checks = {CheckAnswer(std::string("a")), CheckAnswer(std::string("b")), Hang{}};
  Timing timing;
  auto timings = timing.timings();
  // The last attempt hangs and must time out. Should an earlier answer miss
  // this short wait on a loaded machine, that attempt times out instead:
  // the count of records and the last one stay the same.
  timings.check_wait = kHangWait;
  run_update_gate(host, timings);
  ASSERT_EQ(host.records.size(), 4u);
  EXPECT_EQ(host.records.back(),
            "failure update_gate_check_exhausted warning: update check failed all 3 attempts; last: attempt=3: timed "
            "out after 0s");
  EXPECT_EQ(timing.pauses_ms, (std::vector<long>{250, 500}));
  EXPECT_TRUE(host.dialogs.empty());
}

// The program exits while the gate waits on a check that hangs, or on an
// install: the gate ends at once, cancels the work, and records, asks and
// installs nothing more.
TEST(UpdateGate, AStopEndsTheGateAtOnceAndCancelsItsWork) {
  struct Case {
    const char* name;
    std::deque<Scripted> checks;
    bool install_hangs;
  };
  const Case cases[] = {
      {"a hung check", {Hang{}, CheckAnswer(offer("0.0.698"))}, false},
      {"a hung install", {CheckAnswer(offer("0.0.698"))}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.checks = c.checks;
    host.choice = UpdateChoice::update_now;
    if (c.install_hangs) host.install_result = Hang{};
    Timing timing;
    auto timings = timing.timings();
    // Waits far longer than the test: only the stop can end them.
    timings.check_wait = std::chrono::minutes(10);
    timings.install_wait = std::chrono::minutes(10);
    std::stop_source stop;
    std::thread gate([&] { run_update_gate(host, timings, stop.get_token()); });
    // Each hang counts as started once its worker waits for the cancel.
    while ((c.install_hangs ? host.installs_started : host.checks_started).load() == 0) std::this_thread::yield();
    stop.request_stop();
    gate.join();
    EXPECT_EQ(host.cancelled, 1) << "the work in flight is cancelled";
    EXPECT_TRUE(host.records.empty()) << host.records.front();
    EXPECT_FALSE(host.restarted);
    EXPECT_EQ(host.dialogs.size(), c.install_hangs ? 1u : 0u);
  }
}

TEST(UpdateGate, StaleOffer) {
  FakeHost host;
  host.checks = {CheckAnswer(offer("0.0.697"))};
  Timing timing;
  run_update_gate(host, timing.timings());
  EXPECT_EQ(host.records, std::vector<std::string>{"breadcrumb update_gate_stale_result warning: updater returned "
                                                   "the running version as an available update"});
  EXPECT_TRUE(host.dialogs.empty());
}

TEST(UpdateGate, SnoozeFileDecidesWhetherToAsk) {
  TempDir dir;
  const auto path = dir.path() / "update_snooze.json";
  Timing timing;
  const std::string now = std::to_string(timing.now);
  const std::string later = std::to_string(timing.now + 1);
  struct Case {
    std::string content;
    bool asks;
  };
  const Case cases[] = {
      {R"({"version":"0.0.698","until_unix":)" + later + "}", false},
      {R"(["0.0.698",)" + later + "]", false},
      {R"({"until_unix":)" + later + R"(,"other":1,"version":"0.0.698"})", false},
      {R"({"version":"0.0.698","until_unix":)" + now + "}", true},
      {R"({"version":"0.0.697","until_unix":)" + later + "}", true},
      {R"({"version":"0.0.698"})", true},
      {R"({"version":"0.0.698","until_unix":null})", true},
      {R"({"version":"0.0.698","until_unix":)" + later + R"(,"version":"0.0.698"})", true},
      {R"({"version":"0.0.698","until_unix":)", true},
      {R"({"version":"0.0.698","until_unix":-5})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(path) << c.content;
    FakeHost host;
    host.snooze = path;
    host.checks = {CheckAnswer(offer("0.0.698"))};
    host.choice = UpdateChoice::update_now;
    host.install_result = fail("stop here");
    run_update_gate(host, timing.timings());
    EXPECT_EQ(!host.dialogs.empty(), c.asks);
  }
}

TEST(UpdateGate, RemindMeLaterWritesTheExactSnooze) {
  TempDir dir;
  const auto path = dir.path() / "config" / "update_snooze.json";
  Timing timing;
  FakeHost host;
  host.snooze = path;
  host.checks = {CheckAnswer(offer("0.0.698"))};
  run_update_gate(host, timing.timings());
  EXPECT_EQ(testing::slurp(path), R"({"version":"0.0.698","until_unix":1800086400})");
  EXPECT_EQ(host.installs_started, 0);

  // The next start within the day does not ask; a day later it does.
  FakeHost next;
  next.snooze = path;
  next.checks = {CheckAnswer(offer("0.0.698"))};
  timing.now += 86399;
  run_update_gate(next, timing.timings());
  EXPECT_TRUE(next.dialogs.empty());
  FakeHost day_after;
  day_after.snooze = path;
  day_after.checks = {CheckAnswer(offer("0.0.698"))};
  timing.now += 1;
  run_update_gate(day_after, timing.timings());
  EXPECT_EQ(day_after.dialogs.size(), 1u);
}

TEST(UpdateGate, InstallOutcomes) {
  Timing timing;
  {
    FakeHost host;
    host.checks = {CheckAnswer(offer("0.0.698"))};
    host.choice = UpdateChoice::update_now;
    host.install_result = fail("The signature verification failed");
    run_update_gate(host, timing.timings());
    EXPECT_EQ(host.records.back(), "failure update_gate_install_failed error: The signature verification failed");
    EXPECT_EQ(host.dialogs.back(),
              "Update error|Update failed: The signature verification failed\n\nZuvor will start with the current "
              "version.");
    EXPECT_FALSE(host.restarted);
  }
  {
    FakeHost host;
    host.checks = {CheckAnswer(offer("0.0.698"))};
    host.choice = UpdateChoice::update_now;
    host.install_result = Hang{};
    auto timings = timing.timings();
    timings.install_wait = kHangWait;
    run_update_gate(host, timings);
    EXPECT_EQ(host.records.back(),
              "failure update_gate_install_timeout warning: update download did not finish within 0s; starting on "
              "the current version");
    EXPECT_EQ(host.cancelled, 1) << "a late install is cancelled";
    EXPECT_FALSE(host.restarted);
    EXPECT_EQ(host.dialogs.size(), 1u);
  }
  {
    FakeHost host;
    host.checks = {CheckAnswer(offer("0.0.698"))};
    host.choice = UpdateChoice::update_now;
    run_update_gate(host, timing.timings());
    EXPECT_EQ(host.records.back(), "failure update_gate_relaunch_failed error: relaunch_via_open is macOS-only");
    EXPECT_TRUE(host.restarted);
  }
}

}  // namespace
}  // namespace zuvor::updates
