#include "platform/user_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/child_run_test.h"
#include "platform/temp_dir_test.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kHolderTest = "UserLockTest.DISABLED_HolderChild";

// A child process holds the lock until told to stop: a second process
// waits for it, and takes it once the holder lets go.
TEST(UserLockTest, AnotherProcessWaitsForTheHolder) {
  TempDir dir;
  const std::string folder = dir.path();
  std::thread child([&] {
    [[maybe_unused]] int status =
        std::system(childCommand(kHolderTest, folder).c_str());
  });
  ASSERT_TRUE(
      spinUntilExists(joinPlatformPath(folder, kChildStarted), seconds(60)));

  const Context context = Context::background().withCancel();
  const Expected<std::unique_ptr<UserLock>> busy =
      takeUserLock(context, folder, milliseconds(300));
  EXPECT_FALSE(busy) << "the lock was taken while another process held it";

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    const Expected<std::unique_ptr<UserLock>> lock =
        takeUserLock(context, folder, milliseconds(60000));
    taken = lock.has_value();
  });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(taken);
  ASSERT_FALSE(createNewFile(joinPlatformPath(folder, kChildStop), ""));
  waiter.join();
  child.join();
  EXPECT_TRUE(taken) << "the lock was not taken after the holder let go";
}

TEST(UserLockTest, DISABLED_HolderChild) {
  const std::string folder = childFolder();
  if (folder.empty()) GTEST_SKIP() << "runs as a child only";
  const Expected<std::unique_ptr<UserLock>> lock =
      takeUserLock(Context::background(), folder, milliseconds(10000));
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_FALSE(createNewFile(joinPlatformPath(folder, kChildStarted), ""));
  while (!childShouldStop(folder))
    std::this_thread::sleep_for(milliseconds(20));
}

// A wait for the lock ends with the context: a start that is asked to stop
// does not sit out the whole wait.
TEST(UserLockTest, AWaitEndsWithTheContext) {
  TempDir dir;
  const Expected<std::unique_ptr<UserLock>> held =
      takeUserLock(Context::background(), dir.path(), milliseconds(1000));
  ASSERT_TRUE(held) << held.error().message();
  const Context context = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    context.cancel();
  });
  // Linux: flock locks of two open files of one process exclude each other;
  // Windows: a mutex that this thread does not own.
  Expected<std::unique_ptr<UserLock>> second;
  std::thread other(
      [&] { second = takeUserLock(context, dir.path(), milliseconds(60000)); });
  other.join();
  canceller.join();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(errCanceled)) << second.error().message();
}

}  // namespace
