/*
 * Tests the two duties of OwnedThread: join() hands back the body's value or the text of what it
 * threw, and a thread whose owner goes away is told to stop and is waited for.
 */
#include "support/owned_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace zuvor {
namespace {

TEST(OwnedThread, JoinGivesTheValueOrThePanicText) {
  OwnedThread<int> ok([] { return 7; });
  auto value = ok.join();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  struct Case {
    std::function<void()> body;
    const char* text;
  };
  // Exceptions, strings and literals keep their text. The thrown number has none, so a fixed
  // placeholder stands in.
  const Case cases[] = {
      {[] { throw std::runtime_error("mixer failed"); }, "mixer failed"},
      {[] { throw std::string("owned text"); }, "owned text"},
      {[] { throw "literal"; }, "literal"},
      {[] { throw 12; }, "<non-string panic payload>"},
  };
  for (const auto& c : cases) {
    OwnedThread<> thread(c.body);
    auto outcome = thread.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.text);
  }
}

TEST(OwnedThread, StopsByItsFlagWhenTheOwnerGoes) {
  std::atomic<bool> ended{false};
  {
    OwnedThread<> worker([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ended = true;
    });
  }
  // Holds only if leaving the block both requested the stop and joined, since ended is set after
  // the loop.
  EXPECT_TRUE(ended);

  OwnedThread<int> counted([](std::stop_token stop) {
    int turns = 0;
    while (!stop.stop_requested()) {
      ++turns;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return turns;
  });
  // Gives the loop time for at least one turn before the stop request.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  counted.request_stop();
  auto turns = counted.join();
  ASSERT_TRUE(turns);
  EXPECT_GT(*turns, 0);
}

}  // namespace
}  // namespace zuvor
