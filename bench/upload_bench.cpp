// Storage upload throughput and memory against curl, run by hand:
//
//   bench_upload [--size-mib N] [--rounds R]
//
// A file of N MiB (1024) is uploaded to a loopback storage in this process
// (tests/fault_server/resumable_storage.h, which writes what it receives to
// disk): ours whole (one PUT) and resumably (8 MiB chunks), and `curl -T`
// whole to the same storage. Each runs R (3) times, alternating; the medians
// are printed in seconds with the ratios ours/curl (the goal: at most 1.1),
// and the peak resident memory of the process that ran our upload (the
// goal: flat, under 64 MiB whatever the file size). Our uploads run in a
// child process so that its peak is the upload's alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_server/resumable_storage.h"
#include "transfer/storage_upload.h"
#include "transfer/upload_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zuvor;

// A recording of about 20 minutes at a screen recorder's bit rate.
constexpr std::uint64_t kDefaultSize_mib = 1024;
constexpr int kDefaultRounds = 3;

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Our upload in a child process: the wall time and the child's peak RSS.
Run ours(const std::string& url, const fs::path& file, bool resumable) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    auto result = transfer::upload_file_to_storage({url, file, {}, std::nullopt, resumable}, {});
    ::_exit(result && result->status == 200 ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Run curl(const std::string& url, const fs::path& file) {
  // No "Expect: 100-continue": ours does not wait for an interim answer
  // either, and the storage sends none.
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-T", file.string(), url};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t child = -1;
  if (::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = kDefaultSize_mib;
  int rounds = kDefaultRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  const fs::path dir = fs::temp_directory_path() / ("zuvor-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = testing::write_pattern_file(dir / "take.mp4", size_mib * 1024 * 1024);
  testing::ResumableStorage storage(dir / "object");
  const std::string digest = testing::sha256_of_file(file);

  std::vector<double> whole, chunked, theirs;
  long peak_whole = 0, peak_chunked = 0, peak_curl = 0;
  bool stored = true;
  for (int round = 0; round < rounds; ++round) {
    const Run a = ours(storage.url(), file, false);
    stored = stored && a.ok && testing::sha256_of_file(storage.object_file()) == digest;
    const Run b = ours(storage.url(), file, true);
    stored = stored && b.ok && testing::sha256_of_file(storage.object_file()) == digest;
    const Run c = curl(storage.url(), file);
    stored = stored && c.ok;
    whole.push_back(a.seconds);
    chunked.push_back(b.seconds);
    theirs.push_back(c.seconds);
    peak_whole = std::max(peak_whole, a.peak_kib);
    peak_chunked = std::max(peak_chunked, b.peak_kib);
    peak_curl = std::max(peak_curl, c.peak_kib);
  }
  const double curl_s = median(theirs);
  std::printf("file: %llu MiB, %d rounds, stored intact: %s\n", static_cast<unsigned long long>(size_mib), rounds,
              stored ? "yes" : "NO");
  std::printf("curl -T whole:   %7.3f s  peak RSS %6ld KiB\n", curl_s, peak_curl);
  std::printf("ours whole:      %7.3f s  peak RSS %6ld KiB  ratio %.2f (goal <= 1.1)\n", median(whole), peak_whole,
              median(whole) / curl_s);
  std::printf("ours resumable:  %7.3f s  peak RSS %6ld KiB  ratio %.2f (goal <= 1.1)\n", median(chunked), peak_chunked,
              median(chunked) / curl_s);
  std::printf("peak RSS goal: under 65536 KiB\n");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return stored ? 0 : 1;
}
