/*
 * Queues tasks on one of two asio thread pools and returns without waiting for them. Ordinary
 * tasks and blocking work never share threads, and destruction drains the first pool before the
 * second.
 */
#include "commands/runtime.h"

#include <algorithm>
#include <asio.hpp>
#include <thread>

namespace zuvor::commands {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  Pools(std::size_t worker_count, std::size_t blocking_count) : workers(worker_count), blocking(blocking_count) {}
};

namespace {
// hardware_concurrency may return 0 when the core count is unknown; the maximum turns that, and a
// single core, into two workers.
std::size_t default_workers() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : pools_(std::make_unique<Pools>(options.workers == 0 ? default_workers() : options.workers,
                                     std::max<std::size_t>(1, options.blocking))) {}

Runtime::~Runtime() {
  // Worker tasks may still hand work to the blocking pool, so the workers
  // finish first.
  pools_->workers.join();
  pools_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) { asio::post(pools_->blocking, std::move(work)); }

}  // namespace zuvor::commands
