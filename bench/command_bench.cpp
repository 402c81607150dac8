// The dispatcher's own cost, in process and without a window: the round trip
// of a trivial synchronous and a trivial asynchronous command, and the
// throughput of a 20 MiB raw-bytes answer (`fs_read_bytes`). Prints
// microseconds per call and MiB/s. The page-to-native bridge of the shell is
// not part of these figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zuvor;

// Enough calls for a stable median of microsecond-scale round trips.
constexpr int kTrivialRounds = 20000;
// 20 MiB: the size of a short recording's audio or a large screenshot batch.
constexpr std::size_t raw_answer_bytes = 20u << 20;
constexpr int kRawRounds = 20;

class NullSink : public shell::EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

// One call, waited for; the answer's byte count.
std::size_t round_trip(commands::Dispatcher& dispatcher, const std::string& name, Json args) {
  std::promise<std::size_t> done;
  auto future = done.get_future();
  dispatcher.invoke({"main", name, std::move(args), {}}, shell::InvokeResponder([&done](shell::InvokeAnswer a) {
                      done.set_value(a.kind == shell::InvokeAnswer::Kind::bytes ? a.bytes.size() : 0);
                    }));
  return future.get();
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void trivial(commands::Dispatcher& dispatcher, const char* name) {
  std::vector<double> samples;
  samples.reserve(kTrivialRounds);
  for (int i = 0; i < kTrivialRounds; ++i) {
    const auto start = Clock::now();
    round_trip(dispatcher, name, Json::object());
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::printf("%-28s median %8.2f us per call (%d calls)\n", name, median_us(samples), kTrivialRounds);
}

}  // namespace

int main() {
  NullSink sink;
  commands::Dispatcher dispatcher(sink);
  trivial(dispatcher, "recording_capabilities");
  trivial(dispatcher, "check_permissions");

  const auto file = std::filesystem::temp_directory_path() / ("zuvor-command-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\x5A');
    for (std::size_t i = 0; i < raw_answer_bytes / block.size(); ++i) out << block;
  }
  Json args = Json::object();
  args["path"] = file.string();
  round_trip(dispatcher, "fs_read_bytes", args);  // warm the page cache
  const auto start = Clock::now();
  std::size_t total = 0;
  for (int i = 0; i < kRawRounds; ++i) total += round_trip(dispatcher, "fs_read_bytes", args);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove(file);
  std::printf("%-28s %8.1f MiB/s (%d answers of %zu bytes, %.1f ms each)\n", "fs_read_bytes raw answer",
              total / seconds / (1 << 20), kRawRounds, raw_answer_bytes, seconds * 1000 / kRawRounds);
  return total == raw_answer_bytes * kRawRounds ? 0 : 1;
}
