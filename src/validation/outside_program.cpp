/*
 * Starts a program with a pipe on each output, gathers what it writes and reports how it ended.
 * run_program prepares the spawn settings, reads both pipes until they close, then waits for the
 * exit, with one deadline running across both loops. Child owns the process id from the spawn
 * onwards, so an early return still ends and reaps the program.
 */
#include "validation/outside_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "support/file_io.h"
#include "support/unique_fd.h"

extern char** environ;

namespace zuvor::validation {

namespace {

using Clock = std::chrono::steady_clock;

// Read size per wake-up; ffmpeg writes its samples in blocks of this order.
constexpr std::size_t kReadChunk_bytes = 64 * 1024;
// How often the end of a program that has closed its outputs is checked.
constexpr auto kExitPollInterval_ms = std::chrono::milliseconds(5);

// The spawn settings; destroyed with their owner.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A started child that is killed and reaped unless it was waited for.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      // A signal handler can interrupt the wait; giving up then would leave the ended child as a
      // zombie.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The wait status once the child has ended, else absent.
  std::optional<int> try_wait() {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // Once reaped, the number may be given to another process; -1 keeps the destructor from
      // killing that one.
      pid_ = -1;
      return status;
    }
    return std::nullopt;
  }
  // The program may have ended by itself just before the kill, so the status can hold a normal
  // exit code. ProgramOutput::succeeded therefore looks at timed_out as well.
  int kill_and_wait() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

void record_status(int status, ProgramOutput& output) {
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
}

}  // namespace

Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds time_limit) {
  const auto deadline = Clock::now() + time_limit;
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  // Close-on-exec keeps these ends out of other programs started meanwhile; a write end copied
  // there would hold back the end of file.
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return fail(errno_text(errno));
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return fail(errno_text(errno));
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose the close-on-exec mark and survive into the program. They must
  // be made before the close-from step shuts the originals.
  posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
  // Descriptors the caller left inheritable are none of the program's business.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The program starts with default signal handling and nothing blocked,
  // whatever this process has set up for itself.
  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  // The mask and the default set take effect only through these flags.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The entries borrow the text of program and args, which outlive the spawn call. The two extra
  // places are for the program name and the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return fail(errno_text(spawned));
  Child child(pid);
  // This process must drop its write ends, or the reads would never see end of file and the loop
  // would run on to the deadline.
  out_write.reset();
  err_write.reset();

  ProgramOutput output;
  std::array<char, kReadChunk_bytes> buffer{};
  while (out_read.valid() || err_read.valid()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // Text gathered so far stays in the result, so a timed-out run still carries its partial
      // output.
      output.timed_out = true;
      record_status(child.kill_and_wait(), output);
      return output;
    }
    std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
    // The cast drops fractions, so one is added to avoid waking just short of the deadline: with
    // 2.6 ms left it gives 2 and poll waits up to 3. A closed stream has a negative descriptor,
    // which poll skips.
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    std::array<std::pair<UniqueFd*, std::string*>, 2> streams{std::pair{&out_read, &output.standard_output},
                                                              std::pair{&err_read, &output.standard_error}};
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, not just POLLIN, since a closed pipe with nothing left to read
      // may report only a hang-up.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].first->reset();
      }
    }
  }
  // Both outputs closed; the program is ending, or went on without them.
  while (true) {
    // Asked before the clock is checked, so a program that has already ended is not reported as
    // timed out.
    if (auto status = child.try_wait()) {
      record_status(*status, output);
      return output;
    }
    if (Clock::now() >= deadline) {
      output.timed_out = true;
      record_status(child.kill_and_wait(), output);
      return output;
    }
    std::this_thread::sleep_for(kExitPollInterval_ms);
  }
}

}  // namespace zuvor::validation
