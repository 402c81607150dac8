// Runs work on a thread of its own inside a new, empty network namespace:
// only a loopback device that is down, so that name lookups fail at once and
// nothing the work sends can leave the machine. The namespace belongs to
// that thread (and the threads it starts) alone.
#pragma once

#include <sched.h>

#include <optional>
#include <thread>
#include <type_traits>

namespace zuvor::testing {

// What `work` returned, or nothing when the system refuses a namespace (the
// work then does not run).
template <class Work>
std::optional<std::invoke_result_t<Work&>> in_private_network(Work work) {
  std::optional<std::invoke_result_t<Work&>> result;
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    result.emplace(work());
  });
  thread.join();
  return result;
}

}  // namespace zuvor::testing
