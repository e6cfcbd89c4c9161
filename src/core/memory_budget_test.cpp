/*
 * Tests a shared memoryBudget through budgetShare: a take succeeds (a false Error) only when the
 * bytes fit beside what other shares hold, the bytes go back when the share is destroyed, and a
 * take blocks until another share gives room back within its wait.
 */
#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = memoryBudget::Clock;

TEST(MemoryBudgetTest, TakesWhatFitsAndNothingElse) {
  struct {
    const char* name;
    size_t held;  // by others
    size_t wanted;
    bool taken;
  } const cases[] = {
      {"fits", 0, 600, true},
      {"exactly the rest", 400, 600, true},
      {"one byte too many", 401, 600, false},
      {"more than the whole budget", 0, 1001, false},
      {"nothing", 1000, 0, true},
  };
  for (const auto& c : cases) {
    auto budget = std::make_shared<memoryBudget>(1000);
    budgetShare others(budget, milliseconds(0));
    // Another share holds these bytes first. In "one byte too many", 401 + 600 = 1001 exceeds
    // 1000, so the take below fails after its 20 ms wait.
    ASSERT_FALSE(others.take(c.held));
    {
      budgetShare share(budget, milliseconds(20));
      const Error error = share.take(c.wanted);
      EXPECT_EQ(!error, c.taken) << c.name;
      EXPECT_EQ(budget->used(), c.held + (c.taken ? c.wanted : 0)) << c.name;
      if (!c.taken) {
        EXPECT_EQ(
            error.message(),
            "no room in the budget of 1000 bytes for print bodies in flight")
            << c.name;
      }
    }
    // The inner share has left its scope, so only the bytes held by others stay counted.
    EXPECT_EQ(budget->used(), c.held) << c.name;
  }
}

// A take waits for room that others give back within its wait.
TEST(MemoryBudgetTest, WaitsForRoomGivenBack) {
  auto budget = std::make_shared<memoryBudget>(size_t{1} << 20);
  auto others = std::make_unique<budgetShare>(budget, milliseconds(0));
  ASSERT_FALSE(others->take(budget->limit()));
  std::thread giving([&] {
    std::this_thread::sleep_for(milliseconds(50));
    // Destroying the share that holds the whole limit gives its bytes back and lets the waiting
    // take go through.
    others.reset();
  });
  budgetShare share(budget, std::chrono::seconds(60));
  EXPECT_FALSE(share.take(budget->limit()));
  giving.join();
  EXPECT_EQ(share.held(), budget->limit());
}

}  // namespace
