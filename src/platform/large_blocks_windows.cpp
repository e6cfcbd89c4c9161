#include <windows.h>

#include <new>

#include "platform/large_blocks.h"

void* mapLargeBlock(size_t bytes) {
  void* block =
      ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!block) throw std::bad_alloc();
  return block;
}

void unmapLargeBlock(void* block, size_t) {
  // Releasing a whole allocation of our own fails only for a wrong address.
  ::VirtualFree(block, 0, MEM_RELEASE);
}
