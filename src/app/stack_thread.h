// A one-shot thread with a stack of a given size, joined by its caller.
#pragma once

#include <pthread.h>

#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "support/owned_thread.h"

namespace zuvor::app {

struct ThreadFailure {
  bool started = false;  // false: the system refused the thread
  std::string message;   // the system's error, or the text of the exception
};

// Runs fn on a new thread named `name` (at most 15 characters) with
// `stack_bytes` of stack, waits for it, and returns what it returned.
template <class T>
std::expected<T, ThreadFailure> run_on_thread_with_stack(const char* name, std::size_t stack_bytes,
                                                         std::function<T()> fn) {
  struct Job {
    std::function<T()> fn;
    const char* name;
    std::optional<T> value;
    std::optional<std::string> panic;
  } job{std::move(fn), name, std::nullopt, std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          auto* job = static_cast<Job*>(data);
          pthread_setname_np(pthread_self(), job->name);
          try {
            job->value.emplace(job->fn());
          } catch (...) {
            notify_caught_panic("context thread");
            job->panic = current_exception_text();
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) return std::unexpected(ThreadFailure{false, std::strerror(error)});
  pthread_join(thread, nullptr);
  if (job.panic) return std::unexpected(ThreadFailure{true, *job.panic});
  return std::move(*job.value);
}

}  // namespace zuvor::app
