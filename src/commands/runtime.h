// The thread pools that asynchronous commands run on: the workers, where a
// task decodes its arguments and runs short or inline work, and a separate
// pool for blocking work (stopping a recording, the recovery scan,
// screenshots), so that long operations never hold every worker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zuvor::commands {

struct RuntimeOptions {
  // Workers: one per core (at least two), since keyframe and audio
  // extractions hold a worker for as long as they decode.
  std::size_t workers = 0;  // 0: that default
  // Blocking work: room for several long uploads and backend requests at
  // once beside a recording's stop and a few screenshots.
  std::size_t blocking = 16;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Waits for every task that was started, then for the blocking work those
  // tasks handed on, and joins both pools.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace zuvor::commands
