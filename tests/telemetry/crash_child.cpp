// Starts crash reporting like the program does, then dies the way its first
// argument says. The tests read what it left behind: the panic log, the
// pending-crash note, the reports that reached the ingest receiver.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/owned_thread.h"
#include "support/panic.h"
#include "telemetry/telemetry.h"

int main(int argc, char** argv) {
  // A crash on purpose needs no core file.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  if (argc != 2) {
    std::fprintf(stderr, "usage: telemetry_crash_child MODE\n");
    return 2;
  }
  std::string_view mode = argv[1];
  auto guard = zuvor::telemetry::init_crash_reporting();
  zuvor::telemetry::add_breadcrumb("crash_child", zuvor::telemetry::Level::info, "about to crash");

  if (mode == "panic") {
    // The tests look for the panic's line number in the panic log.
    std::printf("%u\n", static_cast<unsigned>(std::source_location::current().line() + 2));
    std::fflush(stdout);
    zuvor::panic("the capture thread lost its device");
  }
  if (mode == "panic_in_thread") {
    std::thread worker([] { zuvor::panic("worker gave up"); });
    worker.join();
  }
  if (mode == "panic_in_owned_thread" || mode == "secret_in_owned_thread") {
    // The thread dies, its owner hears of it and the process goes on.
    zuvor::OwnedThread<> pump([secret = mode == "secret_in_owned_thread"] {
      if (secret) throw std::runtime_error("upload failed: authorization: Bearer S3CRET-T0KEN-VALUE");
      zuvor::panic("the frame pump lost its queue");
    });
    auto outcome = pump.join();
    std::printf("%s\n", outcome ? "no panic" : outcome.error().message.c_str());
    return 0;
  }
  if (mode == "runtime_error") throw std::runtime_error("write frame: No space left on device");
  if (mode == "string") throw std::string("a thrown text");
  if (mode == "c_string") throw "a thrown literal";
  if (mode == "number") throw 42;
  if (mode == "secret") throw std::runtime_error("refresh failed: authorization: Bearer S3CRET-T0KEN-VALUE");
  if (mode == "terminate") std::terminate();
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "fpe") std::raise(SIGFPE);
  if (mode == "exit") return 0;
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
