#include "telemetry/panic_hook.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/reporting/redact.h"
#include "platform/reporting/reporting_client.h"
#include "support/file_io.h"
#include "support/identity.h"
#include "support/panic.h"

namespace zuvor::telemetry {
namespace rep = platform::reporting;
namespace {

// Longest path the signal road can handle; longer ones go without a log.
constexpr std::size_t kMaxPath_bytes = 4096;
// The crash report may take this long to leave before the process goes on
// dying: the same bound as closing the reporting client.
constexpr std::chrono::milliseconds kCrashFlushTimeout_ms{2000};
// Signal handlers run on their own stack so a stack overflow can be logged.
constexpr std::size_t kAltStack_bytes = 64 * 1024;
// A pending-crash note is one short line.
constexpr std::size_t kMaxPendingCrash_bytes = 128;

constexpr std::string_view kUnknownFile = "<unknown>";
constexpr std::string_view kLogFolder = "Library/Logs/zuvor";

// Paths used by both roads, worked out in advance so the signal road needs
// no allocation. An empty string means "do not write".
struct CrashPaths {
  std::array<char, kMaxPath_bytes> log_dir{};
  std::array<char, kMaxPath_bytes> log_file{};
  std::array<char, kMaxPath_bytes> pending_file{};
};
CrashPaths g_paths;

// Set by the first road that takes a crash, so the SIGABRT that ends a
// terminate does not log and report the same crash again.
std::atomic<bool> g_crash_taken{false};
std::terminate_handler g_previous_terminate = nullptr;
alignas(16) std::array<char, kAltStack_bytes> g_alt_stack;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

void store_path(std::array<char, kMaxPath_bytes>& slot, const std::optional<std::filesystem::path>& path) {
  slot[0] = '\0';
  if (!path) return;
  const std::string& text = path->native();
  if (text.empty() || text.size() >= slot.size()) return;
  std::memcpy(slot.data(), text.c_str(), text.size() + 1);
}

std::int64_t unix_now() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

// Decimal digits of a number into a small buffer; returns the text.
std::string_view decimal(std::uint64_t value, std::array<char, 24>& buffer) {
  std::size_t pos = buffer.size();
  do {
    buffer[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string_view(buffer.data() + pos, buffer.size() - pos);
}

// Buffers pieces and writes them to a file descriptor; signal-safe.
class FdSink final : public PanicLineSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() { flush(); }

  void put(std::string_view piece) override {
    while (!piece.empty()) {
      if (used_ == buffer_.size()) flush();
      std::size_t take = std::min(piece.size(), buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, piece.data(), take);
      used_ += take;
      piece.remove_prefix(take);
    }
  }

  void flush() {
    std::size_t done = 0;
    while (done < used_) {
      ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    used_ = 0;
  }

 private:
  int fd_;
  std::array<char, 1024> buffer_{};
  std::size_t used_ = 0;
};

// Creates the folder and its parents; true when it exists afterwards.
bool make_folders(const char* path) {
  std::array<char, kMaxPath_bytes> walk{};
  std::size_t length = std::strlen(path);
  std::memcpy(walk.data(), path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (walk[i] != '/' && walk[i] != '\0') continue;
    char kept = walk[i];
    walk[i] = '\0';
    if (::mkdir(walk.data(), 0777) != 0) {
      // An existing folder may answer with another error than EEXIST (a
      // read-only parent, no write permission): it still counts.
      struct stat info {};
      if (::stat(walk.data(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    walk[i] = kept;
  }
  return true;
}

// Appends one panic line to the log; every failure is ignored. Signal-safe.
void append_panic_line(std::string_view file, std::uint32_t line, std::uint32_t column, std::string_view message) {
  if (g_paths.log_file[0] == '\0') return;
  int saved_errno = errno;
  if (make_folders(g_paths.log_dir.data())) {
    int fd = ::open(g_paths.log_file.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      {
        FdSink sink(fd);
        write_panic_line(sink, unix_now(), file, line, column, message);
      }
      ::close(fd);
    }
  }
  errno = saved_errno;
}

// "<seconds> <SIGNAME>\n" into the pending-crash file. Signal-safe.
void write_pending_crash(const char* signal_name) {
  if (g_paths.pending_file[0] == '\0') return;
  int fd = ::open(g_paths.pending_file.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  {
    FdSink sink(fd);
    std::array<char, 24> digits{};
    std::int64_t now = unix_now();
    sink.put(decimal(now < 0 ? 0 : static_cast<std::uint64_t>(now), digits));
    sink.put(" ");
    sink.put(signal_name);
    sink.put("\n");
  }
  ::close(fd);
}

void on_fatal_signal(int number, siginfo_t*, void*) {
  int saved_errno = errno;
  if (!g_crash_taken.exchange(true)) {
    const char* name = "SIGNAL";
    for (const FatalSignal& known : kFatalSignals) {
      if (known.number == number) name = known.name;
    }
    // "fatal signal " + name, built on the stack.
    constexpr std::string_view kPrefix = "fatal signal ";
    std::array<char, 48> message{};
    std::size_t name_length = std::strlen(name);
    std::memcpy(message.data(), kPrefix.data(), kPrefix.size());
    std::memcpy(message.data() + kPrefix.size(), name, name_length);
    append_panic_line(kUnknownFile, 0, 0, std::string_view(message.data(), kPrefix.size() + name_length));
    write_pending_crash(name);
  }
  errno = saved_errno;
  // SA_RESETHAND put the default action back and SA_NODEFER lets the signal
  // through at once: the process ends as it would have without the hook.
  ::raise(number);
}

struct PanicDescription {
  bool has_exception = false;
  bool has_text = false;  // the exception carried a text
  std::string type = "std::terminate";
  std::string message = "terminate called without an active exception";
  std::string file = std::string(kUnknownFile);
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

std::string demangled_current_exception_type() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   &std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(type->name());
}

PanicDescription describe_current_exception() {
  PanicDescription panic;
  std::exception_ptr current = std::current_exception();
  if (!current) return panic;
  panic.has_exception = true;
  panic.has_text = true;
  try {
    std::rethrow_exception(current);
  } catch (const PanicError& e) {
    panic.type = "zuvor::PanicError";
    panic.message = e.what();
    panic.file = e.where().file_name();
    panic.line = e.where().line();
    panic.column = e.where().column();
  } catch (const std::exception& e) {
    panic.type = demangled_current_exception_type();
    panic.message = e.what();
  } catch (const std::string& text) {
    panic.type = "std::string";
    panic.message = text;
  } catch (const char* text) {
    panic.type = "const char*";
    panic.message = text != nullptr ? text : "";
  } catch (...) {
    panic.type = demangled_current_exception_type();
    panic.message = "<non-string panic payload>";
    panic.has_text = false;
  }
  return panic;
}

// A survived panic as a report: fatal like every panic, marked handled,
// with the place it was raised and what crashed.
// A panic's report: fatal, with its exception and the place it was raised.
rep::Event panic_event(const PanicDescription& panic, const char* mechanism, bool handled) {
  rep::Event event;
  event.level = rep::Level::fatal;
  event.message = panic.message;
  event.exception = rep::ExceptionInfo{panic.type, panic.message, mechanism, handled};
  event.extra["location"] = panic.file + ":" + std::to_string(panic.line) + ":" + std::to_string(panic.column);
  return event;
}

void report_survived(const PanicDescription& panic, std::string_view where) {
  std::shared_ptr<rep::ReportingClient> client = rep::active_client();
  if (!client) return;
  rep::Event event = panic_event(panic, "panic", true);
  event.extra["crashed"] = std::string(where);
  client->capture_event(std::move(event));
}

void take_survived_panic(const PanicDescription& panic, std::string_view where) {
  // Logs never hold secrets; the report is redacted by its client.
  std::string logged = rep::redact_secrets(panic.message);
  append_panic_line(panic.file, panic.line, panic.column, logged);
  report_survived(panic, where);
  std::string line = "[panic] " + std::string(where) + " panicked at " + panic.file + ":" + std::to_string(panic.line) +
                     ":" + std::to_string(panic.column) + ": " + logged + "\n";
  std::fputs(line.c_str(), stderr);
}

void report_crash(const PanicDescription& panic) {
  std::shared_ptr<rep::ReportingClient> client = rep::active_client();
  if (!client) return;
  client->capture_event(panic_event(panic, "terminate", false));
  client->flush(kCrashFlushTimeout_ms);
}

// What the library's default handler prints, with the text redacted: its
// own output would put secrets from exception texts into the log.
void print_terminate_message(const PanicDescription& panic, std::string_view redacted) {
  std::string text;
  if (!panic.has_exception) {
    text = "terminate called without an active exception\n";
  } else {
    text = "terminate called after throwing an instance of '" + panic.type + "'\n";
    if (panic.has_text) text += "  what():  " + std::string(redacted) + "\n";
  }
  std::fputs(text.c_str(), stderr);
}

thread_local bool t_in_terminate = false;

[[noreturn]] void on_terminate() noexcept {
  if (t_in_terminate) std::abort();  // terminated again inside this handler
  t_in_terminate = true;
  bool first = !g_crash_taken.exchange(true);
  bool default_handler_next =
      g_previous_terminate == nullptr || g_previous_terminate == __gnu_cxx::__verbose_terminate_handler;
  try {
    PanicDescription panic = describe_current_exception();
    // Logs never hold secrets; the report is redacted by its client.
    std::string logged = rep::redact_secrets(panic.message);
    append_panic_line(panic.file, panic.line, panic.column, logged);
    if (first) report_crash(panic);
    if (default_handler_next) print_terminate_message(panic, logged);
  } catch (...) {
  }
  if (!first) {
    // Another thread is already taking the process down; let it finish its
    // report instead of cutting it short.
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!default_handler_next) g_previous_terminate();
  std::abort();
}

void install_handlers() {
  g_previous_terminate = std::set_terminate(on_terminate);

  stack_t stack{};
  stack.ss_sp = g_alt_stack.data();
  stack.ss_size = g_alt_stack.size();
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& known : kFatalSignals) ::sigaction(known.number, &action, nullptr);
}

bool is_signal_name(std::string_view name) {
  for (const FatalSignal& known : kFatalSignals) {
    if (name == known.name) return true;
  }
  return false;
}

}  // namespace

void write_panic_line(PanicLineSink& sink, std::int64_t unix_seconds, std::string_view file, std::uint32_t line,
                      std::uint32_t column, std::string_view message) {
  std::array<char, 24> digits{};
  sink.put("[");
  sink.put(decimal(unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(unix_seconds), digits));
  sink.put("] v");
  sink.put(identity::kVersion);
  sink.put(" panic at ");
  sink.put(file);
  sink.put(":");
  sink.put(decimal(line, digits));
  sink.put(":");
  sink.put(decimal(column, digits));
  sink.put(": ");
  sink.put(message);
  sink.put("\n");
}

void install_panic_hook(const PanicHookPaths& paths) {
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::filesystem::path> log_file;
  if (paths.home && !paths.home->empty()) {
    log_dir = *paths.home / kLogFolder;
    log_file = *log_dir / "panic.log";
  }
  store_path(g_paths.log_dir, log_dir);
  store_path(g_paths.log_file, log_file);
  if (paths.pending_crash_file) {
    std::error_code ignored;
    std::filesystem::create_directories(paths.pending_crash_file->parent_path(), ignored);
  }
  store_path(g_paths.pending_file, paths.pending_crash_file);

  static std::once_flag once;
  std::call_once(once, install_handlers);
  set_caught_panic_observer(&report_caught_panic);
}

void report_caught_panic(std::string_view where) noexcept {
  try {
    take_survived_panic(describe_current_exception(), where);
  } catch (...) {
    // Out of memory while describing it: the work still ends as it would.
  }
}

void report_panic(std::string_view message, std::string_view where, std::source_location location) noexcept {
  try {
    PanicDescription panic;
    panic.has_exception = false;
    panic.has_text = true;
    panic.type = "zuvor::PanicError";
    panic.message = std::string(message);
    panic.file = location.file_name();
    panic.line = location.line();
    panic.column = location.column();
    take_survived_panic(panic, where);
  } catch (...) {
  }
}

std::optional<PendingCrash> take_pending_crash(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(file, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  if (!std::filesystem::is_regular_file(status)) {
    std::filesystem::remove(file, error);
    return std::nullopt;
  }
  // A file longer than any marker the handler writes is not one.
  auto read = read_file(file, kMaxPendingCrash_bytes);
  std::filesystem::remove(file, error);
  if (!read) return std::nullopt;
  const std::string& text = *read;

  // "<seconds> <SIGNAME>\n"
  auto space = text.find(' ');
  if (space == std::string::npos || space == 0 || !text.ends_with('\n')) return std::nullopt;
  std::string_view seconds(text.data(), space);
  std::string_view name(text.data() + space + 1, text.size() - space - 2);
  if (!is_signal_name(name)) return std::nullopt;
  PendingCrash crash;
  for (char c : seconds) {
    if (c < '0' || c > '9' || crash.unix_seconds > (INT64_MAX - 9) / 10) return std::nullopt;
    crash.unix_seconds = crash.unix_seconds * 10 + (c - '0');
  }
  crash.signal_name = std::string(name);
  return crash;
}

std::string fatal_signal_message(std::string_view signal_name) { return "fatal signal " + std::string(signal_name); }

}  // namespace zuvor::telemetry
