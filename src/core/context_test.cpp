/*
 * Tests Context through its public calls: cancellation spreads from a parent to its children but
 * never upward, the first cause is kept, a deadline ends a context and is inherited when it is
 * earlier, and onDone callbacks run once or are dropped, even when cancel and reset race.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  const Context parent = Context::background().withCancel();
  const Context child = parent.withCancel();
  const Context grandchild = child.withTimeout(1h);
  // Cancelling the middle context also ends the grandchild, although its own one-hour deadline is
  // far off. It reports errCanceled because cancel() was given an empty cause.
  child.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_TRUE(grandchild.err().is(errCanceled));
  // Ending the parent later still reaches the child, which has already ended, so the child keeps
  // errCanceled instead of taking the new cause.
  parent.cancel(Error::make("other"));
  EXPECT_TRUE(child.err().is(errCanceled)) << "the first cause stays";
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  const Context parent = Context::background().withCancel();
  const Error cause = Error::make("stopping");
  parent.cancel(cause);
  // A child made from a parent that has already ended reports the parent's cause at once, without
  // any cancel() of its own.
  EXPECT_TRUE(parent.withCancel().err().is(cause));
  EXPECT_FALSE(Context::background().done());
}

TEST(ContextTest, DeadlineEndsContextAndWakesWaiters) {
  const Context context = Context::background().withTimeout(20ms);
  EXPECT_TRUE(context.waitFor(1h));
  EXPECT_TRUE(context.err().is(errDeadlineExceeded));
}

TEST(ContextTest, ChildKeepsEarlierParentDeadline) {
  const Context parent = Context::background().withTimeout(1h);
  const Context child = parent.withTimeout(2h);
  EXPECT_EQ(child.deadline(), parent.deadline());
  // A 1ms child gets its own deadline because it is earlier than the parent's hour.
  EXPECT_LT(*parent.withTimeout(1ms).deadline(), *parent.deadline());
}

TEST(ContextTest, OnDoneRunsOnceAndRegistrationCanBeDropped) {
  const Context context = Context::background().withCancel();
  std::atomic<int> calls = 0;
  std::atomic<int> dropped = 0;
  Context::Registration kept = context.onDone([&] { ++calls; });
  {
    // This registration is destroyed when the block ends, before cancel(), so its callback must
    // never run.
    Context::Registration gone = context.onDone([&] { ++dropped; });
  }
  context.cancel();
  context.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  Context::Registration late = context.onDone([&] { ++calls; });
  EXPECT_EQ(calls, 2) << "an ended context runs the callback at once";
}

TEST(ContextTest, ConcurrentCancelAndRegistrationReset) {
  for (int round = 0; round < 200; ++round) {
    const Context context = Context::background().withCancel();
    std::atomic<int> calls = 0;
    auto registration = std::make_unique<Context::Registration>(
        context.onDone([&] { ++calls; }));
    std::thread canceller([&] { context.cancel(); });
    // The reset here may race with cancel() on the other thread. Whichever wins, the count must
    // not change once reset returns, and the 200 rounds give the race many chances to show.
    registration.reset();  // after this the callback never runs again
    const int seen = calls.load();
    canceller.join();
    EXPECT_EQ(calls.load(), seen);
  }
}
