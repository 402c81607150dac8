// What the benchmarks that run whole programs share: a child process in a
// process group of its own with its stdout read line by line as the lines
// arrive, a process tree's proportional memory and CPU time from /proc, and
// the min/median/max of a figure over several runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zuvor::bench {

using Clock = std::chrono::steady_clock;

// A child with the read end of its stdout; its process group is its pid,
// so that ending it ends what it started too (WebKit's helper processes).
class Child {
 public:
  // Starts `args` (argv[0] a path) with stdin from the null device and
  // stderr to the null device unless `keep_stderr`.
  static std::optional<Child> start(const std::vector<std::string>& args, bool keep_stderr = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Child child;
    child.started_ = Clock::now();
    const int rc = posix_spawn(&child.pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return std::nullopt;
    }
    child.out_ = fds[0];
    return child;
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(out_, other.out_);
    std::swap(started_, other.started_);
    std::swap(buffered_, other.buffered_);
    return *this;
  }
  ~Child() { end(); }

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // The next line of its stdout, with the time it arrived; nothing at the
  // end of its output or after `limit`.
  std::optional<std::pair<std::string, Clock::time_point>> line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string text = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return std::make_pair(std::move(text), Clock::now());
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (out_ < 0 || left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Asks it to end (SIGTERM), waits at most `grace`, then kills its whole
  // group; returns its wait status.
  int stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + grace;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      // Exits take tens of milliseconds; no signal tells of them without
      // a handler of the whole bench's own.
      poll(nullptr, 0, 10);
    }
    kill(-pid_, SIGKILL);  // helpers that outlived it
    pid_ = -1;
    return status;
  }

  // Waits for it to exit by itself; returns its wait status.
  int wait() {
    if (pid_ <= 0) return 0;
    int status = 0;
    waitpid(pid_, &status, 0);
    kill(-pid_, SIGKILL);
    pid_ = -1;
    return status;
  }

 private:
  Child() = default;
  void end() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  Clock::time_point started_{};
  std::string buffered_;
};

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// `root` and its live descendants.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    children[std::atoi(line.c_str() + close + 4)].push_back(std::stoi(name));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// The proportional set size of a process in KiB (its private pages and its
// share of the pages it maps with others), 0 when it is gone.
inline long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

// CPU-seconds a process has used (user and system), 0 when it is gone.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime (fields 3 to 15 of proc(5)).
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += line[i];
    }
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

struct TreeFigures {
  std::size_t processes = 0;
  double pss_mb = 0;
  double cpu_s = 0;
};

inline TreeFigures tree_figures(pid_t root) {
  TreeFigures f;
  for (pid_t pid : process_tree(root)) {
    ++f.processes;
    f.pss_mb += static_cast<double>(pss_kib(pid)) / 1024.0;
    f.cpu_s += cpu_seconds_of(pid);
  }
  return f;
}

// min/median/max of one figure over the runs.
struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

inline void print_spread(const char* name, const std::vector<double>& values, const char* format = "%.2f") {
  const Spread s = spread(values);
  std::printf("  %-34s min ", name);
  std::printf(format, s.min);
  std::printf("  median ");
  std::printf(format, s.median);
  std::printf("  max ");
  std::printf(format, s.max);
  std::printf("\n");
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The machine's load when the figures were taken, for the reader to judge
// their noise: the 1-minute load average and the number of cores.
inline void print_load() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine: load average %.1f %.1f %.1f on %ld cores\n", load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
}

// A program built beside this one (in the same build folder tree):
// bench/ for the benchmarks, the program's own path for zuvor.
inline std::filesystem::path beside_self(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace zuvor::bench
