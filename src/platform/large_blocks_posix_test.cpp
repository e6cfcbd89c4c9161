/*
 * Checks on POSIX that a freed large block is unmapped once its keeping time passes, and when its
 * memory resource is destroyed, using msync to probe whether an address is still mapped.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/large_blocks.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kBytes = (size_t{6} << 20) + 100;

// Whether address lies in a mapping of the process.
bool mapped(const void* address) {
  // msync fails with ENOMEM only for an unmapped address; any other outcome counts as mapped.
  return ::msync(const_cast<void*>(address), 1, MS_ASYNC) == 0 ||
         errno != ENOMEM;
}

TEST(LargeBlocksPosixTest, AFreedBlockGoesBackAfterTheKeepingTime) {
  const auto memory = newLargeBlockMemory(10ms);
  void* block = memory->allocate(kBytes, 1);
  memory->deallocate(block, kBytes, 1);
  // Polls for up to 10 s, so a slow timer thread does not fail the test.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (mapped(block) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(mapped(block));
}

TEST(LargeBlocksPosixTest, TheKeptBlockGoesBackWithItsMemory) {
  auto memory = newLargeBlockMemory(1h);
  void* block = memory->allocate(kBytes, 1);
  memory->deallocate(block, kBytes, 1);
  EXPECT_TRUE(mapped(block));
  memory.reset();
  EXPECT_FALSE(mapped(block));
}

}  // namespace
