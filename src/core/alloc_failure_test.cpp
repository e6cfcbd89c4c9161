/*
 * Replaces the global new and delete so tests can make allocation fail: failAllocationsOn fails
 * every allocation on one thread while it lives, and failAllocationsOver fails any request above a
 * byte count. Both set process-wide atomics, and their destructors restore the defaults, not
 * earlier settings. Throwing forms turn a failure into std::bad_alloc, while nothrow forms return
 * null.
 */
#include "core/alloc_failure_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// While failing is true, allocations on failingThread fail; any size above largestAllowed fails on
// every thread.
std::atomic<bool> failing = false;
std::atomic<std::thread::id> failingThread;
std::atomic<size_t> largestAllowed = SIZE_MAX;

void* allocate(size_t size) {
  if (failing.load(std::memory_order_relaxed) &&
      failingThread.load() == std::this_thread::get_id()) {
    return nullptr;
  }
  if (size > largestAllowed.load(std::memory_order_relaxed)) return nullptr;
  // A zero-byte request becomes 1 byte, since malloc may return null for 0, which would look like
  // a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(size_t size) {
  void* p = allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

failAllocationsOn::failAllocationsOn(std::thread::id thread) {
  failingThread = thread;
  failing = true;
}

failAllocationsOn::~failAllocationsOn() { failing = false; }

failAllocationsOver::failAllocationsOver(size_t bytes) {
  largestAllowed = bytes;
}

failAllocationsOver::~failAllocationsOver() { largestAllowed = SIZE_MAX; }

// Every form that pairs with the plain deletes below, so that memory is
// always taken and given back by the same allocator.
void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
// Every new form takes its memory from malloc, so each delete frees it; the sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

TEST(AllocFailureTest, FailsOnlyOnItsThreadWhileItLives) {
  {
    failAllocationsOn fail(std::this_thread::get_id());
    EXPECT_THROW(std::string(100, 'x'), std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) char[100], nullptr);
  }
  // The id of an already finished thread matches no live thread, so this thread's allocations
  // below must succeed.
  std::thread other([] {});
  const std::thread::id otherId = other.get_id();
  other.join();
  failAllocationsOn failElsewhere(otherId);
  EXPECT_EQ(std::string(100, 'x').size(), 100u);
}

// The limit is a strict greater-than: 500 bytes pass under 1000 and 2000 fail, and after the scope
// 2000 pass again.
TEST(AllocFailureTest, FailsOnlyLargeBlocksWhileItLives) {
  {
    failAllocationsOver fail(1000);
    EXPECT_THROW(std::string(2000, 'x'), std::bad_alloc);
    EXPECT_EQ(std::string(500, 'x').size(), 500u);
  }
  EXPECT_EQ(std::string(2000, 'x').size(), 2000u);
}

}  // namespace
