/*
 * Checks that a lock whose holder fails refuses later lockers until its owner recovers it, while
 * normal use leaves it healthy.
 */
#include "support/poison.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace zuvor {
namespace {

TEST(PoisonMutex, AFailingHolderPoisonsLaterLockersWithItsText) {
  PoisonMutex<int> counter(1);
  // The exception still reaches the caller with its own type; the mutex keeps the text for those
  // who lock later.
  EXPECT_THROW(counter.with_lock([](int& n) {
    n = 2;
    throw std::runtime_error("writer crashed");
  }),
               std::runtime_error);
  auto guard = counter.lock();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "lock poisoned: writer crashed");
  auto result = counter.with_lock([](int& n) { return n; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "lock poisoned: writer crashed");
}

TEST(PoisonMutex, AGuardLeftByUnwindingPoisonsTooOnAnyThread) {
  PoisonMutex<int> value(0);
  std::thread([&] {
    try {
      auto guard = value.lock();
      **guard = 5;
      throw 42;
    } catch (int) {
    }
  }).join();
  EXPECT_TRUE(value.is_poisoned());
  // Leaving by a guard yields a general text, unlike with_lock above, which quotes the exception.
  EXPECT_EQ(value.lock().error(), "lock poisoned: a holder of the lock failed");
  // An owner that can repair its state takes the lock back.
  auto guard = value.recover();
  // Recovery does not roll back: the 5 written before the throw remains.
  EXPECT_EQ(*guard, 5);
}

TEST(PoisonMutex, NormalUseStaysHealthy) {
  PoisonMutex<std::string> text("a");
  {
    auto guard = text.lock();
    ASSERT_TRUE(guard);
    **guard += "b";
  }
  EXPECT_EQ(*text.with_lock([](std::string& s) { return s; }), "ab");
  EXPECT_FALSE(text.is_poisoned());
}

}  // namespace
}  // namespace zuvor
