/*
 * Exercises keyedLock from several threads. lockLater runs a lock on an async thread, and
 * awaitWaiters polls the waiting count so a test knows a thread has queued before it acts. The
 * tests cover handover on unlock, arrival order of five waiters, cancelled and expired waiters, an
 * already ended context, independent keys, repeated unlocks through copies, and a stress run that
 * counts holders atomically. Most tests end by checking that size() is zero once the last holder
 * unlocks.
 */
#include "print/keyed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using LockResult = Expected<keyedLock::unlockFunc>;

class KeyedLockTest : public testing::Test {
 protected:
  // Starts a lock on another thread; the future holds its result.
  std::future<LockResult> lockLater(const Context& context, std::string key) {
    // The context and key are captured by value, since the caller's objects may be gone by the
    // time the thread runs.
    return std::async(std::launch::async, [this, context, key] {
      return locks.lock(context, key);
    });
  }

  // Returns once n callers wait for the key. The only way to see that a
  // thread has queued up is to look, so this polls.
  void awaitWaiters(const std::string& key, size_t n) {
    while (locks.waiting(key) != n) std::this_thread::yield();
  }

  keyedLock::unlockFunc mustLock(const std::string& key) {
    LockResult held = locks.lock(Context::background(), key);
    EXPECT_TRUE(held.has_value()) << key << ": " << held.error().message();
    // On failure this returns an unlock that does nothing, so the test can go on after the
    // reported error.
    return held.value_or([] {});
  }

  keyedLock locks;
};

TEST_F(KeyedLockTest, SecondJobWaitsForFirstUnlock) {
  keyedLock::unlockFunc first = mustLock("office");
  EXPECT_EQ(locks.size(), 1u);

  std::future<LockResult> second = lockLater(Context::background(), "office");
  awaitWaiters("office", 1);
  // Queued behind a holder: it cannot have the slot until the unlock.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  first();
  LockResult granted = second.get();
  ASSERT_TRUE(granted.has_value()) << granted.error().message();
  // After the handover the entry stays, with one holder and nobody waiting.
  EXPECT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks.waiting("office"), 0u);
  (*granted)();
  EXPECT_EQ(locks.size(), 0u) << "the last unlock empties the table";
}

TEST_F(KeyedLockTest, WaitersAreServedInArrivalOrder) {
  keyedLock::unlockFunc holder = mustLock("office");
  std::mutex orderMu;
  std::vector<std::string> order;
  std::vector<std::thread> waiters;
  const std::vector<std::string> names = {"b", "c", "d", "e", "f"};
  for (size_t i = 0; i < names.size(); ++i) {
    waiters.emplace_back([&, name = names[i]] {
      LockResult held = locks.lock(Context::background(), "office");
      // An ASSERT inside a thread only returns from the lambda, so a failure here shows up as a
      // wrong order.
      ASSERT_TRUE(held.has_value());
      {
        std::lock_guard lock(orderMu);
        order.push_back(name);
      }
      (*held)();
    });
    // Waiting until thread i has queued before starting the next one fixes the arrival order b, c,
    // d, e, f.
    awaitWaiters("office", i + 1);
  }
  // Releasing the holder starts the chain: each waiter unlocks after recording, which hands the
  // slot to the next.
  holder();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, names);
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(KeyedLockTest, CancelledWaiterLeavesQueueAsItFoundIt) {
  keyedLock::unlockFunc holder = mustLock("office");
  const Context cancellable = Context::background().withCancel();
  std::future<LockResult> leaving = lockLater(cancellable, "office");
  awaitWaiters("office", 1);
  std::future<LockResult> staying = lockLater(Context::background(), "office");
  awaitWaiters("office", 2);

  cancellable.cancel();
  LockResult left = leaving.get();
  ASSERT_FALSE(left.has_value());
  EXPECT_TRUE(left.error().is(errCanceled)) << left.error().message();
  EXPECT_EQ(locks.size(), 1u);
  // Only the cancelled waiter's place is gone; the holder's entry and the second waiter remain.
  EXPECT_EQ(locks.waiting("office"), 1u);

  holder();
  LockResult next = staying.get();
  // The second waiter gets the slot even though the cancelled one queued first.
  ASSERT_TRUE(next.has_value()) << "the slot passes over the one that left";
  (*next)();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(KeyedLockTest, ExpiredWaiterGetsDeadlineError) {
  keyedLock::unlockFunc holder = mustLock("office");
  // The slot stays held for the whole 20 ms, so the wait can only end by its deadline.
  const Context shortWait = Context::background().withTimeout(20ms);
  LockResult expired = locks.lock(shortWait, "office");
  ASSERT_FALSE(expired.has_value());
  EXPECT_TRUE(expired.error().is(errDeadlineExceeded))
      << expired.error().message();
  EXPECT_EQ(locks.size(), 1u);
  // The expired waiter has left the queue, and only the holder keeps the entry.
  EXPECT_EQ(locks.waiting("office"), 0u);
  holder();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(KeyedLockTest, EndedContextOnBusyKeyFailsAtOnce) {
  keyedLock::unlockFunc holder = mustLock("office");
  const Context ended = Context::background().withCancel();
  const Error cause = Error::make("server stopping");
  // Cancelling with a cause makes lock return that cause rather than errCanceled.
  ended.cancel(cause);
  LockResult refused = locks.lock(ended, "office");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(cause));
  EXPECT_EQ(locks.size(), 1u);
  holder();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(KeyedLockTest, DifferentKeysDoNotBlockEachOther) {
  keyedLock::unlockFunc office = mustLock("office");
  // Would never return if "lab" waited for "office".
  keyedLock::unlockFunc lab = mustLock("lab");
  EXPECT_EQ(locks.size(), 2u);
  office();
  EXPECT_EQ(locks.size(), 1u);
  // Releasing "office" leaves "lab" untouched and with no waiters.
  EXPECT_EQ(locks.waiting("lab"), 0u);
  lab();
  EXPECT_EQ(locks.size(), 0u);
}

TEST_F(KeyedLockTest, SecondUnlockDoesNothing) {
  keyedLock::unlockFunc first = mustLock("office");
  std::future<LockResult> second = lockLater(Context::background(), "office");
  awaitWaiters("office", 1);
  // The copy carries the same shared unlocked flag, so any of the copies counts as the one unlock.
  keyedLock::unlockFunc copy = first;
  first();
  LockResult granted = second.get();
  ASSERT_TRUE(granted.has_value());

  first();
  copy();  // copies share one unlock
  // The slot must still be held by the second job.
  const Context ended = Context::background().withCancel();
  ended.cancel();
  // An ended context probes the slot: take grants a free slot before it looks at the context, so
  // this lock succeeds only if a repeated unlock freed the slot.
  LockResult intruder = locks.lock(ended, "office");
  EXPECT_FALSE(intruder.has_value()) << "a repeated unlock freed the slot";
  // Releases the intruder if it got in, so the table can still empty.
  if (intruder) (*intruder)();
  EXPECT_EQ(locks.size(), 1u);

  (*granted)();
  (*granted)();
  EXPECT_EQ(locks.size(), 0u);
}

// Many jobs on few keys, some giving up while they wait: at most one holder
// per key at any time, and nothing left in the table at the end.
TEST_F(KeyedLockTest, ConcurrentJobsKeepKeysExclusive) {
  const std::vector<std::string> keys = {"office", "lab",
                                         "tcp://10.0.0.5:9100"};
  std::vector<std::atomic<int>> holders(keys.size());
  std::atomic<int> overlaps = 0;
  std::vector<std::thread> jobs;
  // Six threads run 100 rounds each. Seeding with t + 1 makes each thread's sequence repeatable.
  for (int t = 0; t < 6; ++t) {
    jobs.emplace_back([&, t] {
      std::minstd_rand random(t + 1);
      for (int round = 0; round < 100; ++round) {
        const size_t k = random() % keys.size();
        Context context = Context::background();
        // About one round in three waits under a timeout of up to 199 microseconds, so some waits
        // expire while others still hold the key.
        if (random() % 3 == 0) {
          context =
              context.withTimeout(std::chrono::microseconds(random() % 200));
        }
        LockResult held = locks.lock(context, keys[k]);
        if (!held) {
          // Deadline expiry is the only failure allowed here.
          EXPECT_TRUE(held.error().is(errDeadlineExceeded));
          continue;
        }
        // A nonzero value before the add means another holder already had this key.
        if (holders[k].fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        holders[k].fetch_sub(1);
        (*held)();
        // Every seventh round unlocks twice, to show that the repeat stays harmless under
        // contention.
        if (round % 7 == 0) (*held)();
      }
    });
  }
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(overlaps, 0);
  // Expired, granted and doubly unlocked jobs together must leave no entry behind.
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
