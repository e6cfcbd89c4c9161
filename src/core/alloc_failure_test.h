// Allocations that fail on demand, for tests of what the program does when
// memory runs out. The unit tests' operator new checks these switches; off,
// it is plain malloc.
#pragma once

#include <cstddef>
#include <thread>

// While it lives, every operator new on the given thread throws
// std::bad_alloc.
class failAllocationsOn {
 public:
  explicit failAllocationsOn(std::thread::id thread);
  ~failAllocationsOn();
  failAllocationsOn(const failAllocationsOn&) = delete;
  failAllocationsOn& operator=(const failAllocationsOn&) = delete;
};

// While it lives, every operator new of more than the given size throws
// std::bad_alloc, on any thread: an address space too fragmented for large
// blocks, where small ones still come.
class failAllocationsOver {
 public:
  explicit failAllocationsOver(size_t bytes);
  ~failAllocationsOver();
  failAllocationsOver(const failAllocationsOver&) = delete;
  failAllocationsOver& operator=(const failAllocationsOver&) = delete;
};
