// Running outside programs from the audio-only tests: an argument list (no
// shell), stdin from the null device, stdout and stderr read together, and a
// time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zuvor::audio_only {

// A child whose stdout and stderr arrive on one pipe.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      spawn_error_ = errno;
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    spawn_error_ = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    if (spawn_error_ != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The error of the spawn, 0 when it started.
  int spawn_error() const { return spawn_error_; }

  // Reads output until `until` appears in it, the output ends or the time is
  // up. Returns everything read so far.
  const std::string& read_until(const std::string& until, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(until) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) break;
      output_.append(chunk, static_cast<std::size_t>(got));
    }
    return output_;
  }

  void kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // The wait status, once the child has ended.
  std::optional<int> wait() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int spawn_error_ = 0;
  int out_ = -1;
  std::string output_;
};

struct ProgramRun {
  bool finished = false;  // ended by itself within the time limit
  int exit_code = -1;
  std::string output;
};

inline ProgramRun run_program(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  ChildProcess child(args);
  ProgramRun run;
  if (!child.started()) return run;
  // The marker never appears: read until the output closes or time runs out.
  run.output = child.read_until("\x01never\x01", timeout);
  child.kill(SIGKILL);
  auto status = child.wait();
  if (status && WIFEXITED(*status)) {
    run.finished = true;
    run.exit_code = WEXITSTATUS(*status);
  }
  return run;
}

}  // namespace zuvor::audio_only
