#include <sys/mman.h>

#include <new>

#include "platform/large_blocks.h"

void* mapLargeBlock(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void unmapLargeBlock(void* block, size_t bytes) {
  // Unmapping a whole mapping of our own splits nothing, so it cannot fail
  // for want of room to split.
  ::munmap(block, bytes);
}
