#include "platform/large_blocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

// Fills a block with a pattern of its own and checks it back, so that blocks
// alive at once show whether they overlap or come short.
void fill(void* at, size_t bytes, unsigned char seed) {
  auto* block = static_cast<unsigned char*>(at);
  for (size_t i = 0; i < bytes; i += 4093) block[i] = seed ^ (i & 0xFF);
  block[bytes - 1] = seed;
}

bool holds(const void* at, size_t bytes, unsigned char seed) {
  const auto* block = static_cast<const unsigned char*>(at);
  for (size_t i = 0; i < bytes - 1; i += 4093) {
    if (block[i] != (seed ^ (i & 0xFF))) return false;
  }
  return block[bytes - 1] == seed;
}

TEST(LargeBlocksTest, BlocksOfEverySizeHoldTheirBytes) {
  std::pmr::memory_resource* memory = largeBlockMemory();
  const size_t sizes[] = {1,
                          4096,
                          kLargeBlockMin - 1,
                          kLargeBlockMin,
                          kLargeBlockMin + 1,
                          12 * kMiB + 61};
  std::vector<void*> blocks;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    blocks.push_back(memory->allocate(sizes[i], 1));
    fill(blocks.back(), sizes[i], static_cast<unsigned char>(i + 1));
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_TRUE(holds(blocks[i], sizes[i], static_cast<unsigned char>(i + 1)))
        << sizes[i];
    memory->deallocate(blocks[i], sizes[i], 1);
  }
}

TEST(LargeBlocksTest, AStringGrowsThroughTheSizes) {
  std::pmr::string text(largeBlockMemory());
  for (size_t size = 1; size <= 8 * kMiB; size *= 4) {
    text.resize(size, 'x');
    ASSERT_EQ(text.size(), size);
    ASSERT_EQ(text.front(), 'x');
    ASSERT_EQ(text.back(), 'x');
  }
  text.clear();
  text.shrink_to_fit();
  EXPECT_LT(text.capacity(), kLargeBlockMin);
}

TEST(LargeBlocksTest, ABlockThatCannotBeHadThrows) {
  EXPECT_THROW(static_cast<void>(largeBlockMemory()->allocate(SIZE_MAX / 2, 1)),
               std::bad_alloc);
}

// The block freed last serves the next that fits, with its whole size even
// when a smaller block was asked of it; one that does not fit gets a block
// of its own.
TEST(LargeBlocksTest, TheBlockFreedLastServesTheNextThatFits) {
  const auto memory = newLargeBlockMemory(1h);
  void* first = memory->allocate(4 * kMiB, 1);
  fill(first, 4 * kMiB, 1);
  memory->deallocate(first, 4 * kMiB, 1);

  void* smaller = memory->allocate(3 * kMiB, 1);
  EXPECT_EQ(smaller, first);
  void* larger = memory->allocate(5 * kMiB, 1);
  EXPECT_NE(larger, first);
  fill(larger, 5 * kMiB, 2);
  fill(smaller, 3 * kMiB, 3);
  EXPECT_TRUE(holds(larger, 5 * kMiB, 2));
  memory->deallocate(smaller, 3 * kMiB, 1);

  void* whole = memory->allocate(4 * kMiB, 1);
  EXPECT_EQ(whole, first);
  fill(whole, 4 * kMiB, 4);
  EXPECT_TRUE(holds(larger, 5 * kMiB, 2));
  memory->deallocate(whole, 4 * kMiB, 1);
  memory->deallocate(larger, 5 * kMiB, 1);

  // The block freed last is the one kept.
  void* again = memory->allocate(5 * kMiB, 1);
  EXPECT_EQ(again, larger);
  memory->deallocate(again, 5 * kMiB, 1);
}

}  // namespace
