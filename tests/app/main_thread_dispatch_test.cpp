// The blocking main-thread helper against a main thread of the test's own:
// results come back, refused and dropped tasks give their texts, and the
// main thread itself gets an error instead of waiting for ever.
#include "app/main_thread_dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zuvor::app {
namespace {

// A thread that runs posted tasks in order until closed; closing destroys
// the tasks still queued without running them.
class TestMainThread final : public shell::MainThread {
 public:
  // The loop may start before this constructor's caller goes on, so everything it reads has to be
  // initialised before the thread.
  TestMainThread() : thread_([this] { loop(); }) {}
  // Closing comes first because loop() returns on `closed_` alone; a join without it would wait
  // for ever.
  ~TestMainThread() override {
    close();
    thread_.join();
  }

  Status post(shell::MainTask task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closed and refusing give the same error, which the helper puts after its own
    // "run_on_main_thread: " prefix.
    if (closed_ || refuse_) return fail("closed");
    tasks_.push_back(std::move(task));
    wake_.notify_all();
    return {};
  }
  bool is_current() const override { return std::this_thread::get_id() == thread_.get_id(); }

  void refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
  }
  // Holds back queued tasks while post() still accepts new ones, so a test can catch a task in the
  // queue. A task already running is not affected.
  void pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
  }
  void close() {
    // Declared outside the locked scope, so the tasks are destroyed after the mutex is released.
    // Destroying a task can wake the caller waiting on it, and that should not happen under the
    // lock.
    std::deque<shell::MainTask> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(tasks_);
      wake_.notify_all();
    }
  }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

 private:
  void loop() {
    while (true) {
      // Lives for one turn of the loop, so a finished task is destroyed before the next wait; it
      // also runs without the lock, which lets it call post().
      shell::MainTask task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Closing wakes the thread even while it is paused, and it wins over tasks still queued.
        wake_.wait(lock, [&] { return closed_ || (!paused_ && !tasks_.empty()); });
        if (closed_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<shell::MainTask> tasks_;
  bool closed_ = false;
  bool refuse_ = false;
  bool paused_ = false;
  // Declared last so that the mutex, the queue and the flags exist before the new thread touches
  // them.
  std::thread thread_;
};

TEST(RunOnMainThreadBlocking, WorkRunsOnTheMainThreadAndItsResultComesBack) {
  TestMainThread main;
  auto on_main = run_on_main_thread_blocking(main, [&] { return main.is_current(); });
  ASSERT_TRUE(on_main);
  EXPECT_TRUE(*on_main);

  // The work's own error passes through as a value to flatten.
  auto work_error = run_on_main_thread_blocking(main, []() -> Result<bool> { return fail("main window not found"); });
  // Two layers: the outer result says the task ran, the inner one holds the error the work
  // returned.
  ASSERT_TRUE(work_error);
  EXPECT_EQ(work_error->error(), "main window not found");

  bool ran = false;
  auto nothing = run_on_main_thread_blocking(main, [&] { ran = true; });
  EXPECT_TRUE(nothing);
  EXPECT_TRUE(ran);
}

TEST(RunOnMainThreadBlocking, RefusedAndDroppedTasksGiveTheirTexts) {
  {
    TestMainThread main;
    main.refuse();
    bool ran = false;
    auto refused = run_on_main_thread_blocking(main, [&] { return ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "run_on_main_thread: closed");
    EXPECT_FALSE(ran);
  }
  {
    // The application exits while the task waits in the queue.
    TestMainThread main;
    main.pause();
    bool ran = false;
    // Closes once the task is in the queue. Closing earlier would make post() refuse it and test
    // the other error.
    std::thread closer([&] {
      while (main.queued() == 0) std::this_thread::yield();
      main.close();
    });
    auto dropped = run_on_main_thread_blocking(main, [&] { return ran = true; });
    closer.join();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "main thread dropped sender: receiving on a closed channel");
    EXPECT_FALSE(ran);
  }
}

TEST(RunOnMainThreadBlocking, OnTheMainThreadItAnswersInsteadOfWaitingForItself) {
  TestMainThread main;
  // The outer call runs its work on the main thread, so the inner call comes from there; waiting
  // would block the one thread that could run it.
  auto outer = run_on_main_thread_blocking(main, [&] {
    bool inner_ran = false;
    auto inner = run_on_main_thread_blocking(main, [&] { return inner_ran = true; });
    return !inner && inner.error() == kMainThreadReentryError && !inner_ran;
  });
  ASSERT_TRUE(outer);
  EXPECT_TRUE(*outer);
}

TEST(RunOnMainThreadBlocking, CallsFromManyThreadsRunOneAtATime) {
  TestMainThread main;
  // Plain ints suffice: they change on the main thread alone and are read after the callers have
  // been joined.
  int inside = 0;
  int most = 0;
  int total = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto r = run_on_main_thread_blocking(main, [&] {
          most = std::max(most, ++inside);
          ++total;
          --inside;
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : callers) t.join();
  // 8 callers with 50 calls each make 400. `most` stays 1 if no two pieces of work overlap.
  EXPECT_EQ(total, 400);
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace zuvor::app
